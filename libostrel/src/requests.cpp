// One member per request kind of the daemon: payload out, answer in.
#include "ostrel.h"

#include <memory>

namespace ostrel {

namespace {

// The text becomes one element as it stands and is not split: "a b/c" gives a path of one element.
// An empty text gives a path holding one empty element, unlike treePath below, which gives a path
// with no element.
Ostrel::Path onePath(const std::string& text)
{
    return Ostrel::Path{text};
}

// An empty text asks for the whole tree.
Ostrel::Path treePath(const std::string& text)
{
    // Whether the path is empty matters again once the answer is in: getTree steps down to the
    // root's first child for a non-empty path alone.
    return text.empty() ? Ostrel::Path{} : Ostrel::Path{text};
}

// The index of the matching name is cast straight to the enum, so the table must keep the order of
// the enum's values. Names are compared whole and with case.
cfgd_get_show_type_t showTypeNamed(const std::string& name)
{
    static const char* const names[] = {"CFGD_GET_SHOW_NOFLAG", "CFGD_GET_SHOW_ALL",
                                        "CFGD_GET_SHOW_COMMANDS", "CFGD_GET_SHOW_HIDE_PSWD",
                                        "CFGD_GET_SHOW_COMMANDS_HIDEINFO"};
    // The bound repeats the table's length. A name added to the table without raising it would not
    // be found.
    for (int i = 0; i < 5; ++i)
        if (name == names[i])
            return static_cast<cfgd_get_show_type_t>(i);
    // An unknown or empty name is no error; it reads as the plain kind.
    return CFGD_GET_SHOW_NOFLAG;
}

// Works as showTypeNamed does: position in the table is the enum value, so "CFGD_GET_SHOW_DIFF" at
// index 2 becomes the value 2.
cfgd_get_show_conf_mode_t showModeNamed(const std::string& name)
{
    static const char* const names[] = {"CFGD_GET_SHOW_RUNNING", "CFGD_GET_SHOW_WORKING",
                                        "CFGD_GET_SHOW_DIFF"};
    for (int i = 0; i < 3; ++i)
        if (name == names[i])
            return static_cast<cfgd_get_show_conf_mode_t>(i);
    // An unknown or empty mode falls back to the running configuration, so a misspelt name shows
    // up as a different text and not as an error.
    return CFGD_GET_SHOW_RUNNING;
}

} // namespace

// One request, one answer, in that order; the next request must wait until this answer is read.
// The result is the daemon's own yes or no. A lost connection or a malformed answer comes out as
// an exception, so false is not a sign of a failed exchange.
template <class A> bool Ostrel::exchange(cfgd_op_t op, const A& arg)
{
    bool answer = false;
    sendRequest(op, arg);
    getResponse(answer);
    return answer;
}

// The result is true whenever it returns at all, because failures are thrown by the send or the
// read. What the daemon decided is in out. A new argument or answer type also needs an explicit
// instantiation of sendRequest or getResponse in session.cpp, where those templates are defined,
// or the program will not link.
template <class A, class R> bool Ostrel::exchange(cfgd_op_t op, const A& arg, R& out)
{
    sendRequest(op, arg);
    getResponse(out);
    return true;
}

// The exact text "1" counts as success; "0", "true" and an empty value do not. The map is taken by
// non-const reference because the lookup may add the key.
bool Ostrel::successOf(ResultMap& answer)
{
    // operator[] on purpose: callers see an empty "success" when the daemon
    // sent none, and an empty value is never success.
    return answer["success"] == "1";
}

// --- exchange forms ---

bool Ostrel::getTmpl(const Path& p, ResultMap& out) { return exchange(CFGD_OP_GET_TMPL, p, out); }
bool Ostrel::getChildren(const Path& p, std::vector<std::string>& out) { return exchange(CFGD_OP_GET_CHILDREN, p, out); }
bool Ostrel::getValues(const Path& p, std::vector<std::string>& out) { return exchange(CFGD_OP_GET_VALUES, p, out); }
bool Ostrel::getValue(const Path& p, std::string& out) { return exchange(CFGD_OP_GET_VALUE, p, out); }
bool Ostrel::getChildrenW(const Path& p, std::vector<std::string>& out) { return exchange(CFGD_OP_GET_CHILDREN_W, p, out); }
bool Ostrel::getValuesW(const Path& p, std::vector<std::string>& out) { return exchange(CFGD_OP_GET_VALUES_W, p, out); }
bool Ostrel::getValueW(const Path& p, std::string& out) { return exchange(CFGD_OP_GET_VALUE_W, p, out); }
// The map forms that go straight through exchange do not look at "success". A caller must read the
// entry in out, since the returned true says just that an answer came.
bool Ostrel::movePaths(const Paths& p, ResultMap& out) { return exchange(CFGD_OP_MOVE_PATHS, p, out); }
bool Ostrel::validatePaths(const Paths& p, ResultMap& out) { return exchange(CFGD_OP_VALIDATE_PATHS, p, out); }
bool Ostrel::getChildrenStatusW(const Path& p, ResultMap& out) { return exchange(CFGD_OP_GET_CHILDREN_STATUS_W, p, out); }
bool Ostrel::getChildrenE(const Path& p, std::vector<std::string>& out) { return exchange(CFGD_OP_GET_CHILDREN_E, p, out); }
bool Ostrel::getValuesE(const Path& p, std::vector<std::string>& out) { return exchange(CFGD_OP_GET_VALUES_E, p, out); }
bool Ostrel::getValueE(const Path& p, std::string& out) { return exchange(CFGD_OP_GET_VALUE_E, p, out); }
bool Ostrel::getTmplChildren(const Path& p, std::vector<std::string>& out) { return exchange(CFGD_OP_GET_TMPL_CHILDREN, p, out); }
bool Ostrel::getMonTmpl(const Path& p, ResultMap& out) { return exchange(CFGD_OP_GET_MON_TMPL, p, out); }
bool Ostrel::getMonTmplChildren(const Path& p, std::vector<std::string>& out) { return exchange(CFGD_OP_GET_MON_TMPL_CHILDREN, p, out); }
bool Ostrel::execOpCommand(const Path& c, std::string& out) { return exchange(CFGD_OP_EXEC_OP_COMMAND, c, out); }
bool Ostrel::getAllowed(const Path& p, std::string& out) { return exchange(CFGD_OP_GET_ALLOWED, p, out); }
bool Ostrel::getCompletion(const Path& p, ResultMap& out) { return exchange(CFGD_OP_GET_COMPLETION, p, out); }
// The flag is not part of the payload: it picks another request kind. With false the request is
// the same as that of the form without a flag.
bool Ostrel::getCompletion(const Path& p, ResultMap& out, bool flag)
{
    return exchange(flag ? CFGD_OP_GET_COMPLETION_FLAG : CFGD_OP_GET_COMPLETION, p, out);
}
bool Ostrel::getOperTmpl(const Path& p, ResultMap& out) { return exchange(CFGD_OP_GET_OPER_TMPL, p, out); }
// The flag picks the request kind here too, as in getCompletion.
bool Ostrel::getOperTmpl(const Path& p, ResultMap& out, bool flag)
{
    return exchange(flag ? CFGD_OP_GET_OPER_TMPL_FLAG : CFGD_OP_GET_OPER_TMPL, p, out);
}
bool Ostrel::getOperTmplChildren(const Path& p, std::vector<std::string>& out) { return exchange(CFGD_OP_GET_OPER_TMPL_CHILDREN, p, out); }
bool Ostrel::getOperCompletion(const Path& p, ResultMap& out) { return exchange(CFGD_OP_GET_OPER_COMPLETION, p, out); }
bool Ostrel::getMonCompletion(const Path& p, ResultMap& out) { return exchange(CFGD_OP_GET_MON_COMPLETION, p, out); }
bool Ostrel::expandVars(const Path& p, std::string& out) { return exchange(CFGD_OP_EXPAND_VARS, p, out); }

// --- bool forms ---

bool Ostrel::exists(const Path& p) { return exchange(CFGD_OP_EXISTS, p); }
// The two bool forms differ in what they return: the one above returns the daemon's answer, this
// one puts it in out and returns true. Testing the return of this form says nothing about the
// path.
bool Ostrel::exists(const Path& p, bool& out) { return exchange(CFGD_OP_EXISTS, p, out); }
// The text forms send the whole text as one path element; a caller with a path of several elements
// has to use the Path form.
bool Ostrel::exists(const std::string& p) { return exists(onePath(p)); }
bool Ostrel::existsW(const Path& p) { return exchange(CFGD_OP_EXISTS_W, p); }
bool Ostrel::existsW(const Path& p, bool& out) { return exchange(CFGD_OP_EXISTS_W, p, out); }
bool Ostrel::existsW(const std::string& p) { return existsW(onePath(p)); }
bool Ostrel::pathDeleted(const Path& p) { return exchange(CFGD_OP_PATH_DELETED, p); }
bool Ostrel::pathDeleted(const Path& p, bool& out) { return exchange(CFGD_OP_PATH_DELETED, p, out); }
bool Ostrel::pathDeleted(const std::string& p) { return pathDeleted(onePath(p)); }
bool Ostrel::pathAdded(const Path& p) { return exchange(CFGD_OP_PATH_ADDED, p); }
bool Ostrel::pathAdded(const Path& p, bool& out) { return exchange(CFGD_OP_PATH_ADDED, p, out); }
bool Ostrel::pathAdded(const std::string& p) { return pathAdded(onePath(p)); }
bool Ostrel::pathChanged(const Path& p) { return exchange(CFGD_OP_PATH_CHANGED, p); }
bool Ostrel::pathChanged(const Path& p, bool& out) { return exchange(CFGD_OP_PATH_CHANGED, p, out); }
bool Ostrel::pathChanged(const std::string& p) { return pathChanged(onePath(p)); }
bool Ostrel::pathEffective(const Path& p) { return exchange(CFGD_OP_PATH_EFFECTIVE, p); }
bool Ostrel::pathEffective(const Path& p, bool& out) { return exchange(CFGD_OP_PATH_EFFECTIVE, p, out); }
bool Ostrel::isDefault(const Path& p) { return exchange(CFGD_OP_IS_DEFAULT, p); }
bool Ostrel::isDefault(const std::string& p) { return isDefault(onePath(p)); }
bool Ostrel::isDefaultW(const Path& p) { return exchange(CFGD_OP_IS_DEFAULT_W, p); }
bool Ostrel::isDefaultW(const std::string& p) { return isDefaultW(onePath(p)); }
// The flag travels as the payload, a bool, and does not change the request kind.
bool Ostrel::getConfigLock(bool flag) { return exchange(CFGD_OP_GET_CONFIG_LOCK, flag); }
bool Ostrel::getConfigLock(bool flag, bool& out) { return exchange(CFGD_OP_GET_CONFIG_LOCK, flag, out); }
// A request with nothing to say still carries a payload, the int 0, as the header line and the
// answer handling are the same for all kinds. The literal has to stay an int, for which
// sendRequest is instantiated.
bool Ostrel::releaseConfigLock() { return exchange(CFGD_OP_RELEASE_CONFIG_LOCK, 0); }
bool Ostrel::releaseConfigLock(bool& out) { return exchange(CFGD_OP_RELEASE_CONFIG_LOCK, 0, out); }
bool Ostrel::getMonitorLock(bool flag) { return exchange(CFGD_OP_GET_MONITOR_LOCK, flag); }
bool Ostrel::getMonitorLock(bool flag, bool& out) { return exchange(CFGD_OP_GET_MONITOR_LOCK, flag, out); }
bool Ostrel::releaseMonitorLock() { return exchange(CFGD_OP_RELEASE_MONITOR_LOCK, 0); }
bool Ostrel::externalCommit() { return exchange(CFGD_OP_EXTERNAL_COMMIT, 0); }
bool Ostrel::externalCommit(bool& out) { return exchange(CFGD_OP_EXTERNAL_COMMIT, 0, out); }
bool Ostrel::sessionChanged() { return exchange(CFGD_OP_SESSION_CHANGED, 0); }
bool Ostrel::isUnsaved() { return exchange(CFGD_OP_IS_UNSAVED, 0); }
bool Ostrel::unmarkCfgUnsaved() { return exchange(CFGD_OP_UNMARK_CFG_UNSAVED, 0); }

// --- success forms ---

bool Ostrel::setPaths(const Paths& p, ResultMap& out)
{
    // The result of exchange is dropped because it is true whenever it returns; the verdict is the
    // "success" entry. The caller finds the whole answer in out, also when this returns false.
    exchange(CFGD_OP_SET_PATHS, p, out);
    return successOf(out);
}

bool Ostrel::setPaths(const std::string& path)
{
    ResultMap out;
    // The daemon gets a list of one path with one element: "a b" is sent as {{"a b"}}. The
    // answer's other entries go away with the local map, so a caller who needs them uses the form
    // above.
    return setPaths(Paths{onePath(path)}, out);
}

bool Ostrel::deletePaths(const Paths& p, ResultMap& out)
{
    exchange(CFGD_OP_DELETE_PATHS, p, out);
    return successOf(out);
}

bool Ostrel::deletePaths(const std::string& path)
{
    ResultMap out;
    return deletePaths(Paths{onePath(path)}, out);
}

// The flag is the payload of the request; loadCfg and loadFactoryCfg send true when they commit.
bool Ostrel::commit(ResultMap& out, bool flag)
{
    exchange(CFGD_OP_COMMIT, flag, out);
    return successOf(out);
}

// Sends the same request as the form with a map, but boils the answer down to its success entry.
bool Ostrel::setMonitor(const TreeNode& tree)
{
    ResultMap out;
    exchange(CFGD_OP_SET_MONITOR, tree, out);
    return successOf(out);
}

bool Ostrel::deleteMonitor(const std::string& path)
{
    ResultMap out;
    exchange(CFGD_OP_DELETE_MONITOR, onePath(path), out);
    return successOf(out);
}

bool Ostrel::sendTrap(const std::string& name, const std::string& args)
{
    ResultMap out;
    // Name and arguments share one text, joined by a comma: "t" with "a,b" gives "t,a,b". Without
    // arguments the name goes alone, with no comma after it.
    exchange(CFGD_OP_SEND_TRAP, args.empty() ? name : name + "," + args, out);
    return successOf(out);
}

// Builds one text of the form name, an optional ":runpy", then ": " and the command. For "t",
// "a:b" and runpy the text is "t:runpy: a\:b".
bool Ostrel::registerTrap(const std::string& name, const std::string& command, bool runpy)
{
    std::string text = runpy ? name + ":runpy" : name;
    text += ": ";
    for (char c : command) {
        // Colons divide the parts of the text, so each colon of the command gets a backslash
        // before it. The name is put in as it is.
        if (c == ':')
            text += '\\';
        text += c;
    }
    ResultMap out;
    exchange(CFGD_OP_REGISTER_TRAP, text, out);
    return successOf(out);
}

bool Ostrel::unregisterTrap(const std::string& name, const std::string& command, bool runpy)
{
    ResultMap out;
    // Unlike registering, this sends two separate path elements, so nothing needs escaping and
    // runpy becomes a prefix of the command: "t" and "a:b" give {"t", "runpy a:b"}.
    exchange(CFGD_OP_UNREGISTER_TRAP, Path{name, runpy ? "runpy " + command : command}, out);
    return successOf(out);
}

// --- map forms ---

bool Ostrel::discard(ResultMap& out) { return exchange(CFGD_OP_DISCARD, 0, out); }
bool Ostrel::save(ResultMap& out, const std::string& name) { return exchange(CFGD_OP_SAVE, name, out); }
bool Ostrel::loadDefCfg(ResultMap& out) { return exchange(CFGD_OP_LOAD_DEF_CFG, 0, out); }
bool Ostrel::setMonitor(const MonData& data, ResultMap& out) { return exchange(CFGD_OP_SET_MONITOR_DATA, data, out); }
bool Ostrel::setMonitor(const TreeNode& tree, ResultMap& out) { return exchange(CFGD_OP_SET_MONITOR, tree, out); }
bool Ostrel::deleteMonitor(const Path& p, ResultMap& out) { return exchange(CFGD_OP_DELETE_MONITOR, p, out); }
// The text goes out unchanged: the caller has already joined name and arguments with a comma,
// which the form with two strings does itself.
bool Ostrel::sendTrap(const std::string& text, ResultMap& out) { return exchange(CFGD_OP_SEND_TRAP, text, out); }
bool Ostrel::validateOperPath(const std::string& p, ResultMap& out) { return exchange(CFGD_OP_VALIDATE_OPER_PATH, onePath(p), out); }

// Up to two round trips, load and then commit, with the same map receiving both answers. The
// returned true says that the exchanges went through, not that the daemon accepted them.
bool Ostrel::loadCfg(const std::string& file, ResultMap& out, bool commitAfter)
{
    exchange(CFGD_OP_LOAD_CFG, file, out);
    if (commitAfter)
        exchange(CFGD_OP_COMMIT, true, out);
    return true;
}

bool Ostrel::loadFactoryCfg(ResultMap& out, bool commitAfter)
{
    exchange(CFGD_OP_LOAD_FACTORY_CFG, 0, out);
    if (commitAfter)
        exchange(CFGD_OP_COMMIT, true, out);
    return true;
}

// --- tree forms ---

bool Ostrel::getConfig(const Path& p, TreeNode& out) { return exchange(CFGD_OP_GET_CONFIG, p, out); }
// These three hand over the tree as the daemon sent it, with its outer root, and return true even
// for a root without children. getTree below is the form that unwraps it.
bool Ostrel::getConfigW(const Path& p, TreeNode& out) { return exchange(CFGD_OP_GET_CONFIG_W, p, out); }
bool Ostrel::getMonitor(const Path& p, TreeNode& out) { return exchange(CFGD_OP_GET_MONITOR, p, out); }

// Returns false for a root without children, leaving that root in out. With keepVal, a root named
// "val" is kept as it is; otherwise, for a non-empty path, the root's first child takes the root's
// place. For the path {"a"} the caller thus gets the node a itself.
bool Ostrel::getTree(cfgd_op_t op, const Path& path, TreeNode& out, bool keepVal)
{
    exchange(op, path, out);
    if (out.children.empty())
        return false;
    // The daemon answers a root whose first child is the node at the path.
    if (!path.empty() && !(keepVal && out.name == "val"))
        out.replaceRootWithChild(0);
    return true;
}

// The result belongs to the caller, who must delete it; null stands for an answer without
// children. The unique_ptr holds the node meanwhile, so it is freed if the exchange throws.
TreeNode* Ostrel::getTree(cfgd_op_t op, const std::string& path, bool keepVal)
{
    auto node = std::make_unique<TreeNode>();
    if (!getTree(op, treePath(path), *node, keepVal))
        return nullptr;
    return node.release();
}

bool Ostrel::getTree(cfgd_op_t op, const Path& path, FlatTree& out, bool keepVal, const FlatTreeSieve* sieve)
{
    // The answer is built apart from out, so an exception during either exchange leaves the
    // caller's tree as it was.
    FlatTree answer;
    sendRequest(op, path);
    if (!getFlatResponse(answer, false, sieve)) {
        // Found part way to be no answer for reading as it arrives (a layout
        // the archive library writes for odd trees, or damage): asked again
        // and read whole, as a TreeNode answer is.
        if (sieve && sieve->restart)
            sieve->restart();
        // The bytes of the first answer are spent, so it has to be requested anew. getFlatResponse
        // has read that answer to its end before returning false, and the new request starts in
        // step with the daemon.
        sendRequest(op, path);
        getFlatResponse(answer, true, sieve);
    }
    // From here on out is either empty, when false is returned, or the complete new tree.
    out = FlatTree();
    // The child test also guards the step below: the first child sits right after the root, so
    // root() + 1 is a valid node just when the root has children.
    if (answer.empty() || !answer.hasChildren(answer.root()))
        return false;
    // As for a TreeNode: the node at the path is the root's first child.
    if (!path.empty() && !(keepVal && answer.name(answer.root()) == "val"))
        answer.root_ = answer.root() + 1;
    out = std::move(answer);
    return true;
}

bool Ostrel::getConfiguration(const Path& p, FlatTree& out, const FlatTreeSieve* sieve)
{
    return getTree(CFGD_OP_GET_CONFIG, p, out, false, sieve);
}

// keepVal is true for monitoring trees and false for configuration trees, here as in the TreeNode
// forms below.
bool Ostrel::getMonitoring(const Path& p, FlatTree& out, const FlatTreeSieve* sieve)
{
    return getTree(CFGD_OP_GET_MONITOR, p, out, true, sieve);
}

bool Ostrel::getConfiguration(const Path& p, TreeNode& out) { return getTree(CFGD_OP_GET_CONFIG, p, out, false); }
TreeNode* Ostrel::getConfiguration(const std::string& p) { return getTree(CFGD_OP_GET_CONFIG, p, false); }
bool Ostrel::getWorking(const Path& p, TreeNode& out) { return getTree(CFGD_OP_GET_CONFIG_W, p, out, false); }
TreeNode* Ostrel::getWorking(const std::string& p) { return getTree(CFGD_OP_GET_CONFIG_W, p, false); }
bool Ostrel::getMonitoring(const Path& p, TreeNode& out) { return getTree(CFGD_OP_GET_MONITOR, p, out, true); }
TreeNode* Ostrel::getMonitoring(const std::string& p) { return getTree(CFGD_OP_GET_MONITOR, p, true); }

bool Ostrel::getShow(const Path& path, std::string& out, cfgd_get_show_type_t type,
                     cfgd_get_show_conf_mode_t mode)
{
    // Path, type and mode travel as one object, since a request has a single payload.
    return exchange(CFGD_OP_GET_SHOW, CfgshowNode(path, type, mode), out);
}

// --- text forms ---

const std::string& Ostrel::getValue(const std::string& path)
{
    // The text forms share lastResult_ and return a reference to it. The next such call on this
    // object overwrites what an earlier one returned, so a caller comparing two values must copy
    // the first.
    getValue(onePath(path), lastResult_);
    return lastResult_;
}

const std::string& Ostrel::getValueW(const std::string& path)
{
    getValueW(onePath(path), lastResult_);
    return lastResult_;
}

const std::string& Ostrel::expandVars(const std::string& text, const std::string& context)
{
    // The order of the elements carries the meaning: text first, context second. An empty context
    // is still sent, as an empty element.
    expandVars(Path{text, context}, lastResult_);
    return lastResult_;
}

const std::string& Ostrel::execOpCommand(const std::string& command)
{
    execOpCommand(onePath(command), lastResult_);
    return lastResult_;
}

const std::string& Ostrel::getShow(const std::string& path, const std::string& type,
                                   const std::string& mode)
{
    // An empty path shows the whole tree, and names not in the tables fall back to their defaults,
    // so this call does not reject them.
    getShow(treePath(path), lastResult_, showTypeNamed(type), showModeNamed(mode));
    return lastResult_;
}

} // namespace ostrel
