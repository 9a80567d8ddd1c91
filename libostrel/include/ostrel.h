/*
 * ostrel.h - client library of the configuration daemon cfgd.
 *
 * Every program reaches the daemon's configuration and monitoring trees only
 * through this library.  Two interfaces share one implementation:
 *
 *  - C++ (namespace ostrel): the tree records TreeNode, MonData and
 *    CfgshowNode, the read-only FlatTree for large answers, and the session
 *    class Ostrel with one member per request kind.  Failures are raised as exceptions (boost::system::system_error
 *    for transport problems, boost::archive::archive_exception or
 *    ostrel::ProtocolError for answers that cannot be decoded).
 *
 *  - C (extern "C"): session handles ostrel_t, tree nodes cnode, result maps
 *    cmap and the result codes ostrel_code_t.  No exception ever leaves
 *    these functions.
 */
#ifndef OSTREL_H
#define OSTREL_H

#include <stdint.h>

#ifdef __cplusplus

#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/streambuf.hpp>

namespace boost { namespace serialization { class access; } }

namespace ostrel {

namespace detail { class TreeDecode; class FlatTreeBuild; }

/* Request kinds of the daemon; the number is the second header line of every
 * request. */
enum cfgd_op_t : int {
    CFGD_OP_GET_TMPL = 0,
    CFGD_OP_GET_CHILDREN = 1,
    CFGD_OP_GET_VALUES = 2,
    CFGD_OP_GET_VALUE = 3,
    CFGD_OP_GET_CHILDREN_W = 4,
    CFGD_OP_GET_VALUES_W = 5,
    CFGD_OP_GET_VALUE_W = 6,
    CFGD_OP_SET_PATHS = 7,
    CFGD_OP_DELETE_PATHS = 8,
    CFGD_OP_MOVE_PATHS = 9,
    CFGD_OP_VALIDATE_PATHS = 10,
    CFGD_OP_COMMIT = 11,
    CFGD_OP_DISCARD = 12,
    CFGD_OP_SAVE = 13,
    CFGD_OP_EXISTS = 14,
    CFGD_OP_EXISTS_W = 15,
    CFGD_OP_GET_CHILDREN_STATUS_W = 16,
    CFGD_OP_PATH_DELETED = 17,
    CFGD_OP_PATH_ADDED = 18,
    CFGD_OP_PATH_CHANGED = 19,
    CFGD_OP_PATH_EFFECTIVE = 20,
    CFGD_OP_TEARDOWN = 21,
    CFGD_OP_GET_CHILDREN_E = 22,
    CFGD_OP_GET_VALUES_E = 23,
    CFGD_OP_GET_VALUE_E = 24,
    CFGD_OP_LOAD_DEF_CFG = 25,
    CFGD_OP_GET_TMPL_CHILDREN = 26,
    CFGD_OP_GET_CONFIG = 27,
    CFGD_OP_GET_CONFIG_W = 28,
    CFGD_OP_GET_MONITOR = 29,
    CFGD_OP_SET_MONITOR_DATA = 30,
    CFGD_OP_GET_MON_TMPL = 31,
    CFGD_OP_GET_MON_TMPL_CHILDREN = 32,
    CFGD_OP_DELETE_MONITOR = 33,
    CFGD_OP_SEND_TRAP = 34,
    CFGD_OP_REGISTER_TRAP = 35,
    CFGD_OP_UNREGISTER_TRAP = 36,
    CFGD_OP_SET_MONITOR = 37,
    CFGD_OP_GET_CONFIG_LOCK = 38,
    CFGD_OP_RELEASE_CONFIG_LOCK = 39,
    CFGD_OP_LOAD_CFG = 40,
    CFGD_OP_LOAD_FACTORY_CFG = 41,
    CFGD_OP_EXEC_OP_COMMAND = 42,
    CFGD_OP_GET_ALLOWED = 43,
    CFGD_OP_EXTERNAL_COMMIT = 44,
    CFGD_OP_GET_MONITOR_LOCK = 45,
    CFGD_OP_RELEASE_MONITOR_LOCK = 46,
    CFGD_OP_GET_COMPLETION = 47,
    CFGD_OP_GET_SHOW = 48,
    CFGD_OP_GET_OPER_TMPL = 49,
    CFGD_OP_GET_OPER_TMPL_CHILDREN = 50,
    CFGD_OP_SESSION_CHANGED = 51,
    CFGD_OP_IS_DEFAULT = 52,
    CFGD_OP_IS_DEFAULT_W = 53,
    CFGD_OP_GET_OPER_COMPLETION = 54,
    CFGD_OP_GET_MON_COMPLETION = 55,
    CFGD_OP_UNMARK_CFG_UNSAVED = 56,
    CFGD_OP_IS_UNSAVED = 57,
    CFGD_OP_EXPAND_VARS = 58,
    CFGD_OP_GET_OPER_TMPL_FLAG = 59,
    CFGD_OP_GET_COMPLETION_FLAG = 60,
    CFGD_OP_VALIDATE_OPER_PATH = 61,
};

enum cfgd_get_show_type_t : int32_t {
    CFGD_GET_SHOW_NOFLAG = 0,
    CFGD_GET_SHOW_ALL = 1,
    CFGD_GET_SHOW_COMMANDS = 2,
    CFGD_GET_SHOW_HIDE_PSWD = 3,
    CFGD_GET_SHOW_COMMANDS_HIDEINFO = 4,
};

enum cfgd_get_show_conf_mode_t : int32_t {
    CFGD_GET_SHOW_RUNNING = 0,
    CFGD_GET_SHOW_WORKING = 1,
    CFGD_GET_SHOW_DIFF = 2,
};

/* Debug hook for every library log text; it writes nothing. */
void log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
/* Log initialiser, called by every session constructor; does nothing. */
void initLog(const std::string& host);

/* An answer of the daemon that is well-formed as bytes but not as content
 * (a tree with a cycle, a shared or null child, absurd nesting, a bad length
 * line).  Raised, never crashes. */
class ProtocolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/* Splits a tree path text into its words: words are separated by spaces,
 * backslash escapes (\n, "\ ", \", \\) and double-quoted words are honoured,
 * empty words are dropped.  Raises boost::escaped_list_error on a bad
 * escape ("unknown escape sequence", "cannot end with escape"). */
std::vector<std::string> splitPath(const std::string& path);

/* Quotes one word for a path text so that outside text (an SSID, a
 * controller's string) stays one word whatever it holds: the result is the
 * word in double quotes with every backslash and double quote escaped by a
 * backslash.  An empty word quotes to "", which the walks skip. */
std::string quoteWord(std::string_view word);

/*
 * A node of a configuration or monitoring tree.  A node's name is one word
 * of a path; a leaf that holds a value has exactly one child whose name is
 * the value.  Children are owned; parent is not.  Lookups take the first
 * child of a name.
 */
class TreeNode {
public:
    TreeNode() : parent(nullptr) {}
    explicit TreeNode(const std::string& name) : parent(nullptr), name(name) {}

    /* Deep copy; the copy is a root (parent null) and shares nothing. */
    TreeNode(const TreeNode& other) : parent(nullptr)
    {
        try {
            children.reserve(other.children.size());
            for (const TreeNode* child : other.children) {
                TreeNode* copy = new TreeNode(*child);
                copy->parent = this;
                children.push_back(copy);
            }
            name = other.name;
        } catch (...) {
            for (TreeNode* child : children)
                delete child;
            throw;
        }
    }
    /* Assignment would share subtrees between two owners. */
    TreeNode& operator=(const TreeNode&) = delete;

    /* Deletes the whole subtree; does not detach the node from its parent. */
    virtual ~TreeNode();

    /* Node at the relative path, or null when a word is missing.  On a node
     * named "_config_" that has children the walk starts at its first
     * child.  Raises boost::escaped_list_error on a malformed path. */
    TreeNode* getPath(const std::string& path);
    /* As getPath, creating missing nodes; never null.  On a malformed path
     * the nodes made for the words before the bad one stay. */
    TreeNode* setPath(const std::string& path);
    /* This node takes the place of its child number index (name and
     * children); the other children are deleted.  False when out of
     * range. */
    bool replaceRootWithChild(unsigned index);

    /* Appends a new childless node named name. */
    TreeNode* addChild(const std::string& name)
    {
        // Held until the vector has taken it, so a failed push_back does not
        // leak it; the vector grows geometrically, not one slot per child.
        std::unique_ptr<TreeNode> child(new TreeNode(name));
        child->parent = this;
        children.push_back(child.get());
        return child.release();
    }

    TreeNode* parent;
    std::vector<TreeNode*> children;
    std::string name;

private:
    friend class boost::serialization::access;
    friend class detail::TreeDecode;
    template <class Archive> void serialize(Archive& ar, unsigned version);
    template <class Archive> void save(Archive& ar, unsigned version) const;
    template <class Archive> void load(Archive& ar, unsigned version);

    /* Bookkeeping of the decode that made this node: its place in the
     * decode's list of nodes (from 1; 0 for none) and its state there. */
    uint32_t decodeIndex_ = 0;
    uint8_t decodeState_ = 0;
};

/*
 * A tree answer read for looking through, not for changing: the nodes lie in
 * one array in depth-first order and every name is a view into the answer's
 * own bytes, so a subtree of many thousand nodes is read and freed without
 * an allocation per node.  A node is its place in the array; its children
 * follow it, each after the subtree of the one before.  Views and node
 * numbers are valid while the tree lives unchanged.
 */
class FlatTree {
public:
    using Node = uint32_t;
    static constexpr Node none = UINT32_MAX;

    class ChildIterator {
    public:
        ChildIterator(const FlatTree* tree, Node at) : tree_(tree), at_(at) {}
        Node operator*() const { return at_; }
        ChildIterator& operator++()
        {
            at_ = tree_->nodes_[at_].end;
            return *this;
        }
        bool operator!=(const ChildIterator& other) const { return at_ != other.at_; }

    private:
        const FlatTree* tree_;
        Node at_;
    };
    struct Children {
        ChildIterator first, last;
        ChildIterator begin() const { return first; }
        ChildIterator end() const { return last; }
    };

    /* No node: a fresh tree, or a request that found nothing at its path. */
    bool empty() const { return root_ == none; }
    /* The node the request asked for (as a TreeNode request leaves it);
     * none when empty. */
    Node root() const { return root_; }
    std::string_view name(Node node) const
    {
        return std::string_view(bytes_.data() + nodes_[node].name, nodes_[node].length);
    }
    /* A leaf's value: its first child's name, else its own name. */
    std::string_view value(Node node) const { return name(hasChildren(node) ? node + 1 : node); }
    bool hasChildren(Node node) const { return nodes_[node].end > node + 1; }
    Children children(Node node) const
    {
        return Children{ChildIterator(this, node + 1), ChildIterator(this, nodes_[node].end)};
    }
    /* The first child of that name, or none. */
    Node child(Node node, std::string_view name) const;
    /* The node at words below node (words separated by single blanks, none
     * quoted; an empty text is node itself), or none when a word is
     * missing. */
    Node find(Node node, std::string_view words) const;
    std::size_t size() const { return nodes_.size(); }

private:
    friend class Ostrel;
    friend class detail::FlatTreeBuild;
    struct Entry {
        uint32_t name;   /* offset of the name in bytes_ */
        uint32_t length; /* of the name */
        uint32_t end;    /* the node after this one's subtree */
    };
    std::string bytes_;
    std::vector<Entry> nodes_;
    Node root_ = none;
};

/* Chooses, while a tree answer arrives, whose subtrees of one depth the
 * FlatTree keeps (the answer's root is depth 0, so the node at a request's
 * path is depth 1), so that a large answer is never held whole: keep is
 * called for each node of that depth as soon as its subtree is whole (the
 * node's ancestors have no names yet), and a node it returns false for
 * stays without its subtree.  restart is called when an answer is read
 * again from its start: what keep saw before no longer counts. */
struct FlatTreeSieve {
    unsigned depth;
    std::function<bool(const FlatTree& tree, FlatTree::Node node)> keep;
    std::function<void()> restart;
};

/* Monitoring-write record of request 30 (nothing in the system sends it). */
class MonData {
public:
    MonData() : tree(nullptr), paths(nullptr), owns(false) {}
    MonData(TreeNode* tree, std::vector<std::string>* paths, bool owns)
        : tree(tree), paths(paths), owns(owns) {}
    MonData(const MonData&) = delete;
    MonData& operator=(const MonData&) = delete;
    virtual ~MonData();

    TreeNode* tree;
    std::vector<std::string>* paths;
    bool owns; /* when true the destructor deletes tree and paths */

private:
    friend class boost::serialization::access;
    template <class Archive> void serialize(Archive& ar, unsigned version);
};

/* Show request of request 48. */
class CfgshowNode {
public:
    CfgshowNode() : showType(CFGD_GET_SHOW_NOFLAG), confMode(CFGD_GET_SHOW_RUNNING) {}
    CfgshowNode(const std::vector<std::string>& path, cfgd_get_show_type_t showType,
                cfgd_get_show_conf_mode_t confMode)
        : path(path), showType(showType), confMode(confMode) {}

    std::vector<std::string> path;
    cfgd_get_show_type_t showType;
    cfgd_get_show_conf_mode_t confMode;

private:
    friend class boost::serialization::access;
    template <class Archive> void serialize(Archive& ar, unsigned version);
};

/*
 * One session with the configuration daemon over one connection.
 *
 * An empty host selects the Unix stream socket "/tmp/qelt.socket.cfgd" with
 * binary archives; a host selects TCP to host:port with text archives.  The
 * constructors return connected or raise.  Connecting and calls block until
 * done, unless the wait rules (a constructor that takes them, setWaitRules)
 * say otherwise.  After any
 * raised failure the stream may be out of step with the daemon: discard the
 * object and make a new one.  One thread at a time.
 *
 * Result conventions of the request members:
 *  - exchange forms (path, out): true once the answer is in out;
 *  - bool forms: the daemon's answer;
 *  - success forms (setPaths, deletePaths, commit, setMonitor(tree),
 *    deleteMonitor(text), sendTrap(name, args), registerTrap,
 *    unregisterTrap): true only when the answer's "success" is "1".  The
 *    check reads map["success"], so an answer without the key leaves it in
 *    the caller's map with an empty value; an empty "success" is a refusal,
 *    never success;
 *  - map forms: true once the answer is in the map, whatever it says;
 *  - tree forms: see getConfiguration.
 */
class Ostrel {
public:
    using Path = std::vector<std::string>;
    using Paths = std::vector<std::vector<std::string>>;
    using ResultMap = std::map<std::string, std::string>;

    /* Largest answer accepted; a longer one is drained and refused with
     * EMSGSIZE "Response too big". */
    static constexpr unsigned long maxResponseLength = 20971520;
    /* Where the Unix transport connects. */
    static constexpr const char* socketPath = "/tmp/qelt.socket.cfgd";

    /* How the session waits for the daemon (its connection and its
     * answers); the default rules wait as long as it takes, as a blocking
     * connect and read do.
     *  - signalMask: when set, each wait runs with this signal mask
     *    (ppoll), so a program that blocks its control signals outside its
     *    own waits, and lets them through there, hears them also while the
     *    daemon is silent.  The mask is copied.
     *  - stop: asked whenever a signal ended a wait; true fails the request
     *    with ECANCELED.
     *  - until: asked when a wait begins and after each signal that did not
     *    stop it: the latest time the wait may go on (steady clock;
     *    time_point::max() for none).  Reaching it, or a time already past
     *    when the wait begins, fails the request with ECANCELED.
     *  - idle: above zero, a read that receives no byte for that long fails
     *    with ETIMEDOUT, and so does a connection the daemon does not take
     *    within that time.  Leave it at zero for requests whose answer may
     *    be long in coming (commit, save, loads, operational commands).
     *  - whole: above zero, a read that has the idle limit also fails with
     *    ETIMEDOUT when its answer is not whole this long after the
     *    request was sent (an answer trickled under the idle limit).
     * A read failed by these rules leaves half an answer behind: the
     * connection is closed at once (the destructor then tries no teardown)
     * and every further request raises "not connected".  The failures are
     * boost::system::system_error with the step text, as for the transport.
     * The rules can be changed between requests; a session made with rules
     * connects under them. */
    struct WaitRules {
        const sigset_t* signalMask = nullptr;
        std::function<bool()> stop;
        std::function<std::chrono::steady_clock::time_point()> until;
        std::chrono::milliseconds idle{0};
        std::chrono::milliseconds whole{0};
    };

    Ostrel();
    explicit Ostrel(const std::string& sid);
    /* A literal session id would otherwise pick the const void* form. */
    explicit Ostrel(const char* sid) : Ostrel(std::string(sid ? sid : "")) {}
    explicit Ostrel(const std::wstring& sid);
    /* For Python's None: a null argument makes a default session; anything
     * else is logged and leaves an object without connection, on which
     * every request raises. */
    explicit Ostrel(const void* none);
    Ostrel(const std::string& host, unsigned port);
    Ostrel(const std::string& sid, const std::string& host, unsigned port);
    /* As the forms above (an empty sid: the process's own session id), but
     * the connection is made under the wait rules, which then stay the
     * session's. */
    Ostrel(const std::string& sid, const WaitRules& rules);
    Ostrel(const std::string& sid, const std::string& host, unsigned port, const WaitRules& rules);
    Ostrel(const Ostrel&) = delete;
    Ostrel& operator=(const Ostrel&) = delete;
    /* Tears the session down and closes; never raises. */
    virtual ~Ostrel();

    const std::string& getSid() const { return sid_; }

    void setWaitRules(const WaitRules& rules);
    /* The idle limit alone (see WaitRules); the previous one is returned. */
    std::chrono::milliseconds setIdleLimit(std::chrono::milliseconds idle);


    /* --- session and framing --- */
    void initSid();
    void connect();
    bool sendRequest(cfgd_op_t op, boost::asio::streambuf& payload);
    bool sendRequest(cfgd_op_t op);
    template <class T> bool sendRequest(cfgd_op_t op, const T& value);
    /* Reads the answer's length line.  A length above maxResponseLength is
     * drained and raised as EMSGSIZE "Response too big"; a line that is not
     * a decimal number raises ProtocolError. */
    void getResponseLength(unsigned& length);
    /* Reads one answer into value (left as it was on failure).  In
     * teardown mode answers without the key "teardown" are skipped. */
    template <class T> void getResponse(T& value, bool teardown = false);
    /* Request 21.  Waits at most 5 s for each answer and skips at most 16
     * unrelated ones, then raises: a daemon that never confirms cannot hold
     * a destructor forever.  True when the answer's "success" is "1". */
    bool teardown();

    /* --- exchange forms --- */
    bool getTmpl(const Path& path, ResultMap& out);
    bool getChildren(const Path& path, std::vector<std::string>& out);
    bool getValues(const Path& path, std::vector<std::string>& out);
    bool getValue(const Path& path, std::string& out);
    bool getChildrenW(const Path& path, std::vector<std::string>& out);
    bool getValuesW(const Path& path, std::vector<std::string>& out);
    bool getValueW(const Path& path, std::string& out);
    bool movePaths(const Paths& paths, ResultMap& out);
    bool validatePaths(const Paths& paths, ResultMap& out);
    bool getChildrenStatusW(const Path& path, ResultMap& out);
    bool getChildrenE(const Path& path, std::vector<std::string>& out);
    bool getValuesE(const Path& path, std::vector<std::string>& out);
    bool getValueE(const Path& path, std::string& out);
    bool getTmplChildren(const Path& path, std::vector<std::string>& out);
    bool getMonTmpl(const Path& path, ResultMap& out);
    bool getMonTmplChildren(const Path& path, std::vector<std::string>& out);
    bool execOpCommand(const Path& command, std::string& out);
    bool getAllowed(const Path& path, std::string& out);
    bool getCompletion(const Path& path, ResultMap& out);
    bool getCompletion(const Path& path, ResultMap& out, bool flag); /* 60 when set */
    bool getOperTmpl(const Path& path, ResultMap& out);
    bool getOperTmpl(const Path& path, ResultMap& out, bool flag); /* 59 when set */
    bool getOperTmplChildren(const Path& path, std::vector<std::string>& out);
    bool getOperCompletion(const Path& path, ResultMap& out);
    bool getMonCompletion(const Path& path, ResultMap& out);
    bool expandVars(const Path& path, std::string& out);

    /* --- bool forms --- */
    bool exists(const Path& path);
    bool exists(const Path& path, bool& out);
    bool exists(const std::string& path);
    bool existsW(const Path& path);
    bool existsW(const Path& path, bool& out);
    bool existsW(const std::string& path);
    bool pathDeleted(const Path& path);
    bool pathDeleted(const Path& path, bool& out);
    bool pathDeleted(const std::string& path);
    bool pathAdded(const Path& path);
    bool pathAdded(const Path& path, bool& out);
    bool pathAdded(const std::string& path);
    bool pathChanged(const Path& path);
    bool pathChanged(const Path& path, bool& out);
    bool pathChanged(const std::string& path);
    bool pathEffective(const Path& path);
    bool pathEffective(const Path& path, bool& out);
    bool isDefault(const Path& path);
    bool isDefault(const std::string& path);
    bool isDefaultW(const Path& path);
    bool isDefaultW(const std::string& path);
    bool getConfigLock(bool flag);
    bool getConfigLock(bool flag, bool& out);
    bool releaseConfigLock();
    bool releaseConfigLock(bool& out);
    bool getMonitorLock(bool flag);
    bool getMonitorLock(bool flag, bool& out);
    bool releaseMonitorLock();
    bool externalCommit();
    bool externalCommit(bool& out);
    bool sessionChanged();
    bool isUnsaved();
    bool unmarkCfgUnsaved();

    /* --- success forms ("success" == "1") --- */
    bool setPaths(const Paths& paths, ResultMap& out);
    bool setPaths(const std::string& path);
    bool deletePaths(const Paths& paths, ResultMap& out);
    bool deletePaths(const std::string& path);
    bool commit(ResultMap& out, bool flag);
    bool setMonitor(const TreeNode& tree);
    bool deleteMonitor(const std::string& path);
    /* Trap text: name alone when args is empty, else name "," args. */
    bool sendTrap(const std::string& name, const std::string& args);
    /* Sends key ": " command, key = name (+ ":runpy"), colons of the
     * command escaped as "\:". */
    bool registerTrap(const std::string& name, const std::string& command, bool runpy);
    /* Sends the path {name, command} ("runpy " before the command when
     * runpy is set). */
    bool unregisterTrap(const std::string& name, const std::string& command, bool runpy);

    /* --- map forms (true once done) --- */
    bool discard(ResultMap& out);
    bool save(ResultMap& out, const std::string& name);
    bool loadDefCfg(ResultMap& out);
    bool setMonitor(const MonData& data, ResultMap& out);
    bool setMonitor(const TreeNode& tree, ResultMap& out);
    bool deleteMonitor(const Path& path, ResultMap& out);
    bool sendTrap(const std::string& text, ResultMap& out);
    bool validateOperPath(const std::string& path, ResultMap& out);
    /* Load (then, with commitAfter, commit with true into the same map). */
    bool loadCfg(const std::string& file, ResultMap& out, bool commitAfter);
    bool loadFactoryCfg(ResultMap& out, bool commitAfter);

    /* --- tree forms --- */
    /* Raw answer of kinds 27, 28, 29 into out. */
    bool getConfig(const Path& path, TreeNode& out);
    bool getConfigW(const Path& path, TreeNode& out);
    bool getMonitor(const Path& path, TreeNode& out);
    /* The node at the path with its subtree: out becomes that node.  False
     * (null) when nothing is at the path.  A monitoring answer whose root is
     * named "val" is kept as it is.  The text forms send an empty path for
     * an empty text and return a tree the caller deletes. */
    bool getConfiguration(const Path& path, TreeNode& out);
    TreeNode* getConfiguration(const std::string& path);
    bool getWorking(const Path& path, TreeNode& out);
    TreeNode* getWorking(const std::string& path);
    bool getMonitoring(const Path& path, TreeNode& out);
    TreeNode* getMonitoring(const std::string& path);
    /* The same answers as a FlatTree, for large subtrees; out is left empty
     * when nothing is at the path (the result is then false). */
    bool getConfiguration(const Path& path, FlatTree& out, const FlatTreeSieve* sieve = nullptr);
    bool getMonitoring(const Path& path, FlatTree& out, const FlatTreeSieve* sieve = nullptr);

    bool getShow(const Path& path, std::string& out, cfgd_get_show_type_t type,
                 cfgd_get_show_conf_mode_t mode);

    /* --- text forms for the Python module: the answer is kept in the
     * session and returned by reference, valid until the next such call --- */
    const std::string& getValue(const std::string& path);
    const std::string& getValueW(const std::string& path);
    const std::string& expandVars(const std::string& text, const std::string& context);
    const std::string& execOpCommand(const std::string& command);
    /* Type and mode by their enumerator names; unknown names count as 0. */
    const std::string& getShow(const std::string& path, const std::string& type,
                               const std::string& mode);

private:
    using UnixSocket = boost::asio::local::stream_protocol::socket;
    using TcpSocket = boost::asio::ip::tcp::socket;

    bool textArchives() const { return !host_.empty(); }
    void requireConnected() const;
    template <class A> bool exchange(cfgd_op_t op, const A& arg);
    template <class A, class R> bool exchange(cfgd_op_t op, const A& arg, R& out);
    bool successOf(ResultMap& answer);
    bool getTree(cfgd_op_t op, const Path& path, TreeNode& out, bool keepVal);
    TreeNode* getTree(cfgd_op_t op, const std::string& path, bool keepVal);
    bool getTree(cfgd_op_t op, const Path& path, FlatTree& out, bool keepVal, const FlatTreeSieve* sieve);
    /* A tree answer read as it arrives, or (whole) gathered first; false
     * when it proved part way to be none to read as it arrives (it has
     * been read to its end). */
    bool getFlatResponse(FlatTree& value, bool whole, const FlatTreeSieve* sieve);
    /* Sends the request header and the payload parts with as few calls as
     * the socket takes: one for all but the largest requests. */
    void sendFrame(cfgd_op_t op, std::size_t size, const std::vector<boost::asio::const_buffer>& payload);
    std::size_t readSome(boost::asio::mutable_buffer buffer, const char* step);
    std::size_t available();
    void waitReadable(const char* step);
    /* One wait under the rules: until fd shows events, or, for fd < 0,
     * until pauseEnd (then false).  failAt (ms of the steady clock, 0 for
     * none) fails with ETIMEDOUT; the rules' stop and until with ECANCELED.
     * Every failure closes the connection. */
    bool waitUnderRules(int fd, short events, long long failAt, long long pauseEnd, const char* step);
    bool hasWaitRules() const;
    long long untilMs() const;
    void connectUnix();
    void connectTcp();
    /* The constructors' part for a session made with rules. */
    void connectUnderRules(const std::string& sid, const WaitRules& rules);
    /* A non-blocking connect of fd waited for under the rules. */
    void connectUnderRules(int fd, const sockaddr* address, socklen_t length, const char* step);
    /* Closes the connection of a session whose answer was given up part
     * way, and raises code with the step text. */
    [[noreturn]] void abandon(int code, const char* step);
    void readLine(const char* step);
    void closeSocket();

    std::shared_ptr<boost::asio::io_context> ioService_;
    std::shared_ptr<UnixSocket> unixSocket_;
    std::shared_ptr<TcpSocket> tcpSocket_;
    std::shared_ptr<boost::asio::streambuf> inputBuffer_;
    std::string sid_;
    std::string lastResult_;
    std::string host_;
    unsigned port_;
    /* Teardown reads with a deadline so a silent daemon cannot hold a
     * destructor forever; zero means no deadline. */
    long long readDeadlineMs_ = 0;
    /* The wait rules; the mask is valid when hasSignalMask_. */
    bool hasSignalMask_ = false;
    sigset_t signalMask_;
    std::function<bool()> stop_;
    std::function<std::chrono::steady_clock::time_point()> until_;
    std::chrono::milliseconds idle_{0};
    std::chrono::milliseconds whole_{0};
    /* When the last request went out, for the whole-answer limit. */
    long long requestSentMs_ = 0;
};

using OstrelPtr = std::unique_ptr<Ostrel>;

} // namespace ostrel

#endif /* __cplusplus */

/* ------------------------------------------------------------------------
 * Plain-function interface.
 *
 * Result codes (ostrel_code_t): 2 yes, 1 no (question calls), 0 done,
 * -1 failed (not found, refused, daemon or transport failure, any
 * exception), -2 out of memory (also: a format that cannot be expanded, a
 * value that does not fit, a number out of range).  No exception leaves a
 * function.  Path arguments are printf formats expanded into one path text
 * (words separated by spaces; see ostrel_quote_word for outside text).
 *
 * Ownership: every record handed out belongs to the caller.
 *  - cnode from cnode_init, ostrel_get_config/_working/_monitor owns its
 *    tree: cnode_free(n, 1);
 *  - cnode from cnode_get_child, cnode_get_child_by_idx, cnode_set_path
 *    points into another cnode's tree: cnode_free(n, 0), before the owner;
 *  - cmap: cmap_free;
 *  - output records are reused: a non-null cnode in *out has its val freed
 *    and is refilled (its old tree is not freed); a non-null cmap in *out is
 *    freed and replaced when the call produces a new map.
 * A handle is used by one thread at a time.  After a transport failure free
 * the handle and make a new one.
 * ------------------------------------------------------------------------ */
#ifdef __cplusplus
extern "C" {
typedef ostrel::Ostrel ostrel_t;
typedef ostrel::TreeNode ostrel_tree_node_t;
#else
typedef struct ostrel_Ostrel ostrel_t;
typedef struct ostrel_TreeNode ostrel_tree_node_t;
#endif

typedef enum ostrel_code {
    OSTREL_RESULT_TRUE = 2,
    OSTREL_RESULT_FALSE = 1,
    OSTREL_SUCCESS = 0,
    OSTREL_FAILURE = -1,
    OSTREL_NO_MEMORY = -2
} ostrel_code_t;

typedef struct cnode {
    ostrel_tree_node_t* node; /* wrapped node */
    uint32_t childCount;      /* children when the cnode was filled */
    char* val;                /* copy of the node's name then */
} cnode;

typedef struct cmap_entry {
    char* key;
    char* value;
} cmap_entry;

typedef struct cmap {
    cmap_entry* entries; /* ascending key order */
    int count;
} cmap;

#define OSTREL_PRINTF(f, a) __attribute__((format(printf, f, a)))

/* Sessions and codes */
ostrel_code_t ostrel_init(ostrel_t** out);
void ostrel_free(ostrel_t* o);
const char* ostrel_str_code(int code);

/* Quotes one word for a path text: the word in double quotes, every
 * backslash and double quote escaped by a backslash, so that an SSID or any
 * other outside text stays exactly one word.  Returns a malloc'ed text the
 * caller frees, or NULL (null word, out of memory). */
char* ostrel_quote_word(const char* word);

/* Reading trees and values */
ostrel_code_t ostrel_get_config(ostrel_t* o, cnode** out, const char* fmt, ...) OSTREL_PRINTF(3, 4);
ostrel_code_t ostrel_get_working(ostrel_t* o, cnode** out, const char* fmt, ...) OSTREL_PRINTF(3, 4);
ostrel_code_t ostrel_get_monitor(ostrel_t* o, cnode** out, const char* fmt, ...) OSTREL_PRINTF(3, 4);
/* Value (name of the node's first child) into buf; -2 when it does not fit
 * with its NUL (buf untouched), -1 when the node is missing or childless. */
ostrel_code_t ostrel_get_config_str(ostrel_t* o, char* buf, int len, const char* fmt, ...) OSTREL_PRINTF(4, 5);
ostrel_code_t ostrel_get_working_str(ostrel_t* o, char* buf, int len, const char* fmt, ...) OSTREL_PRINTF(4, 5);
ostrel_code_t ostrel_get_monitor_str(ostrel_t* o, char* buf, int len, const char* fmt, ...) OSTREL_PRINTF(4, 5);
/* Value as strtol base 10 on a 32-bit long: above INT_MAX -> -2 (INT_MAX
 * stored); below INT_MIN stores INT_MIN and returns 0; no digits -> 0. */
ostrel_code_t ostrel_get_config_int(ostrel_t* o, int* out, const char* fmt, ...) OSTREL_PRINTF(3, 4);
ostrel_code_t ostrel_get_working_int(ostrel_t* o, int* out, const char* fmt, ...) OSTREL_PRINTF(3, 4);
ostrel_code_t ostrel_get_monitor_int(ostrel_t* o, int* out, const char* fmt, ...) OSTREL_PRINTF(3, 4);
/* Value as a 64-bit number; out of range at either end -> -2. */
ostrel_code_t ostrel_get_config_int64(ostrel_t* o, int64_t* out, const char* fmt, ...) OSTREL_PRINTF(3, 4);
ostrel_code_t ostrel_get_working_int64(ostrel_t* o, int64_t* out, const char* fmt, ...) OSTREL_PRINTF(3, 4);
ostrel_code_t ostrel_get_monitor_int64(ostrel_t* o, int64_t* out, const char* fmt, ...) OSTREL_PRINTF(3, 4);
/* 2 exists, 1 does not. */
ostrel_code_t ostrel_exists_config(ostrel_t* o, const char* fmt, ...) OSTREL_PRINTF(2, 3);
ostrel_code_t ostrel_exists_working(ostrel_t* o, const char* fmt, ...) OSTREL_PRINTF(2, 3);
ostrel_code_t ostrel_get_config_tmpl(ostrel_t* o, cmap** out, const char* fmt, ...) OSTREL_PRINTF(3, 4);
ostrel_code_t ostrel_get_monitor_tmpl(ostrel_t* o, cmap** out, const char* fmt, ...) OSTREL_PRINTF(3, 4);
/* 2 the working configuration has changes, 1 none. */
ostrel_code_t ostrel_session_changed(ostrel_t* o);

/* Writing.  Each of the count texts is one path (last word = value).
 * ostrel_set_paths: 0 with the answer in *out on success; on a refusal -1
 * with the refusal map (its "message") in *out. */
ostrel_code_t ostrel_set_paths(ostrel_t* o, cmap** out, char** paths, int count);
/* 0 with the map in *out on success, -1 on refusal (map dropped). */
ostrel_code_t ostrel_delete_paths(ostrel_t* o, cmap** out, char** paths, int count);
ostrel_code_t ostrel_commit(ostrel_t* o, cmap** out, int flag);
/* Drops the session's working configuration (back to the active one):
 * 0 with the map in *out on success, -1 on refusal (map dropped). */
ostrel_code_t ostrel_discard(ostrel_t* o, cmap** out);
/* Sends the cnode's whole tree; 0 with the answer in *out whenever the
 * exchange completes: the caller reads "success" itself. */
ostrel_code_t ostrel_set_monitor(ostrel_t* o, cmap** out, cnode* tree);
ostrel_code_t ostrel_delete_monitor(ostrel_t* o, const char* fmt, ...) OSTREL_PRINTF(2, 3);
/* 0 when granted (or released), -1 otherwise. */
ostrel_code_t ostrel_get_config_lock(ostrel_t* o, int flag);
ostrel_code_t ostrel_get_monitor_lock(ostrel_t* o, int flag);
ostrel_code_t ostrel_release_config_lock(ostrel_t* o);
ostrel_code_t ostrel_release_monitor_lock(ostrel_t* o);

/* Traps and commands */
ostrel_code_t ostrel_send_trap(ostrel_t* o, const char* name, const char* fmt, ...) OSTREL_PRINTF(3, 4);
ostrel_code_t ostrel_register_trap(ostrel_t* o, const char* name, const char* fmt, ...) OSTREL_PRINTF(3, 4);
ostrel_code_t ostrel_unregister_trap(ostrel_t* o, const char* name, const char* fmt, ...) OSTREL_PRINTF(3, 4);
/* Output as a malloc'ed text in *out when out is not null. */
ostrel_code_t ostrel_exec_command(ostrel_t* o, char** out, const char* fmt, ...) OSTREL_PRINTF(3, 4);

/* Nodes */
ostrel_code_t cnode_init(cnode** out, const char* name);
void cnode_free(cnode* n, int free_tree);
const char* cnode_get_val(cnode* n);
uint32_t cnode_get_child_count(cnode* n);
ostrel_code_t cnode_get_child_by_idx(cnode* parent, cnode** out, unsigned idx);
ostrel_code_t cnode_get_child(cnode* parent, cnode** out, const char* fmt, ...) OSTREL_PRINTF(3, 4);
ostrel_code_t cnode_get_child_str(cnode* n, char* buf, int len, const char* fmt, ...) OSTREL_PRINTF(4, 5);
ostrel_code_t cnode_get_child_int(cnode* n, int* out, const char* fmt, ...) OSTREL_PRINTF(3, 4);
ostrel_code_t cnode_get_child_int64(cnode* n, int64_t* out, const char* fmt, ...) OSTREL_PRINTF(3, 4);
/* Largest / smallest number among the children's names of the node at the
 * path; -1 when missing, childless or a name is not a number. */
ostrel_code_t cnode_get_child_max(cnode* n, int* out, const char* fmt, ...) OSTREL_PRINTF(3, 4);
ostrel_code_t cnode_get_child_min(cnode* n, int* out, const char* fmt, ...) OSTREL_PRINTF(3, 4);
ostrel_code_t cnode_child_exists(cnode* n, const char* fmt, ...) OSTREL_PRINTF(2, 3);
ostrel_code_t cnode_set_path(cnode* parent, cnode** out, const char* fmt, ...) OSTREL_PRINTF(3, 4);

/* Maps */
char* cmap_find(cmap* m, const char* key);
void cmap_free(cmap* m);

#undef OSTREL_PRINTF

#ifdef __cplusplus
}
#endif

#endif /* OSTREL_H */
