// The daemon's state: the active configuration tree, one working tree per
// session, the monitoring tree, locks, traps, the operational-command table
// and the request journal.  Knows nothing about sockets or archives.
#pragma once

#include "tree.h"

#include <deque>
#include <map>
#include <string>
#include <vector>

namespace cfgd {

using ResultMap = std::map<std::string, std::string>;

// Answer maps.
ResultMap successMap();
ResultMap failureMap(const std::string& message);

struct Session {
    NodePtr working;          // null until first used: then a copy of the active tree
    unsigned connections = 0; // connections that have carried this session id
};

class Store {
public:
    Store();

    // Session bookkeeping, driven by the connections.
    void attach(const std::string& sid);
    void detach(const std::string& sid);
    // Drops the session's working tree and locks (explicit teardown).
    void endSession(const std::string& sid);

    Node& active() { return *active_; }
    Node& monitor() { return *monitor_; }
    Node& working(const std::string& sid);
    const Node* workingIfAny(const std::string& sid) const;

    // Configuration requests.  Paths are word lists.
    ResultMap setPaths(const std::string& sid, const std::vector<Words>& paths);
    ResultMap deletePaths(const std::string& sid, const std::vector<Words>& paths);
    ResultMap commit(const std::string& sid);
    ResultMap discard(const std::string& sid);
    ResultMap save();
    // The platform keeps what was committed across a restart of the daemon:
    // with a state file every commit rewrites it as seed lines, which the
    // next start reads back (loadSeed).
    void keepCommittedIn(const std::string& file) { stateFile_ = file; }
    bool sessionChanged(const std::string& sid);
    bool unsaved() const { return unsaved_; }
    void markSaved() { unsaved_ = false; }

    // Monitoring requests.
    ResultMap setMonitor(const Node& sent);
    ResultMap deleteMonitor(const Words& path);

    // Locks: granted when free or already held by the same session.
    bool takeConfigLock(const std::string& sid) { return take(configLock_, sid); }
    bool releaseConfigLock(const std::string& sid) { return release(configLock_, sid); }
    bool takeMonitorLock(const std::string& sid) { return take(monitorLock_, sid); }
    bool releaseMonitorLock(const std::string& sid) { return release(monitorLock_, sid); }

    // Traps are recorded, never run.
    void recordTrap(const std::string& text) { traps_.push_back(text); }
    const std::vector<std::string>& traps() const { return traps_; }
    void registerTrap(const std::string& text) { trapRegistrations_.push_back(text); }

    // Operational commands answer from a table; every one run is recorded
    // (its words joined by blanks, within the journal's window).
    void setOpCommand(const std::string& words, const std::string& output) { opCommands_[words] = output; }
    std::string opCommand(const std::string& words);
    const std::deque<std::string>& opCommandsRun() const { return opCommandsRun_; }

    // Seed and control: values set straight into the active or monitoring
    // tree.  The last word is the value and replaces the node's values.
    static void setValue(Node& tree, const Words& pathAndValue);
    // As setValue, but the value joins the node's values (once).
    static void addValue(Node& tree, const Words& pathAndValue);

    // The journal keeps the latest requests only, so a long run does not
    // grow without bound; the window is far beyond what a test reads back.
    static constexpr std::size_t kJournalWindow = 10000;
    void journal(const std::string& sid, unsigned kind)
    {
        if (journal_.size() == kJournalWindow)
            journal_.pop_front();
        journal_.push_back(sid + " " + std::to_string(kind));
    }
    const std::deque<std::string>& journalLines() const { return journal_; }

    static constexpr const char* kCommitCounterPath = "system config-management commit-counter";

private:
    static bool take(std::string& holder, const std::string& sid);
    static bool release(std::string& holder, const std::string& sid);
    static void mergeMonitor(Node& into, const Node& sent);

    NodePtr active_;
    NodePtr monitor_;
    std::map<std::string, Session> sessions_;
    std::string configLock_;
    std::string monitorLock_;
    std::vector<std::string> traps_;
    std::vector<std::string> trapRegistrations_;
    std::map<std::string, std::string> opCommands_;
    std::deque<std::string> opCommandsRun_;
    std::deque<std::string> journal_;
    bool writeState(const Node& tree) const;

    unsigned long commits_ = 0;
    bool unsaved_ = false;
    std::string stateFile_;
};

} // namespace cfgd
