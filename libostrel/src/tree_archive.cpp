// Serialised form of the three wire records, and the checks applied to trees
// that arrive from the daemon.
#include "ostrel.h"
#include "tree_decode.h"


#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/archive/text_iarchive.hpp>
#include <boost/archive/text_oarchive.hpp>
#include <boost/serialization/split_member.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>

#include "archive.h"
#include "checked_archive.h"

namespace ostrel {
namespace detail {

namespace {
thread_local TreeDecode* activeDecode = nullptr;
} // namespace

TreeDecode* TreeDecode::current()
{
    return activeDecode;
}

std::ptrdiff_t TreeDecode::slotOf(const TreeNode* node) const
{
    const std::size_t index = node->decodeIndex_;
    if (index == 0 || index > live_.size() || live_[index - 1] != node)
        return -1;
    return static_cast<std::ptrdiff_t>(index - 1);
}

void TreeDecode::forget(TreeNode* node)
{
    if (!activeDecode)
        return;
    const std::ptrdiff_t slot = activeDecode->slotOf(node);
    if (slot >= 0)
        activeDecode->live_[static_cast<std::size_t>(slot)] = nullptr;
}

TreeDecode::TreeDecode(TreeNode* outermost) : outermost_(outermost), previous_(activeDecode)
{
    activeDecode = this;
}

TreeDecode::~TreeDecode()
{
    activeDecode = previous_;
    if (finished_)
        return;
    // Rejected answer: free every node the archive made and nobody freed.
    // Children vectors are cleared first, so each node goes exactly once
    // whatever the pointers said.  The outermost node belongs to the caller
    // (or to the archive's own clean-up) and is not in the list.
    for (TreeNode* node : live_)
        if (node)
            node->children.clear();
    for (TreeNode* node : live_)
        delete node;
}

void TreeDecode::enter(TreeNode* node)
{
    // A state left from an earlier decode into the same node means nothing.
    node->decodeState_ = 0;
    if (node != outermost_) {
        live_.push_back(node);
        node->decodeIndex_ = static_cast<uint32_t>(live_.size());
    }
    if (++depth_ > archive::maxTreeDepth)
        throw ProtocolError("tree answer nested too deep");
}

void TreeDecode::adopt(TreeNode* node, const std::vector<TreeNode*>& loaded)
{
    // Every pointer the archive hands out is null, the outermost node or a
    // node this decode made, so the state bytes read here are all ours.
    for (TreeNode* child : loaded) {
        if (!child)
            throw ProtocolError("tree answer holds a null child");
        if (child == node || !(child->decodeState_ & completed))
            throw ProtocolError("tree answer holds a cycle");
        if (child == outermost_ || (child->decodeState_ & claimed))
            throw ProtocolError("tree answer shares a child between two parents");
    }
    // A node listed twice in the same vector is shared too.
    for (TreeNode* child : loaded) {
        if (child->decodeState_ & claimed)
            throw ProtocolError("tree answer shares a child between two parents");
        child->decodeState_ |= claimed;
    }
}

void TreeDecode::complete(TreeNode* node)
{
    node->decodeState_ |= completed;
}

void TreeDecode::finish()
{
    // Orphans are picked before any is freed: freeing one frees its
    // subtree, whose nodes are still in the list.
    std::vector<TreeNode*> orphans;
    for (TreeNode* node : live_)
        if (node && !(node->decodeState_ & claimed))
            orphans.push_back(node);
    for (TreeNode* node : orphans)
        delete node; // its subtree goes with it: each child has one owner
    finished_ = true;
    live_.clear();
}

} // namespace detail

template <class Archive> void TreeNode::serialize(Archive& ar, unsigned version)
{
    boost::serialization::split_member(ar, *this, version);
}

template <class Archive> void TreeNode::save(Archive& ar, unsigned) const
{
    ar << parent;
    ar << children;
    ar << name;
}

template <class Archive> void TreeNode::load(Archive& ar, unsigned)
{
    detail::TreeDecode* decode = detail::TreeDecode::current();
    std::unique_ptr<detail::TreeDecode> own;
    if (!decode) {
        own.reset(new detail::TreeDecode(this));
        decode = own.get();
    }
    decode->enter(this);

    // The parent member is not trusted: ownership follows the children
    // vectors, and the parent links are set from them.
    TreeNode* loadedParent = nullptr;
    ar >> loadedParent;
    std::vector<TreeNode*> loaded;
    ar >> loaded;
    std::string loadedName;
    ar >> loadedName;

    decode->adopt(this, loaded);
    for (TreeNode* child : children)
        delete child;
    children.swap(loaded);
    for (TreeNode* child : children)
        child->parent = this;
    name.swap(loadedName);
    decode->complete(this);
    decode->leave();
    if (own)
        own->finish();
}

template <class Archive> void MonData::serialize(Archive& ar, unsigned)
{
    if (Archive::is_loading::value) {
        // Whatever a load creates is ours to free.
        owns = true;
    }
    ar & tree;
    ar & paths;
}

template <class Archive> void CfgshowNode::serialize(Archive& ar, unsigned)
{
    ar & path;
    int32_t type = showType;
    int32_t mode = confMode;
    ar & type;
    ar & mode;
    if (Archive::is_loading::value) {
        showType = static_cast<cfgd_get_show_type_t>(type);
        confMode = static_cast<cfgd_get_show_conf_mode_t>(mode);
    }
}

#define OSTREL_ARCHIVES(record)                                                        \
    template void record::serialize(boost::archive::binary_oarchive&, unsigned);     \
    template void record::serialize(boost::archive::binary_iarchive&, unsigned);     \
    template void record::serialize(boost::archive::text_oarchive&, unsigned);       \
    template void record::serialize(boost::archive::text_iarchive&, unsigned);        \
    template void record::serialize(archive::CheckedBinaryIArchive&, unsigned);       \
    template void record::serialize(archive::CheckedTextIArchive&, unsigned);

OSTREL_ARCHIVES(TreeNode)
OSTREL_ARCHIVES(MonData)
OSTREL_ARCHIVES(CfgshowNode)

} // namespace ostrel
