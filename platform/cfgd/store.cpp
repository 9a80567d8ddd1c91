/*
 * Keeps an active configuration tree, a private working copy for each session that edits, and a
 * monitoring tree that is changed in place. Edits go to the session's copy, and commit clones that
 * copy over the active tree after writing it to the state file, if one is set. Session entries
 * also count connections, so the copy and any locks last until the final detach. Configuration,
 * monitoring and save requests report their outcome as a result map rather than by throwing.
 */
#include "store.h"

#include <cstdio>
#include <fstream>
#include <set>

namespace cfgd {

ResultMap successMap()
{
    return {{"success", "1"}};
}

ResultMap failureMap(const std::string& message)
{
    return {{"failure", "1"}, {"message", message}};
}

Store::Store() : active_(std::make_unique<Node>()), monitor_(std::make_unique<Node>()) {}

void Store::attach(const std::string& sid)
{
    ++sessions_[sid].connections;
}

// With two connections the first detach only lowers the count to 1; the second ends the session
// and erases its entry. Testing for more than 1 also keeps the unsigned count from wrapping when
// working() created the entry without an attach, leaving it at 0.
void Store::detach(const std::string& sid)
{
    auto it = sessions_.find(sid);
    if (it == sessions_.end())
        return;
    if (it->second.connections > 1) {
        --it->second.connections;
        return;
    }
    endSession(sid);
    sessions_.erase(sid);
}

// The map entry and its connection count stay, so connections still open can go on: the next
// working() call starts from a fresh copy of the active tree.
void Store::endSession(const std::string& sid)
{
    auto it = sessions_.find(sid);
    if (it != sessions_.end())
        it->second.working.reset();
    release(configLock_, sid);
    release(monitorLock_, sid);
}

// Creates the session entry if needed and clones the active tree on first use. The copy is a
// snapshot: later commits by other sessions do not show in it until it is dropped or discarded.
Node& Store::working(const std::string& sid)
{
    NodePtr& tree = sessions_[sid].working;
    if (!tree)
        tree = active_->clone();
    return *tree;
}

const Node* Store::workingIfAny(const std::string& sid) const
{
    auto it = sessions_.find(sid);
    return it == sessions_.end() ? nullptr : it->second.working.get();
}

ResultMap Store::setPaths(const std::string& sid, const std::vector<Words>& paths)
{
    // All paths are checked before the tree is touched, so a refused request changes nothing. Two
    // words is the minimum, a node and its value.
    for (const Words& path : paths) {
        if (path.size() < 2)
            return failureMap("set: path '" + joinPlain(path) + "' has no value");
        if (path.size() > kMaxTreeDepth)
            return failureMap("set: path too long");
    }
    Node& tree = working(sid);
    // A value replaces the values of an existing leaf; values set together
    // in one request all stay.
    std::set<const Node*> setNow;
    for (const Words& path : paths) {
        Node* leaf = tree.ensure(Words(path.begin(), path.end() - 1));
        const std::string& value = path.back();
        if (leaf->child(value))
            continue;
        // With 10 stored, a request setting 20 and 30 on the same leaf clears 10 when it reaches
        // 20, then finds the leaf in setNow and keeps 20 beside 30.
        if (leaf->leafOnlyChildren() && !setNow.count(leaf))
            leaf->children.clear();
        leaf->addChild(value);
        setNow.insert(leaf);
    }
    return successMap();
}

ResultMap Store::deletePaths(const std::string& sid, const std::vector<Words>& paths)
{
    Node& tree = working(sid);
    for (const Words& path : paths)
        if (path.empty() || !tree.find(path))
            return failureMap("delete: path '" + joinPlain(path) + "' does not exist");
    for (const Words& path : paths)
        tree.remove(path);
    return successMap();
}

ResultMap Store::commit(const std::string& sid)
{
    // Cloned so that the active tree shares no nodes with the working tree, which the session may
    // go on editing.
    NodePtr committed = working(sid).clone();
    // Written before the swap: if this fails, the active tree, the counter and the unsaved flag
    // keep their old values.
    if (!writeState(*committed))
        return failureMap("commit: cannot write the state file " + stateFile_);
    active_ = std::move(committed);
    unsaved_ = true;
    const Words counterPath = splitPathText(kCommitCounterPath);
    Node* counter = monitor_->find(counterPath);
    // The monitoring tree's value wins over commits_, so a counter put there as 41 becomes 42. If
    // it is absent or not a number, counting goes on from commits_.
    unsigned long count = commits_;
    if (counter && !counter->children.empty()) {
        try {
            count = std::stoul(counter->children.front()->name);
        } catch (const std::exception&) {
        }
    }
    commits_ = count + 1;
    Words value = counterPath;
    value.push_back(std::to_string(commits_));
    setValue(*monitor_, value);
    return successMap();
}

bool Store::writeState(const Node& tree) const
{
    if (stateFile_.empty())
        return true;
    // Every word quoted where needed and every line an "add": values with
    // blanks and a node's several values come back as they were.
    std::string text;
    for (const Words& leaf : leafPaths(tree)) {
        text += "add config";
        for (const std::string& word : leaf)
            text += " " + quoteWord(word);
        text += "\n";
    }
    const std::string tmp = stateFile_ + ".new";
    {
        // The inner block closes the new file before the rename, which then replaces the old state
        // in one step. A failed write returns early and leaves the previous state file as it was.
        std::ofstream out(tmp, std::ios::trunc);
        out << text;
        if (!out.flush())
            return false;
    }
    return std::rename(tmp.c_str(), stateFile_.c_str()) == 0;
}

ResultMap Store::discard(const std::string& sid)
{
    sessions_[sid].working = active_->clone();
    return successMap();
}

ResultMap Store::save()
{
    unsaved_ = false;
    return successMap();
}

// Goes through working(), so asking about a session without a copy creates one, which then
// compares equal.
bool Store::sessionChanged(const std::string& sid)
{
    return !sameTree(working(sid), *active_);
}

// Walks both trees by name. A subtree not yet present is cloned whole; otherwise only the names
// sent are touched and their siblings stay.
void Store::mergeMonitor(Node& into, const Node& sent)
{
    Node* existing = into.child(sent.name);
    if (!existing) {
        into.children.push_back(sent.clone());
        return;
    }
    // The monitor adds a station as one more key below "stations", which
    // looks like a value leaf: those keys add up instead of replacing.
    if (sent.leafOnlyChildren() && sent.name != "stations") {
        // A refresh replaces the value set; several values sent together stay.
        existing->children.clear();
        for (const NodePtr& c : sent.children)
            existing->children.push_back(c->clone());
        return;
    }
    for (const NodePtr& c : sent.children)
        mergeMonitor(*existing, *c);
}

ResultMap Store::setMonitor(const Node& sent)
{
    if (sent.name.empty())
        return failureMap("setMonitor: tree without a root name");
    mergeMonitor(*monitor_, sent);
    return successMap();
}

ResultMap Store::deleteMonitor(const Words& path)
{
    // Removing live state that is already gone is not an error: programs
    // clear their entries on stop whether or not they were written.
    if (path.empty())
        return failureMap("deleteMonitor: empty path");
    monitor_->remove(path);
    return successMap();
}

std::string Store::opCommand(const std::string& words)
{
    // Recorded before the lookup, so commands missing from the table are kept too; those answer
    // with an empty string.
    if (opCommandsRun_.size() == kJournalWindow)
        opCommandsRun_.pop_front();
    opCommandsRun_.push_back(words);
    auto it = opCommands_.find(words);
    return it == opCommands_.end() ? std::string() : it->second;
}

void Store::setValue(Node& tree, const Words& pathAndValue)
{
    if (pathAndValue.empty())
        return;
    if (pathAndValue.size() == 1) {
        tree.ensure(pathAndValue);
        return;
    }
    Node* leaf = tree.ensure(Words(pathAndValue.begin(), pathAndValue.end() - 1));
    // Clears whatever is below the node, subtrees included, whereas setPaths clears only plain
    // values.
    leaf->children.clear();
    leaf->addChild(pathAndValue.back());
}

void Store::addValue(Node& tree, const Words& pathAndValue)
{
    (void)tree.ensure(pathAndValue);
}

// An empty holder means the lock is free. Taking it again succeeds but is not counted, so one
// release frees it.
bool Store::take(std::string& holder, const std::string& sid)
{
    if (!holder.empty() && holder != sid)
        return false;
    holder = sid;
    return true;
}

bool Store::release(std::string& holder, const std::string& sid)
{
    if (holder.empty() || holder != sid)
        return false;
    holder.clear();
    return true;
}

} // namespace cfgd
