// Filling a FlatTree as an answer is read: nodes are opened in depth-first
// order and closed once their subtree is complete, which is when the
// archive gives a node's name.
#ifndef OSTREL_FLAT_TREE_H
#define OSTREL_FLAT_TREE_H

#include <cstddef>
#include <string>

#include "ostrel.h"

namespace ostrel {
namespace detail {

class FlatTreeBuild {
public:
    using Handle = FlatTree::Node;

    // Into a fresh tree, through the sieve if any.
    explicit FlatTreeBuild(FlatTree& tree, const FlatTreeSieve* sieve = nullptr) : tree_(tree), sieve_(sieve) {}

    void reserve(std::size_t nodes, std::size_t nameBytes)
    {
        tree_.nodes_.reserve(nodes);
        tree_.bytes_.reserve(nameBytes);
    }
    Handle open()
    {
        // Until the node is closed, its end holds where its subtree's names
        // start, for dropping them.
        tree_.nodes_.push_back(FlatTree::Entry{0, 0, static_cast<uint32_t>(tree_.bytes_.size())});
        return static_cast<Handle>(tree_.nodes_.size() - 1);
    }
    // The node's subtree is complete; its name is copied.  A node of the
    // sieve's depth whose subtree the sieve does not keep stays alone.
    void close(Handle node, const char* name, std::size_t length, unsigned depth)
    {
        const std::size_t names = tree_.nodes_[node].end;
        const std::size_t offset = tree_.bytes_.size();
        tree_.bytes_.append(name, length);
        tree_.nodes_[node] = FlatTree::Entry{static_cast<uint32_t>(offset), static_cast<uint32_t>(length),
                                             static_cast<uint32_t>(tree_.nodes_.size())};
        if (sieve_ && depth == sieve_->depth && tree_.nodes_.size() > node + 1 && !sieve_->keep(tree_, node)) {
            tree_.bytes_.erase(names, offset - names);
            tree_.nodes_.resize(node + 1);
            tree_.nodes_[node] = FlatTree::Entry{static_cast<uint32_t>(names), static_cast<uint32_t>(length),
                                                 static_cast<uint32_t>(node + 1)};
        }
    }
    // The answer is whole: its root is the first node.
    void finish() { tree_.root_ = tree_.nodes_.empty() ? FlatTree::none : 0; }

private:
    FlatTree& tree_;
    const FlatTreeSieve* sieve_;
};

} // namespace detail
} // namespace ostrel

#endif
