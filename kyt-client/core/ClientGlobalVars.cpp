/*
 * Holds one process-wide record behind static accessors, so a new state machine finds the flags,
 * statistics and samples of the previous one. init() must run before any accessor, since each goes
 * through getInstance(), which throws without a record. Byte counters and their sample times sit
 * in two vectors indexed by monitor position. These grow independently, and a position without its
 * own time falls back to the common counter time.
 */
#include "ClientGlobalVars.h"

#include <stdexcept>

namespace kyt {

namespace {
std::unique_ptr<ClientGlobalVars> instance;
}

ClientGlobalVars::ClientGlobalVars() : counterTime_(std::time(nullptr)) {}

ClientGlobalVars::~ClientGlobalVars() = default;

void ClientGlobalVars::init()
{
    // A second call resets everything to defaults and destroys the old record, so references
    // obtained earlier from getInstance() or getStatistics() become invalid.
    instance.reset(new ClientGlobalVars());
}

ClientGlobalVars& ClientGlobalVars::getInstance()
{
    if (!instance)
        throw std::runtime_error("ClientGlobalVars::getInstance(): you need to call ClientGlobalVars::init() first!");
    return *instance;
}

bool ClientGlobalVars::getWaitConfirm() { return getInstance().waitConfirm_; }
void ClientGlobalVars::setWaitConfirm(bool value) { getInstance().waitConfirm_ = value; }
bool ClientGlobalVars::getConfigPendingConfirm() { return getInstance().configPendingConfirm_; }
void ClientGlobalVars::setConfigPendingConfirm(bool value) { getInstance().configPendingConfirm_ = value; }
bool ClientGlobalVars::getRestartStateMachine() { return getInstance().restartStateMachine_; }
void ClientGlobalVars::setRestartStateMachine(bool value) { getInstance().restartStateMachine_ = value; }
bool ClientGlobalVars::getSendRebootAlert() { return getInstance().sendRebootAlert_; }
void ClientGlobalVars::setSendRebootAlert(bool value) { getInstance().sendRebootAlert_ = value; }
std::string ClientGlobalVars::getPendingTaskId() { return getInstance().pendingTaskId_; }
void ClientGlobalVars::setPendingTaskId(const std::string& id) { getInstance().pendingTaskId_ = id; }
time_t ClientGlobalVars::getCounterTime() { return getInstance().counterTime_; }
void ClientGlobalVars::setCounterTime(time_t t) { getInstance().counterTime_ = t; }
// The reference is writable, so callers count directly in the shared record.
ClientStatistics& ClientGlobalVars::getStatistics() { return getInstance().statistics_; }

ClientGlobalVars::CounterPair ClientGlobalVars::getInterfaceCounters(int index)
{
    const auto& counters = getInstance().interfaceCounters_;
    if (index < 0 || static_cast<std::size_t>(index) >= counters.size())
        return {0, 0};
    return counters[static_cast<std::size_t>(index)];
}

void ClientGlobalVars::setInterfaceCounters(uint64_t tx, uint64_t rx, int index)
{
    auto& counters = getInstance().interfaceCounters_;
    if (index < 0)
        return;
    // Growing from 2 entries for index 4 gives 5 entries, with positions 2 and 3 holding (0, 0).
    if (static_cast<std::size_t>(index) >= counters.size())
        counters.resize(static_cast<std::size_t>(index) + 1, {0, 0});
    // The parameters come as tx, rx but the pair is stored as rx, tx: a call with (5, 9, 0) stores
    // {9, 5} at position 0.
    counters[static_cast<std::size_t>(index)] = {rx, tx};
}

void ClientGlobalVars::replaceInterfaceCounters(std::vector<CounterPair> counters)
{
    getInstance().interfaceCounters_ = std::move(counters);
    // Old times would otherwise be paired with new samples. Once cleared, every position uses
    // counterTime_, which the caller has to set for the new sample.
    getInstance().interfaceTimes_.clear();
}

time_t ClientGlobalVars::getInterfaceCounterTime(int index)
{
    const ClientGlobalVars& self = getInstance();
    if (index < 0 || static_cast<std::size_t>(index) >= self.interfaceTimes_.size())
        return self.counterTime_;
    return self.interfaceTimes_[static_cast<std::size_t>(index)];
}

void ClientGlobalVars::setInterfaceCounterTime(int index, time_t t)
{
    ClientGlobalVars& self = getInstance();
    if (index < 0)
        return;
    // Positions in between were last sampled at the start.
    if (static_cast<std::size_t>(index) >= self.interfaceTimes_.size())
        self.interfaceTimes_.resize(static_cast<std::size_t>(index) + 1, self.counterTime_);
    // Positions filled in by the resize keep the counterTime_ of that moment and do not follow a
    // later setCounterTime(), unless the times are cleared first.
    self.interfaceTimes_[static_cast<std::size_t>(index)] = t;
}

std::size_t ClientGlobalVars::getInterfaceCounterCount()
{
    return getInstance().interfaceCounters_.size();
}

} // namespace kyt
