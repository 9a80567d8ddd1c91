// Bookkeeping while a tree arrives from the daemon.  A tree answer is
// outside input: its pointers may form a cycle, share a child, be null or
// nest without end.  Every node the archive creates is recorded here so that
// a rejected answer is freed exactly once, and a node becomes a child only
// when it is complete and nobody else owns it.
#ifndef OSTREL_TREE_DECODE_H
#define OSTREL_TREE_DECODE_H

#include <cstddef>
#include <unordered_set>
#include <vector>

namespace ostrel {

class TreeNode;

namespace detail {

class TreeDecode {
public:
    // Active decode of this thread, or null.
    static TreeDecode* current();

    // Called by ~TreeNode: a node freed while a decode is active is no
    // longer the decode's to free.
    static void forget(TreeNode* node);

    explicit TreeDecode(TreeNode* outermost);
    ~TreeDecode();
    TreeDecode(const TreeDecode&) = delete;
    TreeDecode& operator=(const TreeDecode&) = delete;

    void enter(TreeNode* node);
    void leave() { --depth_; }
    // Checks that every loaded child may be owned by node; raises
    // ProtocolError otherwise.  On success the children are claimed.
    void adopt(TreeNode* node, const std::vector<TreeNode*>& loaded);
    void complete(TreeNode* node) { completed_.insert(node); }
    // Decode succeeded: frees nodes that nothing owns (objects that arrived
    // only as some node's parent pointer).
    void finish();

private:
    TreeNode* outermost_;
    TreeDecode* previous_;
    std::unordered_set<TreeNode*> live_;
    std::unordered_set<TreeNode*> completed_;
    std::unordered_set<TreeNode*> claimed_;
    unsigned depth_ = 0;
    bool finished_ = false;
};

} // namespace detail
} // namespace ostrel

#endif
