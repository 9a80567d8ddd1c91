/*
 * Carries out the client's requests to the configuration daemon over an ostrel::Ostrel session,
 * with logging and with library exceptions turned into OstrelWrapperException. The process-wide
 * wrapper is created on demand and dropped after a library failure, so that the next getInstance()
 * opens a new session; private wrappers have a session id of their own. Operations hold a
 * reference to their wrapper, since such a drop can happen in the middle of one. Result maps of
 * path changes, commits and saves are judged by checkRetval(). The limits in waitRules() bound the
 * waits once a terminate request is pending.
 */
#include "OstrelWrapper.h"

#include "GlobalSettings.h"
#include "Logger.h"
#include "Signals.h"

#include <stdexcept>
#include <unistd.h>

namespace kyt {

namespace {

// Owner of the process-wide wrapper. Running operations share the ownership through keepAlive(),
// so resetting this pointer does not free a wrapper in use.
std::shared_ptr<OstrelWrapper> instance;
unsigned privateSessions = 0;

using Clock = std::chrono::steady_clock;
// Stands both for "no limit" and for "not fixed yet" in the two variables below.
constexpr Clock::time_point noEnd = Clock::time_point::max();
// Set at the first wait that needs them once a terminate request is
// pending (trivial types: the process-wide session may wait in them while
// the program's statics are destroyed).
Clock::time_point cleanUpEnd = noEnd;
Clock::time_point graceEnd = noEnd;
// Commits and saves under way (see AnswerGrace).
int graceScopes = 0;

// A terminate request ends the wait it arrives in, except a commit's or a
// save's, which may still get its answer in the grace.
bool stopAfterSignal()
{
    return isTerminateRequested() && graceScopes == 0;
}

// Once a terminate request is pending, every wait for the daemon ends by
// the end of the clean-up's budget, or of the grace for a commit's or
// save's answer.
Clock::time_point waitEnd()
{
    if (!isTerminateRequested())
        return noEnd;
    Clock::time_point& end = graceScopes > 0 ? graceEnd : cleanUpEnd;
    // Fixed once and then kept, so that all later waits of the same kind share one budget instead
    // of each starting a full one. The steady clock keeps the end unaffected by changes of the
    // system time.
    if (end == noEnd)
        end = Clock::now() + (graceScopes > 0 ? OstrelWrapper::answerGrace : OstrelWrapper::cleanUpBudget);
    return end;
}

// A commit or save whose request went out may have been carried out by the
// daemon: a terminate request leaves it the grace for its answer.
class AnswerGrace {
public:
    // A count rather than a flag, so an inner scope that ends does not take the grace from an
    // outer one. The destructor lowers it on a throw too.
    AnswerGrace() { ++graceScopes; }
    ~AnswerGrace() { --graceScopes; }
    AnswerGrace(const AnswerGrace&) = delete;
    AnswerGrace& operator=(const AnswerGrace&) = delete;
};

// Text that names a call in log lines and exceptions: "save" gives save(), and "getMonTree" with
// "a b" gives getMonTree("a b").
std::string signature(const std::string& name, const std::string& arg = std::string())
{
    if (arg.empty())
        return name + "()";
    return name + "(\"" + arg + "\")";
}

void entryLog(const std::string& sig, int level = 7)
{
    // The signature can contain a caller's path or value, so control characters are escaped to
    // keep the message on one line.
    Logger::log(level, escapeControl("OstrelWrapper::" + sig));
}

void leaveLog(const std::string& name)
{
    Logger::log(7, "Leaving: OstrelWrapper::" + name + "()");
}

std::string trimTrailingControl(std::string text)
{
    // Blanks stay, as only bytes below 0x20 are removed. Without the cast, bytes of UTF-8
    // characters could be negative and would be cut off as well.
    while (!text.empty() && static_cast<unsigned char>(text.back()) < 0x20)
        text.pop_back();
    return text;
}

// Parses "IPADDRESS[:PORT]".
void splitHostPort(const std::string& text, std::string& host, unsigned& port)
{
    const auto colon = text.find(':');
    host = text.substr(0, colon);
    port = OstrelWrapper::defaultTcpPort;
    if (colon == std::string::npos)
        return;
    const std::string digits = text.substr(colon + 1);
    std::size_t used = 0;
    const unsigned long value = std::stoul(digits, &used);
    // stoul() stops at the first character that is no digit, so "80x" would pass as 80 without the
    // length check. Text without any number makes stoul() itself throw.
    if (used != digits.size() || value == 0 || value > 65535)
        throw std::invalid_argument("invalid port '" + digits + "'");
    port = static_cast<unsigned>(value);
}

// Lifts the read idle limit of a session for an operation whose answer may
// be long in coming.
class WithoutIdleLimit {
public:
    // setIdleLimit() hands back the limit it replaces, which the destructor sets again, also when
    // the operation throws. The session must outlive this object.
    explicit WithoutIdleLimit(ostrel::Ostrel& session)
        : session_(session), before_(session.setIdleLimit(std::chrono::milliseconds(0)))
    {
    }
    ~WithoutIdleLimit() { (void)session_.setIdleLimit(before_); }
    WithoutIdleLimit(const WithoutIdleLimit&) = delete;
    WithoutIdleLimit& operator=(const WithoutIdleLimit&) = delete;

private:
    ostrel::Ostrel& session_;
    std::chrono::milliseconds before_;
};

} // namespace

OstrelWrapper::OstrelWrapper(Session kind)
{
    const std::string sig = signature("OstrelWrapper");
    entryLog(sig);
    try {
        std::string sid;
        // The process id and a running number keep private sessions apart, within one process and
        // between processes: process 42 gets "42-1", then "42-2".
        if (kind == Session::Private)
            sid = std::to_string(::getpid()) + "-" + std::to_string(++privateSessions);
        if (GlobalSettings::hasRemoteTcpCfgd()) {
            std::string host;
            unsigned port = defaultTcpPort;
            splitHostPort(GlobalSettings::getRemoteTcpCfgd(), host, port);
            session_ = std::make_shared<ostrel::Ostrel>(sid, host, port, waitRules());
        } else {
            session_ = std::make_shared<ostrel::Ostrel>(sid, waitRules());
        }
    } catch (const std::exception& e) {
        // Thrown directly and not through wrapLibraryFailure(): this object is not yet the
        // process-wide instance, so there is nothing to drop. A malformed port ends up here too.
        throw OstrelWrapperException(e.what(), sig, "", 0);
    }
}

ostrel::Ostrel::WaitRules OstrelWrapper::waitRules()
{
    ostrel::Ostrel::WaitRules rules;
    rules.signalMask = getSavedSignalMask();
    // stop and until are handed over as functions, so they answer from the state at the time of
    // the call and not from that at session creation.
    rules.stop = stopAfterSignal;
    rules.until = waitEnd;
    rules.idle = readIdleLimit;
    rules.whole = wholeAnswerLimit;
    return rules;
}

OstrelWrapper::~OstrelWrapper()
{
    entryLog(signature("~OstrelWrapper"));
}

// The pointer is borrowed. It is good only until the instance is dropped or reset, which a failing
// operation can do, so fetch it again for each use instead of storing it.
OstrelWrapper* OstrelWrapper::getInstance()
{
    if (!instance)
        instance = create();
    return instance.get();
}

void OstrelWrapper::resetInstance()
{
    // The new wrapper is complete before the assignment. If creating it throws, the old instance
    // stays in place.
    instance = create();
}

void OstrelWrapper::dropInstance()
{
    instance.reset();
}

std::shared_ptr<OstrelWrapper> OstrelWrapper::create()
{
    // make_shared is needed here: it sets up the weak reference from which keepAlive() gets its
    // counted one.
    return std::make_shared<OstrelWrapper>();
}

bool OstrelWrapper::isInstance() const
{
    return instance && instance.get() == this;
}

void OstrelWrapper::dropIfInstance()
{
    // The check keeps a failure in a private wrapper from dropping the process-wide session, which
    // has nothing to do with it.
    if (isInstance())
        dropInstance();
}

// Never returns normally. Callers count on that: sessionChanged(), for one, has no return value
// after its catch block.
void OstrelWrapper::wrapLibraryFailure(const std::exception& e, const std::string& sig)
{
    // The session may now be out of step with the daemon; the next user
    // gets a new one. The caller holds a reference, so this object lives
    // until its operation has finished.
    dropIfInstance();
    throw OstrelWrapperException(e.what(), sig, "", 0);
}

// Every operation holds a counted reference to the object for its whole
// run: a drop of the process-wide instance inside it must not free it.
// (Private wrappers on their user's stack have no counted owner.)
std::shared_ptr<OstrelWrapper> OstrelWrapper::keepAlive()
{
    // lock() gives a null pointer when there is no shared owner, where shared_from_this() would
    // throw. Private wrappers on the stack can therefore run the same code.
    return weak_from_this().lock();
}

OstrelWrapper::TreePtr OstrelWrapper::getMonTree(const std::string& path)
{
    const auto self = keepAlive();
    // A null pointer means that the path gave no node. A library failure does not reach the check
    // below, as optMonTree() throws it.
    TreePtr node = optMonTree(path);
    if (!node)
        throw OstrelWrapperException("Got NULL", signature("getMonTree", path), "", 0);
    leaveLog("getMonTree");
    return node;
}

OstrelWrapper::TreePtr OstrelWrapper::optMonTree(const std::string& path)
{
    const auto self = keepAlive();
    // The signature names getMonTree, so log lines and exceptions read the same whichever of the
    // two functions was called.
    const std::string sig = signature("getMonTree", path);
    entryLog(sig);
    ostrel::TreeNode* node = nullptr;
    try {
        node = session_->getMonitoring(path);
    } catch (const std::exception& e) {
        wrapLibraryFailure(e, sig);
    }
    // The raw node from the session passes to the TreePtr here.
    return TreePtr(node);
}

OstrelWrapper::TreePtr OstrelWrapper::getCnfTree(const std::string& path)
{
    const auto self = keepAlive();
    const std::string sig = signature("getCnfTree", path);
    entryLog(sig);
    ostrel::TreeNode* node = nullptr;
    try {
        node = session_->getConfiguration(path);
    } catch (const std::exception& e) {
        wrapLibraryFailure(e, sig);
    }
    if (node == nullptr)
        throw OstrelWrapperException("Got NULL", sig, "", 0);
    leaveLog("getCnfTree");
    return TreePtr(node);
}

// A value is held as the name of the first child: node "mtu" with child "1500" gives "1500". A
// node without children gives its own name, and further children are ignored.
std::string OstrelWrapper::nodeValue(const ostrel::TreeNode& node)
{
    if (!node.children.empty())
        return node.children.front()->name;
    return node.name;
}

// The lenient counterpart of getSubVal(): a missing path gives an empty string instead of an
// exception.
std::string optSubVal(ostrel::TreeNode& node, const std::string& path)
{
    const ostrel::TreeNode* sub = node.getPath(path);
    return sub == nullptr ? std::string() : OstrelWrapper::nodeValue(*sub);
}

std::string OstrelWrapper::getMonVal(const std::string& path)
{
    const auto self = keepAlive();
    // The tree is a temporary that lives until the end of this statement, so the value has to be
    // copied out of it here.
    const std::string value = nodeValue(*getMonTree(path));
    if (value.empty())
        throw OstrelWrapperException("Got empty value", signature("getMonVal", path), "", 0);
    return value;
}

std::string OstrelWrapper::getCfgVal(const std::string& path)
{
    const auto self = keepAlive();
    const std::string value = nodeValue(*getCnfTree(path));
    if (value.empty())
        throw OstrelWrapperException("Got empty value", signature("getCfgVal", path), "", 0);
    return value;
}

std::string OstrelWrapper::getSubVal(ostrel::TreeNode& node, const std::string& path)
{
    const ostrel::TreeNode* sub = node.getPath(path);
    const std::string value = sub == nullptr ? std::string() : nodeValue(*sub);
    // A missing node and a node with an empty value end in the same exception.
    if (value.empty())
        throw OstrelWrapperException("Got empty value", signature("getSubVal", path), "", 0);
    return value;
}

std::string OstrelWrapper::getSubVal(const ostrel::FlatTree& tree, ostrel::FlatTree::Node node,
                                     const std::string& path)
{
    // FlatTree marks a missing node with none, where the TreeNode form has a null pointer.
    const ostrel::FlatTree::Node sub = tree.find(node, path);
    const std::string value = sub == ostrel::FlatTree::none ? std::string() : std::string(tree.value(sub));
    if (value.empty())
        throw OstrelWrapperException("Got empty value", signature("getSubVal", path), "", 0);
    return value;
}

// Reads the whole subtree in one request, and the lookups then work on that copy. A failure, even
// one in opening the session, is kept and not thrown here: node() throws it at each lookup, while
// childNames() just gives an empty list.
OstrelWrapper::Subtree::Subtree(bool monitoring, const std::string& path, const ostrel::FlatTreeSieve* sieve)
    : monitoring_(monitoring), path_(path)
{
    const std::string sig = signature(monitoring ? "getMonTree" : "getCnfTree", path);
    try {
        OstrelWrapper& wrapper = *getInstance();
        // Needed because wrapLibraryFailure() may drop the instance while wrapper still refers to
        // it.
        const auto self = wrapper.keepAlive();
        entryLog(sig);
        try {
            if (monitoring)
                wrapper.session_->getMonitoring({path}, tree_, sieve);
            else
                wrapper.session_->getConfiguration({path}, tree_, sieve);
        } catch (const std::exception& e) {
            wrapper.wrapLibraryFailure(e, sig);
        }
    } catch (const OstrelWrapperException& e) {
        failure_ = std::make_shared<OstrelWrapperException>(e);
    }
}

std::string OstrelWrapper::Subtree::itemPath(const std::string& name, const std::string& words) const
{
    // Builds the full path for exception texts: path "interfaces ethernet", name "eth0" and words
    // "state" give "interfaces ethernet eth0 state".
    return path_ + " " + name + (words.empty() ? "" : " " + words);
}

ostrel::FlatTree::Node OstrelWrapper::Subtree::node(const std::string& name, const std::string& words) const
{
    // The stored exception keeps the signature of the read that failed, not that of this lookup.
    if (failure_)
        throw *failure_;
    // Two steps: name is looked up in one piece among the direct children of the root, and only
    // words is followed as a path below it. An empty tree is sorted out before its root is used.
    ostrel::FlatTree::Node at = tree_.empty() ? ostrel::FlatTree::none : tree_.child(tree_.root(), name);
    if (at != ostrel::FlatTree::none)
        at = tree_.find(at, words);
    if (at == ostrel::FlatTree::none)
        throw OstrelWrapperException("Got NULL", signature(monitoring_ ? "getMonTree" : "getCnfTree",
                                                           itemPath(name, words)), "", 0);
    return at;
}

std::string OstrelWrapper::Subtree::value(const std::string& name, const std::string& words) const
{
    // node() has already thrown for a failed read or a missing item, so only an empty value is
    // left to check.
    const std::string value(tree_.value(node(name, words)));
    if (value.empty())
        throw OstrelWrapperException("Got empty value", signature(monitoring_ ? "getMonVal" : "getCfgVal",
                                                                  itemPath(name, words)), "", 0);
    return value;
}

std::vector<std::string> OstrelWrapper::Subtree::childNames() const
{
    std::vector<std::string> names;
    if (!failure_ && !tree_.empty())
        for (ostrel::FlatTree::Node child : tree_.children(tree_.root()))
            names.emplace_back(tree_.name(child));
    return names;
}

std::string OstrelWrapper::optMonVal(const std::string& path)
{
    const auto self = keepAlive();
    try {
        // The catch makes a missing path, an empty value and a library failure look alike to the
        // caller. After a library failure the process-wide session has been dropped as well, and
        // the next getInstance() opens another.
        return getMonVal(path);
    } catch (const OstrelWrapperException&) {
        return std::string();
    }
}

std::string OstrelWrapper::optCfgVal(const std::string& path)
{
    const auto self = keepAlive();
    try {
        return getCfgVal(path);
    } catch (const OstrelWrapperException&) {
        return std::string();
    }
}

std::vector<std::string> OstrelWrapper::optCfgVals(const std::string& path)
{
    const auto self = keepAlive();
    entryLog(signature("optCfgVals", path));
    std::vector<std::string> children;
    bool ok = false;
    try {
        ok = session_->getChildren({path}, children);
    } catch (const std::exception&) {
        // A library failure is not passed on, but the session must still go. ok stays false, so
        // names already collected are not returned.
        dropIfInstance();
    }
    if (!ok) {
        leaveLog("optCfgVals");
        return {};
    }
    return children;
}

// Shared course of the monitor changes, with two kinds of failure. An exception from the request
// goes through wrapLibraryFailure(), which drops a process-wide session; a plain false only throws
// with the text in failure, and the session stays.
void OstrelWrapper::monitorRequest(const std::string& sig, const char* failure,
                                   const std::function<bool()>& request)
{
    const auto self = keepAlive();
    entryLog(sig);
    bool done = false;
    try {
        done = request();
    } catch (const std::exception& e) {
        wrapLibraryFailure(e, sig);
    }
    if (!done)
        throw OstrelWrapperException(failure, sig, "", 0);
}

void OstrelWrapper::setMonTree(const ostrel::TreeNode& tree)
{
    monitorRequest(signature("setMonTree"), "Could not set", [&] { return session_->setMonitor(tree); });
}

void OstrelWrapper::setMonPath(const std::string& path, const std::string& value)
{
    // path becomes the name of the root node, and setPath() adds value below it.
    ostrel::TreeNode tree(path);
    tree.setPath(value);
    monitorRequest(signature("setMonPath", path + " " + value), "Could not set",
                   [&] { return session_->setMonitor(tree); });
}

void OstrelWrapper::delMonitor(const std::string& path)
{
    monitorRequest(signature("delMonitor", path), "Could not delete",
                   [&] { return session_->deleteMonitor(path); });
}

void OstrelWrapper::optDelMonitor(const std::string& path)
{
    const auto self = keepAlive();
    try {
        // A failed delete is ignored, yet a library failure in it has dropped the process-wide
        // session all the same.
        delMonitor(path);
    } catch (const OstrelWrapperException&) {
    }
}

void OstrelWrapper::execOpCommand(const std::vector<std::string>& command, std::string& output)
{
    const auto self = keepAlive();
    std::string words;
    // The joined words serve the signature only, {"show", "version"} giving "show version". The
    // session gets the vector, with its word boundaries intact.
    for (const auto& w : command)
        words += (words.empty() ? "" : " ") + w;
    const std::string sig = signature("execOpCommand", words);
    entryLog(sig);
    // Declared after self and so destroyed before it: the old limit is put back while the session
    // still exists, even if a failure has dropped the instance meanwhile.
    const WithoutIdleLimit longOperation(*session_);
    try {
        session_->execOpCommand(command, output);
    } catch (const std::exception& e) {
        wrapLibraryFailure(e, sig);
    }
    leaveLog("execOpCommand");
}

std::string OstrelWrapper::getShow(ostrel::cfgd_get_show_type_t type, ostrel::cfgd_get_show_conf_mode_t mode)
{
    const auto self = keepAlive();
    const std::string sig = signature("getShow");
    entryLog(sig);
    std::string text;
    try {
        session_->getShow({}, text, type, mode);
    } catch (const std::exception& e) {
        wrapLibraryFailure(e, sig);
    }
    return text;
}

void OstrelWrapper::commit(bool flag)
{
    const auto self = keepAlive();
    const std::string sig = signature("commit");
    // Level 5 instead of the default 7, so that commits show in the log at a lower verbosity than
    // reads do.
    entryLog(sig, 5);
    const WithoutIdleLimit longOperation(*session_);
    // From here to the end of the function a terminate request does not stop the wait at once, but
    // leaves it until the end of the grace.
    const AnswerGrace grace;
    ResultMap result;
    try {
        session_->commit(result, flag);
    } catch (const std::exception& e) {
        wrapLibraryFailure(e, sig);
    }
    // A call that returns without an exception may still carry a refusal from the daemon. In that
    // case the session is kept, because it was the library, not the answer, that would put it out
    // of step.
    checkRetval(result, sig);
    leaveLog("commit");
}

void OstrelWrapper::save()
{
    const auto self = keepAlive();
    const std::string sig = signature("save");
    entryLog(sig, 5);
    const WithoutIdleLimit longOperation(*session_);
    // As in commit(): a save that was already sent may still get its answer after a terminate
    // request.
    const AnswerGrace grace;
    ResultMap result;
    try {
        session_->save(result, "");
    } catch (const std::exception& e) {
        wrapLibraryFailure(e, sig);
    }
    checkRetval(result, sig);
    leaveLog("save");
}

void OstrelWrapper::setPaths(const std::vector<std::string>& commands)
{
    const auto self = keepAlive();
    const std::string sig = signature("setPaths");
    entryLog(sig);
    // An empty list sends no request, and so there is no result map to check; checkRetval() would
    // throw on an empty one.
    if (!commands.empty()) {
        ostrel::Ostrel::Paths paths;
        // Each command goes in whole as a path of one element, and all of them are sent in a
        // single call with one common result.
        for (const auto& c : commands)
            paths.push_back({c});
        const WithoutIdleLimit longOperation(*session_);
        ResultMap result;
        try {
            session_->setPaths(paths, result);
        } catch (const std::exception& e) {
            wrapLibraryFailure(e, sig);
        }
        checkRetval(result, sig);
    }
    leaveLog("setPaths");
}

void OstrelWrapper::delPaths(const boost::optional<std::vector<std::string>>& paths)
{
    const auto self = keepAlive();
    const std::string sig = signature("delPaths");
    entryLog(sig);
    ostrel::Ostrel::Paths existing;
    if (paths) {
        try {
            // Paths that do not exist are left out of the delete request. If a check throws,
            // nothing has been deleted yet, as the deletion starts only after the last check.
            for (const auto& p : *paths)
                if (session_->exists(ostrel::Ostrel::Path{p}))
                    existing.push_back({p});
        } catch (const std::exception& e) {
            wrapLibraryFailure(e, sig);
        }
    }
    // Reached with an empty list when paths is unset, when it is empty or when none of its entries
    // exists; no request is sent then.
    if (!existing.empty()) {
        const WithoutIdleLimit longOperation(*session_);
        ResultMap result;
        try {
            session_->deletePaths(existing, result);
        } catch (const std::exception& e) {
            wrapLibraryFailure(e, sig);
        }
        checkRetval(result, sig);
    }
    leaveLog("delPaths");
}

// The result 0 also stands for a counter that could not be read or is no number, so a caller
// cannot tell these cases from a real 0.
int OstrelWrapper::getCommitCounter()
{
    const auto self = keepAlive();
    entryLog(signature("getCommitCounter"));
    const std::string text = optMonVal(commitCounterPath);
    if (text.empty()) {
        Logger::log(6, "getCommitCounter(): Could not fetch value");
        return 0;
    }
    try {
        return std::stoi(text);
    } catch (const std::exception& e) {
        // The text comes from the daemon, so it is escaped before it is logged.
        Logger::log(3, escapeControl("getCommitCounter(): Bad value \"" + text + "\": " + e.what()));
        return 0;
    }
}

bool OstrelWrapper::sessionChanged()
{
    const auto self = keepAlive();
    const std::string sig = signature("sessionChanged");
    entryLog(sig);
    try {
        return session_->sessionChanged();
    } catch (const std::exception& e) {
        wrapLibraryFailure(e, sig);
    }
}

// Returns on success and throws otherwise. success "1" with failure "0" passes; success "1" with
// failure "2" throws with count 2; success "0" alone throws with count 0; a map with neither entry
// throws as malformed.
void OstrelWrapper::checkRetval(const ResultMap& result, const std::string& sig)
{
    // The library's success check inserts an empty "success" into the map
    // when the daemon sent none: an empty value says nothing.
    const auto success = result.find("success");
    const bool haveSuccess = success != result.end() && !success->second.empty();
    const auto failure = result.find("failure");
    const bool haveFailure = failure != result.end();
    int failures = 0;
    if (haveFailure) {
        try {
            failures = std::stoi(failure->second);
        } catch (const std::exception&) {
            // Not a count, but still the daemon saying it failed.
            failures = 1;
        }
    }
    if (!haveSuccess && !haveFailure)
        throw OstrelWrapperException("Failed", sig, "Bad retval map without [success] nor [failure]", 0);
    // A success value other than "0" passes only if no failures are counted, so a failure count
    // above 0 outweighs it.
    const bool failed = (haveSuccess && success->second == "0") || failures > 0;
    if (!failed)
        return;
    std::string details;
    if (haveSuccess)
        details += "[success]: " + success->second + "\n";
    if (haveFailure)
        details += "[failure]: " + failure->second + "\n";
    // The remaining entries go into the details, one after the other. Trailing control characters
    // are cut so that each entry ends in exactly one line feed.
    for (const auto& [key, value] : result) {
        if (key == "success" || key == "failure")
            continue;
        details += "[" + key + "]: " + trimTrailingControl(value) + "\n";
    }
    throw OstrelWrapperException("Got failure", sig, details, failures);
}

// Gives one line per node, indented by one blank per level and followed by its number of children:
// node a with the single child b gives "a (1)" and then " b (0)".
std::string OstrelWrapper::dumpTree(const ostrel::TreeNode& node)
{
    std::string out;
    // The local struct gives the recursion a name to call. It goes one call deeper for each level
    // of the tree.
    struct Walk {
        static void visit(const ostrel::TreeNode& n, std::size_t depth, std::string& out)
        {
            out += std::string(depth, ' ') + n.name + " (" + std::to_string(n.children.size()) + ")\n";
            for (const auto* child : n.children)
                visit(*child, depth + 1, out);
        }
    };
    Walk::visit(node, 0, out);
    return out;
}

} // namespace kyt
