// Tree records: path text, walks, root replacement and ownership.
#include "ostrel.h"

#include <boost/tokenizer.hpp>

#include "tree_decode.h"

namespace ostrel {

namespace {

using Separator = boost::escaped_list_separator<char>;
using Tokenizer = boost::tokenizer<Separator>;

Separator pathSeparator()
{
    // The arguments are escape, separator and quote characters, so `a "b c"` gives the two words
    // `a` and `b c`.
    return Separator("\\", " ", "\"");
}

// The walk of a "_config_" root starts below it: the daemon wraps whole
// configurations in such a node.
TreeNode* walkStart(TreeNode* node)
{
    // A childless "_config_" is its own start, so front() is not called on an empty vector.
    if (node->name == "_config_" && !node->children.empty())
        return node->children.front();
    return node;
}

TreeNode* firstChildNamed(TreeNode* node, const std::string& word)
{
    for (TreeNode* child : node->children)
        if (child->name == word)
            return child;
    return nullptr;
}

} // namespace

std::vector<std::string> splitPath(const std::string& path)
{
    std::vector<std::string> words;
    Tokenizer tokens(path, pathSeparator());
    // Two blanks in a row yield an empty token; dropping it makes "a  b" the words a and b.
    for (const std::string& word : tokens)
        if (!word.empty())
            words.push_back(word);
    return words;
}

std::string quoteWord(std::string_view word)
{
    std::string quoted;
    quoted.reserve(word.size() + 2);
    quoted += '"';
    for (char c : word) {
        // Escaping these two lets splitPath give the word back whole: `a"b` becomes `"a\"b"`.
        if (c == '\\' || c == '"')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

TreeNode::~TreeNode()
{
    // Deleting a child runs this destructor again, so the whole subtree leaves the active decode's
    // list and is not freed twice.
    detail::TreeDecode::forget(this);
    for (TreeNode* child : children)
        delete child;
}

TreeNode* TreeNode::getPath(const std::string& path)
{
    TreeNode* node = walkStart(this);
    // The tokenizer splits lazily, so a bad escape is met only when the walk
    // reaches it; nothing is changed here either way.
    Tokenizer tokens(path, pathSeparator());
    for (const std::string& word : tokens) {
        if (word.empty())
            continue;
        if (node->children.empty())
            return nullptr;
        node = firstChildNamed(node, word);
        if (!node)
            return nullptr;
    }
    return node;
}

TreeNode* TreeNode::setPath(const std::string& path)
{
    // The start is chosen before anything is added: words go directly below a childless
    // "_config_", but below its first child once it has one.
    TreeNode* node = walkStart(this);
    Tokenizer tokens(path, pathSeparator());
    for (const std::string& word : tokens) {
        if (word.empty())
            continue;
        TreeNode* next = firstChildNamed(node, word);
        node = next ? next : node->addChild(word);
    }
    return node;
}

bool TreeNode::replaceRootWithChild(unsigned index)
{
    if (index >= children.size())
        return false;
    TreeNode* kept = children[index];
    for (std::size_t i = 0; i < children.size(); ++i)
        if (i != index)
            delete children[i];
    children = std::move(kept->children);
    // The destructor deletes whatever children lists, so kept must list none before it is deleted;
    // its former children now belong to this node.
    kept->children.clear();
    for (TreeNode* child : children)
        child->parent = this;
    name = std::move(kept->name);
    delete kept;
    return true;
}

FlatTree::Node FlatTree::child(Node node, std::string_view word) const
{
    for (Node c : children(node))
        if (name(c) == word)
            return c;
    return none;
}

FlatTree::Node FlatTree::find(Node node, std::string_view words) const
{
    // The first child directly follows its parent in node order, hence the plain + 1.
    if (name(node) == "_config_" && hasChildren(node))
        node = node + 1;
    while (!words.empty() && node != none) {
        const std::size_t blank = words.find(' ');
        const std::string_view word = words.substr(0, blank);
        // The npos case needs its own branch: npos + 1 wraps to 0, and the last word would be
        // searched for without end.
        words = blank == std::string_view::npos ? std::string_view() : words.substr(blank + 1);
        if (!word.empty())
            node = child(node, word);
    }
    return node;
}

MonData::~MonData()
{
    // Without owns both pointers are borrowed and outlive this record; loading from an archive
    // sets it.
    if (owns) {
        delete tree;
        delete paths;
    }
}

} // namespace ostrel
