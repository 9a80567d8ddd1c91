// The daemon's in-memory trees and the operations its requests need.
//
// A Node owns its children outright; wire records (records.h) are converted
// to and from Nodes at the socket edge, after a decoded tree has been checked,
// so nothing below ever sees a cycle, a shared child or a null child.
#pragma once

#include "records.h"

#include <memory>
#include <string>
#include <vector>

namespace cfgd {

struct Node;
using NodePtr = std::unique_ptr<Node>;
using Words = std::vector<std::string>;

struct Node {
    Node() = default;
    explicit Node(std::string n) : name(std::move(n)) {}

    std::string name;
    std::vector<NodePtr> children;

    // First child with that name, or null.
    Node* child(const std::string& childName) const;
    Node* addChild(const std::string& childName);
    NodePtr clone() const;
    // Path walk: null when any word is missing.
    Node* find(const Words& path);
    // Path walk creating missing nodes.
    Node* ensure(const Words& path);
    // Removes the node at a non-empty path with its subtree; false when absent.
    bool remove(const Words& path);
    bool leafOnlyChildren() const;
};

// Splits path text the way clients do: space separated, double quotes group
// words, backslash escapes (\n, \ , \", \\).  Empty words are dropped.
// Throws std::invalid_argument on a bad escape.
Words splitPathText(const std::string& text);

// The words of every element of a path as sent by a client: the single-text
// forms send a whole path as one element.
Words splitPathElements(const std::vector<std::string>& elements);

// One word as it must appear in a command line that splitPathText reads back.
std::string quoteWord(const std::string& word);
std::string joinQuoted(const Words& words);
std::string joinPlain(const Words& words);

// Every root-to-leaf path below (not including) the given node, in tree order.
std::vector<Words> leafPaths(const Node& top);

// Whether two trees hold the same paths (children compared by name).
bool sameTree(const Node& a, const Node& b);

// Rendering for show requests.
std::string renderCommands(const Node& top, const Words& prefix);
std::string renderBraces(const Node& top);
// "delete" lines for what the working tree lost, then "set" lines for what it
// gained; empty exactly when the two trees hold the same paths.
std::string renderDiff(const Node* active, const Node* working, const Words& prefix);

// Wire conversion.  toWire builds nodes in the current NodeArena.
TreeNode* toWire(const Node& node);
// Checks a decoded wire tree (no null child, no node reached twice, no
// nesting beyond kMaxTreeDepth) and copies it; throws std::runtime_error
// with the reason otherwise.
NodePtr fromWire(const TreeNode& root);

} // namespace cfgd
