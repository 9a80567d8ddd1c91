#include "codec.h"

namespace cfgd {

std::string encodeTree(const Node& root, bool binary)
{
    NodeArena arena;
    const TreeNode* wire = toWire(root);
    return encodeArchive(*wire, binary);
}

NodePtr decodeTree(const std::string& bytes, bool binary)
{
    NodeArena arena;
    TreeNode* root = new TreeNode;
    decodeArchive(bytes, binary, *root);
    return fromWire(*root);
}

MonDataPayload decodeMonData(const std::string& bytes, bool binary)
{
    NodeArena arena;
    MonData record;
    decodeArchive(bytes, binary, record, 1);
    // Either pointer may name an object of the other type.
    if (record.tree && !arena.owns(record.tree))
        throw std::runtime_error("record's tree is not a tree node");
    if (record.paths && !arena.owns(record.paths))
        throw std::runtime_error("record's path list is not a path list");
    MonDataPayload out;
    if (record.tree)
        out.tree = fromWire(*record.tree);
    if (record.paths)
        out.paths = record.paths->items;
    return out;
}

} // namespace cfgd
