// kyt-client's only way to the configuration daemon: one libostrel session
// per wrapper, the library's results and exceptions turned into values and
// OstrelWrapperException. Every request is logged at level 7, commits and
// saves at level 5.
//
// Every wait for the daemon, connecting included, lets the control signals
// through (the saved signal mask, as the transfers' pselect does) and ends
// at once at a terminate request, failing the request like a broken
// session; a commit or save keeps a short grace for its answer, and the
// waits that begin after the request share a short budget.
//
// One process-wide wrapper (the shared session) is fetched anew through
// getInstance() at every use: a library failure on it drops it, and the next
// getInstance() opens a new session. Private wrappers (configuration load,
// start-up synchronisation) live on their user's stack with a session id of
// their own, so their working-configuration changes stay apart from the
// shared session's.
#pragma once

#include "OstrelWrapperException.h"

#include <ostrel.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

namespace kyt {

class OstrelWrapper : public std::enable_shared_from_this<OstrelWrapper> {
public:
    enum class Session {
        Shared,  // the daemon session of this process
        Private, // a session id of its own: process id, "-", a counter
    };
    using ResultMap = std::map<std::string, std::string>;
    using TreePtr = boost::shared_ptr<ostrel::TreeNode>;

    static constexpr unsigned defaultTcpPort = 5555;
    // A read whose answer stops for this long (no byte) fails like a broken
    // session. The daemon answers reads from memory and sends an answer
    // whole once it has begun, so a healthy one never pauses that long;
    // commits, saves, set and delete lists and operational commands wait
    // without this limit.
    static constexpr std::chrono::seconds readIdleLimit{10};
    // Nor does a healthy daemon need this long for a whole answer; one
    // trickled under the idle limit fails like a stopped one.
    static constexpr std::chrono::seconds wholeAnswerLimit{60};
    // Once a terminate request is pending, the daemon requests of the
    // clean-up (statistics, releasing control, removing the status) share
    // this much time: a healthy daemon still hears them all, a frozen one
    // costs no more.
    static constexpr std::chrono::milliseconds cleanUpBudget{1500};
    // A commit or save that a terminate request interrupts may still get
    // its answer this long after the request: a daemon that carried it out
    // must not be reported as failing.
    static constexpr std::chrono::seconds answerGrace{4};
    static constexpr const char* commitCounterPath = "system config-management commit-counter";

    // Connects as the setting "remote-tcp-cfgd" says (TCP) or to the Unix
    // socket; a failure is OstrelWrapperException with signature
    // OstrelWrapper().
    explicit OstrelWrapper(Session kind = Session::Shared);
    ~OstrelWrapper();
    OstrelWrapper(const OstrelWrapper&) = delete;
    OstrelWrapper& operator=(const OstrelWrapper&) = delete;

    // The process-wide instance, created on first use. Fetch it for every
    // use: do not keep the pointer.
    static OstrelWrapper* getInstance();
    // A new process-wide instance (a new daemon session).
    static void resetInstance();
    static void dropInstance();
    static std::shared_ptr<OstrelWrapper> create();
    bool isInstance() const;
    void dropIfInstance();

    TreePtr getMonTree(const std::string& path);
    // As getMonTree, but an absent path gives null; a failed request still
    // throws.
    TreePtr optMonTree(const std::string& path);
    TreePtr getCnfTree(const std::string& path);
    std::string getMonVal(const std::string& path);
    std::string getCfgVal(const std::string& path);
    static std::string getSubVal(ostrel::TreeNode& node, const std::string& path);
    std::string optMonVal(const std::string& path);
    std::string optCfgVal(const std::string& path);
    std::vector<std::string> optCfgVals(const std::string& path);

    void setMonTree(const ostrel::TreeNode& tree);
    void setMonPath(const std::string& path, const std::string& value);
    void delMonitor(const std::string& path);
    void optDelMonitor(const std::string& path);

    void execOpCommand(const std::vector<std::string>& command, std::string& output);
    std::string getShow(ostrel::cfgd_get_show_type_t type, ostrel::cfgd_get_show_conf_mode_t mode);
    void commit(bool flag);
    void save();
    void setPaths(const std::vector<std::string>& commands);
    void delPaths(const boost::optional<std::vector<std::string>>& paths);
    int getCommitCounter();
    bool sessionChanged();

    // Throws "Failed" / "Got failure" unless the daemon's result map says
    // success.
    static void checkRetval(const ResultMap& result, const std::string& signature);

    // One line per node, depth-first: one blank per level, name, " (",
    // number of children, ")".
    static std::string dumpTree(const ostrel::TreeNode& node);

    // The value of a node: its first child's name, else its own name.
    static std::string nodeValue(const ostrel::TreeNode& node);

    // A subtree read whole by one request of the process-wide wrapper, for
    // looking up many items in it. A lookup that finds nothing fails with
    // the text a request of its own for the item gives ("Got NULL" from
    // getMonTree/getCnfTree, "Got empty value" from getMonVal/getCfgVal);
    // when the read itself failed, every lookup fails with its failure.
    class Subtree {
    public:
        // Through the sieve, if any (see ostrel::FlatTreeSieve).
        Subtree(bool monitoring, const std::string& path, const ostrel::FlatTreeSieve* sieve = nullptr);
        const ostrel::FlatTree& tree() const { return tree_; }
        // The child named name (one word of outside text, as it is) of the
        // subtree's top, then the plain words below it (blank-separated; may
        // be empty).
        ostrel::FlatTree::Node node(const std::string& name, const std::string& words) const;
        std::string value(const std::string& name, const std::string& words) const;
        // The names of the top's children; none when nothing was read.
        std::vector<std::string> childNames() const;
        // Why the read itself failed, or null.
        const OstrelWrapperException* failure() const { return failure_.get(); }

    private:
        std::string itemPath(const std::string& name, const std::string& words) const;

        bool monitoring_;
        std::string path_;
        ostrel::FlatTree tree_;
        std::shared_ptr<OstrelWrapperException> failure_;
    };

    // The value of the node at plain words below node, as getSubVal gives it.
    static std::string getSubVal(const ostrel::FlatTree& tree, ostrel::FlatTree::Node node, const std::string& path);

private:
    // The rules of every session: the control signals come through, a
    // terminate request ends the waits (see cleanUpBudget, answerGrace), the
    // reads have the idle and whole-answer limits, and so has connecting.
    static ostrel::Ostrel::WaitRules waitRules();
    std::shared_ptr<OstrelWrapper> keepAlive();
    [[noreturn]] void wrapLibraryFailure(const std::exception& e, const std::string& signature);
    // One monitoring write or delete: a library failure drops the session,
    // a refusal is thrown as failure.
    void monitorRequest(const std::string& signature, const char* failure, const std::function<bool()>& request);

    std::shared_ptr<ostrel::Ostrel> session_;
};

// The value of the node at a relative path below node (an empty path: node
// itself), as nodeValue gives it; empty when the path is absent. A word of
// outside text in the path goes through ostrel::quoteWord.
std::string optSubVal(ostrel::TreeNode& node, const std::string& path);

} // namespace kyt
