/*
 * Keeps configuration as trees of named nodes in which a value is simply a childless node, and
 * turns them into text, differences and wire nodes. Text paths are split into words, and those
 * words drive the lookups and edits. The renderers and the comparison are mostly built on the list
 * of leaf paths, so a node counts by its path and not by a type. Children keep insertion order,
 * which the output follows. Trees received as raw wire nodes are checked while they are copied
 * into owned nodes.
 */
#include "tree.h"

#include <boost/tokenizer.hpp>

#include <set>
#include <stdexcept>
#include <unordered_set>
#include <utility>

namespace cfgd {

// Linear search; the first match wins if names repeat. The pointer stays owned by this node and
// survives growth of the child list, since the list holds pointers, but not removal of the child.
Node* Node::child(const std::string& childName) const
{
    for (const NodePtr& c : children)
        if (c->name == childName)
            return c.get();
    return nullptr;
}

// Does not look for an existing child of that name. Callers that need unique names must check
// first, as ensure() does.
Node* Node::addChild(const std::string& childName)
{
    children.push_back(std::make_unique<Node>(childName));
    return children.back().get();
}

NodePtr Node::clone() const
{
    auto copy = std::make_unique<Node>(name);
    copy->children.reserve(children.size());
    for (const NodePtr& c : children)
        copy->children.push_back(c->clone());
    return copy;
}

// An empty path finds this node itself, which remove() depends on for paths of one word.
Node* Node::find(const Words& path)
{
    Node* at = this;
    for (const std::string& word : path) {
        at = at->child(word);
        if (!at)
            return nullptr;
    }
    return at;
}

// With "a" present, ensuring "a b c" reuses it and adds b and c. Repeating the call adds nothing.
Node* Node::ensure(const Words& path)
{
    Node* at = this;
    for (const std::string& word : path) {
        Node* next = at->child(word);
        at = next ? next : at->addChild(word);
    }
    return at;
}

bool Node::remove(const Words& path)
{
    if (path.empty())
        return false;
    // An empty path has no last word to cut off, hence the guard above. The parent stays even when
    // its last child goes, and then counts as a leaf: removing "a b" from a tree with only that
    // path leaves "a".
    Node* parent = find(Words(path.begin(), path.end() - 1));
    if (!parent)
        return false;
    for (auto it = parent->children.begin(); it != parent->children.end(); ++it) {
        if ((*it)->name == path.back()) {
            parent->children.erase(it);
            return true;
        }
    }
    return false;
}

bool Node::leafOnlyChildren() const
{
    // A node without children is itself a leaf and holds no values, so the answer is false, not
    // vacuously true.
    if (children.empty())
        return false;
    for (const NodePtr& c : children)
        if (!c->children.empty())
            return false;
    return true;
}

Words splitPathText(const std::string& text)
{
    using Separator = boost::escaped_list_separator<char>;
    // Splits at spaces, with double quotes and backslash escapes. Runs of spaces produce empty
    // tokens, which are dropped, and so is a quoted empty word. Parsing happens during iteration,
    // so the loop has to be inside the try.
    Words words;
    try {
        boost::tokenizer<Separator> tokens(text, Separator('\\', ' ', '"'));
        for (const std::string& word : tokens)
            if (!word.empty())
                words.push_back(word);
    } catch (const boost::escaped_list_error& e) {
        throw std::invalid_argument(e.what());
    }
    return words;
}

Words splitPathElements(const std::vector<std::string>& elements)
{
    Words words;
    // Callers may pass whole paths, single words or a mixture: {"system info", "os"} gives three
    // words.
    for (const std::string& element : elements) {
        Words part = splitPathText(element);
        words.insert(words.end(), part.begin(), part.end());
    }
    return words;
}

std::string quoteWord(const std::string& word)
{
    // An empty word needs quotes to be visible at all. Apart from that case, splitPathText turns
    // the result back into the same word.
    bool plain = !word.empty();
    for (char c : word)
        if (c == ' ' || c == '"' || c == '\\' || c == '\n')
            plain = false;
    if (plain)
        return word;
    std::string out = "\"";
    for (char c : word) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        default: out += c;
        }
    }
    return out + "\"";
}

std::string joinQuoted(const Words& words)
{
    std::string out;
    // Testing out for emptiness works because quoteWord returns at least two quotes, even for an
    // empty word. joinPlain has to test the index, since its first word may add nothing.
    for (const std::string& w : words)
        out += (out.empty() ? "" : " ") + quoteWord(w);
    return out;
}

std::string joinPlain(const Words& words)
{
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i)
        out += (i ? " " : "") + words[i];
    return out;
}

namespace {

void collectLeaves(const Node& node, Words& prefix, std::vector<Words>& out)
{
    for (const NodePtr& c : node.children) {
        // One prefix serves the whole walk: each push is paired with the pop below, and a leaf
        // stores a copy. The top node's own name is left out.
        prefix.push_back(c->name);
        if (c->children.empty())
            out.push_back(prefix);
        else
            collectLeaves(*c, prefix, out);
        prefix.pop_back();
    }
}

void braces(const Node& node, unsigned indent, std::string& out)
{
    const std::string pad(indent * 4, ' ');
    for (const NodePtr& c : node.children) {
        if (c->children.empty()) {
            out += pad + quoteWord(c->name) + "\n";
        } else if (c->leafOnlyChildren()) {
            // Values are written one per line with the name repeated: channels holding 1 and 6
            // gives "channels 1" and "channels 6". A single child with children of its own is
            // enough to switch to the braced form.
            for (const NodePtr& value : c->children)
                out += pad + quoteWord(c->name) + " " + quoteWord(value->name) + "\n";
        } else {
            out += pad + quoteWord(c->name) + " {\n";
            braces(*c, indent + 1, out);
            out += pad + "}\n";
        }
    }
}

// Preorder: a node of `from` that `other` lacks is reported once, with its
// subtree, through `report`.
template <class Report>
void missingIn(const Node& from, const Node* other, Words& prefix, Report report)
{
    for (const NodePtr& c : from.children) {
        prefix.push_back(c->name);
        // With no other tree there is no match, so each direct child is reported whole and the
        // walk goes no deeper.
        const Node* match = other ? other->child(c->name) : nullptr;
        if (!match)
            report(*c, prefix);
        else
            missingIn(*c, match, prefix, report);
        prefix.pop_back();
    }
}

} // namespace

std::vector<Words> leafPaths(const Node& top)
{
    std::vector<Words> out;
    Words prefix;
    collectLeaves(top, prefix, out);
    return out;
}

bool sameTree(const Node& a, const Node& b)
{
    const std::vector<Words> la = leafPaths(a), lb = leafPaths(b);
    // Compared as sets, so sibling order and repeated leaves make no difference, and neither do
    // the names of the two top nodes.
    return std::set<Words>(la.begin(), la.end()) == std::set<Words>(lb.begin(), lb.end());
}

std::string renderCommands(const Node& top, const Words& prefix)
{
    std::string out;
    for (const Words& leaf : leafPaths(top)) {
        Words full = prefix;
        full.insert(full.end(), leaf.begin(), leaf.end());
        out += "set " + joinQuoted(full) + "\n";
    }
    return out;
}

std::string renderBraces(const Node& top)
{
    std::string out;
    braces(top, 0, out);
    return out;
}

std::string renderDiff(const Node* active, const Node* working, const Words& prefix)
{
    std::string out;
    // missingIn leaves this as it found it, so both passes can share it. Deletions come first:
    // host-name changing from ap1 to ap2 gives "delete host-name ap1" and then "set host-name
    // ap2".
    Words at = prefix;
    if (active) {
        missingIn(*active, working, at, [&](const Node&, const Words& path) {
            out += "delete " + joinQuoted(path) + "\n";
        });
    }
    if (working) {
        missingIn(*working, active, at, [&](const Node& node, const Words& path) {
            // renderCommands lists only what lies below a node, so for a missing leaf it would
            // return nothing; the leaf is written here.
            if (node.children.empty())
                out += "set " + joinQuoted(path) + "\n";
            else
                out += renderCommands(node, path);
        });
    }
    return out;
}

// Returns raw nodes that this function does not free; they need an owner on the caller's side. The
// parent link is set for each child but not for the returned root.
TreeNode* toWire(const Node& node)
{
    TreeNode* wire = new TreeNode(node.name);
    wire->children.reserve(node.children.size());
    for (const NodePtr& c : node.children) {
        TreeNode* child = toWire(*c);
        child->parent = wire;
        wire->children.push_back(child);
    }
    return wire;
}

NodePtr fromWire(const TreeNode& root)
{
    // Starts with the root in the set, so that a child pointing back to it is caught as well.
    std::unordered_set<const TreeNode*> seen{&root};
    auto out = std::make_unique<Node>(root.name);
    // Explicit stack: the depth is checked, but the walk need not recurse.
    struct Step {
        const TreeNode* wire;
        Node* node;
        unsigned depth;
    };
    std::vector<Step> stack{{&root, out.get(), 0}};
    while (!stack.empty()) {
        const Step step = stack.back();
        stack.pop_back();
        // The root has depth 0, so the deepest level accepted is kMaxTreeDepth - 1. Checking on
        // each step also bounds the recursion of later walks over the copy, such as clone().
        if (step.depth >= kMaxTreeDepth)
            throw std::runtime_error("tree nested deeper than " + std::to_string(kMaxTreeDepth));
        for (const TreeNode* c : step.wire->children) {
            if (!c)
                throw std::runtime_error("tree holds a null child");
            // Identity is the address, not the name: two distinct siblings with equal names pass
            // and are both kept.
            if (!seen.insert(c).second)
                throw std::runtime_error("tree node '" + c->name + "' reached twice (cycle or shared child)");
            // Children are attached here in wire order, so taking the last one off the stack first
            // does not reorder them. The stored Node pointers stay valid because each node is
            // allocated separately.
            stack.push_back({c, step.node->addChild(c->name), step.depth + 1});
        }
    }
    return out;
}

} // namespace cfgd
