// The daemon's own declarations of the three records that cross its socket.
//
// They are written independently of the client library on purpose: both
// sides must agree byte for byte on the serialised form (class version 0,
// default tracking, members parent, children, name), so a member-order
// mistake in either shows up as a decode failure instead of being mirrored.
//
// Loading needs the guarded archives (guarded_archive.h): the records tell
// them what each pointer member holds.
//
// These records are transport only.  Every wire node and path list is
// created inside a NodeArena, which owns them all: the records never free
// each other, so a hostile archive (a child that is an ancestor, a child
// shared by two parents, a null child, a pointer that names an object of
// another type) cannot cause a double free, and the objects the archive
// library leaves behind when a decode fails are reclaimed too.
#pragma once

#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>
#include <boost/serialization/version.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

namespace cfgd {

class TreeNode;
class PathList;

// Owns every TreeNode and PathList created while it is the current arena.
// Arenas nest only in the sense that the previous one is restored on
// destruction.
class NodeArena {
public:
    NodeArena();
    ~NodeArena();
    NodeArena(const NodeArena&) = delete;
    NodeArena& operator=(const NodeArena&) = delete;

    static NodeArena* current();
    void adopt(TreeNode* node) { nodes_.insert(node); }
    void forget(TreeNode* node) { nodes_.erase(node); }
    void adopt(PathList* list) { lists_.insert(list); }
    void forget(PathList* list) { lists_.erase(list); }
    // Whether a pointer that claims to be of that type really is one of ours.
    bool owns(const TreeNode* node) const { return nodes_.count(const_cast<TreeNode*>(node)) > 0; }
    bool owns(const PathList* list) const { return lists_.count(const_cast<PathList*>(list)) > 0; }

private:
    std::unordered_set<TreeNode*> nodes_;
    std::unordered_set<PathList*> lists_;
    NodeArena* previous_;
};

// Limits what a decoded tree may make the daemon do.  The guard counts
// nesting while the archive library recurses, so a hostile chain fails long
// before it can exhaust the stack.
constexpr unsigned kMaxTreeDepth = 1024;

class TreeDepthGuard {
public:
    // Throws std::runtime_error when an active guard would exceed the limit.
    explicit TreeDepthGuard(bool active);
    ~TreeDepthGuard();
    TreeDepthGuard(const TreeDepthGuard&) = delete;
    TreeDepthGuard& operator=(const TreeDepthGuard&) = delete;

private:
    bool active_;
};

class TreeNode {
public:
    TreeNode();
    explicit TreeNode(std::string name);
    // Polymorphic, like the client's record, so that pointers take the same
    // (polymorphic) path through the archive.  Never deletes children.
    virtual ~TreeNode();
    TreeNode(const TreeNode&) = delete;
    TreeNode& operator=(const TreeNode&) = delete;

    // Appends a new node owned by the current arena.
    TreeNode* addChild(const std::string& childName);

    TreeNode* parent = nullptr;
    std::vector<TreeNode*> children;
    std::string name;

private:
    friend class boost::serialization::access;
    template <class Archive>
    void serialize(Archive& ar, const unsigned int /*version*/)
    {
        TreeDepthGuard guard(Archive::is_loading::value);
        if constexpr (Archive::is_loading::value)
            ar.expectTreeNode();
        ar & parent;
        if constexpr (Archive::is_loading::value) {
            ar.noteChildVector();
            ar.expectTreeNode();
        }
        ar & children;
        ar & name;
    }
};

// The path list of request 30's record.  On the wire it is a
// std::vector<std::string> written through a pointer: the same class
// information, then the vector's own contents, which is what this writes.
class PathList {
public:
    PathList();
    ~PathList();
    PathList(const PathList&) = delete;
    PathList& operator=(const PathList&) = delete;

    std::vector<std::string> items;

private:
    friend class boost::serialization::access;
    template <class Archive>
    void serialize(Archive& ar, const unsigned int version)
    {
        boost::serialization::serialize_adl(ar, items, version);
    }
};

// Request 30's record.  Its pointers belong to the current arena.
class MonData {
public:
    MonData() = default;
    virtual ~MonData() = default;
    MonData(const MonData&) = delete;
    MonData& operator=(const MonData&) = delete;

    TreeNode* tree = nullptr;
    PathList* paths = nullptr;

private:
    friend class boost::serialization::access;
    template <class Archive>
    void serialize(Archive& ar, const unsigned int /*version*/)
    {
        if constexpr (Archive::is_loading::value)
            ar.expectTreeNode();
        ar & tree;
        if constexpr (Archive::is_loading::value)
            ar.expectPathList();
        ar & paths;
    }
};

enum cfgd_get_show_type_t : std::int32_t {
    CFGD_GET_SHOW_NOFLAG = 0,
    CFGD_GET_SHOW_ALL = 1,
    CFGD_GET_SHOW_COMMANDS = 2,
    CFGD_GET_SHOW_HIDE_PSWD = 3,
    CFGD_GET_SHOW_COMMANDS_HIDEINFO = 4,
};

enum cfgd_get_show_conf_mode_t : std::int32_t {
    CFGD_GET_SHOW_RUNNING = 0,
    CFGD_GET_SHOW_WORKING = 1,
    CFGD_GET_SHOW_DIFF = 2,
};

class CfgshowNode {
public:
    std::vector<std::string> path;
    cfgd_get_show_type_t showType = CFGD_GET_SHOW_NOFLAG;
    cfgd_get_show_conf_mode_t confMode = CFGD_GET_SHOW_RUNNING;

private:
    friend class boost::serialization::access;
    template <class Archive>
    void serialize(Archive& ar, const unsigned int /*version*/)
    {
        ar & path;
        ar & showType;
        ar & confMode;
    }
};

} // namespace cfgd

BOOST_CLASS_VERSION(cfgd::TreeNode, 0)
BOOST_CLASS_VERSION(cfgd::MonData, 0)
BOOST_CLASS_VERSION(cfgd::PathList, 0)
BOOST_CLASS_VERSION(cfgd::CfgshowNode, 0)
