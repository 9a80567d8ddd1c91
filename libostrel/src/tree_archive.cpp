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

void TreeDecode::forget(TreeNode* node)
{
    if (activeDecode)
        activeDecode->live_.erase(node);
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
    // (or to the archive's own clean-up).
    std::unordered_set<TreeNode*> nodes;
    nodes.swap(live_);
    nodes.erase(outermost_);
    for (TreeNode* node : nodes)
        node->children.clear();
    for (TreeNode* node : nodes)
        delete node;
}

void TreeDecode::enter(TreeNode* node)
{
    if (node != outermost_)
        live_.insert(node);
    if (++depth_ > archive::maxTreeDepth)
        throw ProtocolError("tree answer nested too deep");
}

void TreeDecode::adopt(TreeNode* node, const std::vector<TreeNode*>& loaded)
{
    for (TreeNode* child : loaded) {
        if (!child)
            throw ProtocolError("tree answer holds a null child");
        if (child == node || !completed_.count(child))
            throw ProtocolError("tree answer holds a cycle");
        if (child == outermost_ || claimed_.count(child))
            throw ProtocolError("tree answer shares a child between two parents");
    }
    // A node listed twice in the same vector is shared too.
    std::unordered_set<TreeNode*> seen;
    for (TreeNode* child : loaded)
        if (!seen.insert(child).second)
            throw ProtocolError("tree answer shares a child between two parents");
    for (TreeNode* child : loaded)
        claimed_.insert(child);
}

void TreeDecode::finish()
{
    std::vector<TreeNode*> orphans;
    for (TreeNode* node : live_)
        if (!claimed_.count(node))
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
