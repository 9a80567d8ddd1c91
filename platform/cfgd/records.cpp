/*
 * Links wire nodes to the arena that owns them and counts how deep a tree load has gone, both
 * through file-level variables. A TreeNode registers with whichever arena is current when it is
 * built, so an arena must exist before the nodes are made, and nested arenas must end in reverse
 * order.
 */
#include "records.h"

namespace cfgd {

namespace {
NodeArena* currentArena = nullptr;
unsigned loadDepth = 0;
} // namespace

NodeArena::NodeArena() : previous_(currentArena)
{
    currentArena = this;
}

NodeArena::~NodeArena()
{
    // Each destructor would call forget(); detach first so it finds no arena.
    currentArena = nullptr;
    for (TreeNode* node : nodes_)
        delete node;
    currentArena = previous_;
}

NodeArena* NodeArena::current()
{
    return currentArena;
}

TreeDepthGuard::TreeDepthGuard(bool active) : active_(active)
{
    if (!active_)
        return;
    // Throwing before the increment keeps the count balanced: a constructor that throws never gets
    // its destructor run.
    if (loadDepth >= kMaxTreeDepth)
        throw std::runtime_error("tree nested deeper than " + std::to_string(kMaxTreeDepth));
    ++loadDepth;
}

TreeDepthGuard::~TreeDepthGuard()
{
    if (active_)
        --loadDepth;
}

TreeNode::TreeNode()
{
    if (NodeArena* arena = NodeArena::current())
        arena->adopt(this);
}

TreeNode::TreeNode(std::string n) : name(std::move(n))
{
    if (NodeArena* arena = NodeArena::current())
        arena->adopt(this);
}

TreeNode::~TreeNode()
{
    if (NodeArena* arena = NodeArena::current())
        arena->forget(this);
}

TreeNode* TreeNode::addChild(const std::string& childName)
{
    TreeNode* node = new TreeNode(childName);
    node->parent = this;
    children.push_back(node);
    return node;
}

} // namespace cfgd
