// Bookkeeping while a tree arrives from the daemon.  A tree answer is
// outside input: its pointers may form a cycle, share a child, be null or
// nest without end.  Every node the archive creates is recorded here so that
// a rejected answer is freed exactly once, and a node becomes a child only
// when it is complete and nobody else owns it.  The record is one list slot
// and a state byte in each node, so a large answer costs no lookups.
#ifndef OSTREL_TREE_DECODE_H
#define OSTREL_TREE_DECODE_H

#include <cstddef>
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
    void complete(TreeNode* node);
    // Decode succeeded: frees nodes that nothing owns (objects that arrived
    // only as some node's parent pointer).
    void finish();

private:
    enum State : unsigned char { completed = 1, claimed = 2 };

    // Index in live_ of a node this decode made, or -1 when it is not one
    // (the outermost node, a node of an earlier decode or already freed).
    std::ptrdiff_t slotOf(const TreeNode* node) const;

    TreeNode* outermost_;
    TreeDecode* previous_;
    // Nodes the archive made, in creation order; freed ones are nulled.
    std::vector<TreeNode*> live_;
    unsigned depth_ = 0;
    bool finished_ = false;
};

} // namespace detail
} // namespace ostrel

#endif
