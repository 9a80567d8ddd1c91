// The daemon's own declarations of the three records that cross its socket.
//
// They are written independently of the client library on purpose: both
// sides must agree byte for byte on the serialised form (class version 0,
// default tracking, members parent, children, name), so a member-order
// mistake in either shows up as a decode failure instead of being mirrored.
//
// These records are transport only.  Every wire node is created inside a
// NodeArena, which owns them all: the records never free each other, so a
// hostile archive (a child that is an ancestor, a child shared by two
// parents, a null child) cannot cause a double free, and the nodes the
// archive library leaves behind when a decode fails are reclaimed too.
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

// Owns every TreeNode created while it is the current arena.  Arenas nest
// only in the sense that the previous one is restored on destruction.
class NodeArena {
public:
    NodeArena();
    ~NodeArena();
    NodeArena(const NodeArena&) = delete;
    NodeArena& operator=(const NodeArena&) = delete;

    static NodeArena* current();
    void adopt(TreeNode* node) { nodes_.insert(node); }
    void forget(TreeNode* node) { nodes_.erase(node); }
    std::size_t size() const { return nodes_.size(); }

private:
    std::unordered_set<TreeNode*> nodes_;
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
        ar & parent;
        ar & children;
        ar & name;
    }
};

// Request 30's record.  Its pointers are owned: the tree by the arena, the
// path list by this record.
class MonData {
public:
    MonData() = default;
    virtual ~MonData() { delete paths; }
    MonData(const MonData&) = delete;
    MonData& operator=(const MonData&) = delete;

    TreeNode* tree = nullptr;
    std::vector<std::string>* paths = nullptr;

private:
    friend class boost::serialization::access;
    template <class Archive>
    void serialize(Archive& ar, const unsigned int /*version*/)
    {
        ar & tree;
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
BOOST_CLASS_VERSION(cfgd::CfgshowNode, 0)
