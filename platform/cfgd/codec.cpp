/*
 * Converts between the daemon's own trees and archive bytes by way of wire records, using the
 * archive templates of codec.h.
 */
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
    decodeArchive(bytes, binary, record);
    MonDataPayload out;
    // Either pointer may be null after decoding; the tree then stays null or the path list empty.
    if (record.tree)
        out.tree = fromWire(*record.tree);
    if (record.paths)
        out.paths = *record.paths;
    return out;
}

} // namespace cfgd
