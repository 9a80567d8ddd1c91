// What kyt-client keeps across restarts of its state machine: flags, the
// pending task id, interface byte counters and the session statistics. One
// record for the life of the process.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kyt {

// Counters published under "service kyt" "stats".
struct ClientStatistics {
    uint32_t loadConfTotal = 0;
    uint32_t loadConfFail = 0;
    uint32_t purgeSecTotal = 0;
    uint32_t purgeSecFail = 0;
    uint32_t confirmTotal = 0;
    uint32_t confirmFail = 0;
    uint32_t reqsErrors = 0;
    uint32_t authErrors = 0;
    uint32_t regErrors = 0;
    time_t lastErrorTime = 0;
    std::string lastError;
};

class ClientGlobalVars {
public:
    // (rx bytes, tx bytes) of one monitored interface, as wide as the
    // tree's counters: a 32-bit counter that wrapped and a 64-bit one that
    // was reset can then be told apart.
    using CounterPair = std::pair<uint64_t, uint64_t>;

    virtual ~ClientGlobalVars();

    // A new record; replaces any earlier one.
    static void init();
    static ClientGlobalVars& getInstance();

    static bool getWaitConfirm();
    static void setWaitConfirm(bool value);
    static bool getConfigPendingConfirm();
    static void setConfigPendingConfirm(bool value);
    static bool getRestartStateMachine();
    static void setRestartStateMachine(bool value);
    static bool getSendRebootAlert();
    static void setSendRebootAlert(bool value);
    static std::string getPendingTaskId();
    static void setPendingTaskId(const std::string& id);
    // The time of the start sample (replaceInterfaceCounters): where the
    // span of every position begins that no event report has sampled since.
    static time_t getCounterTime();
    static void setCounterTime(time_t t);
    // The time of a position's last sample: its own, since an interface
    // missing from one report keeps its older sample; the start sample's
    // time for a position not sampled since.
    static time_t getInterfaceCounterTime(int index);
    // A negative position is ignored.
    static void setInterfaceCounterTime(int index, time_t t);

    // The pair at a position of the "interface" monitor list; (0, 0) for a
    // position outside the sampled set.
    static CounterPair getInterfaceCounters(int index);
    // Stores a pair; a position beyond the set grows it, a negative one is
    // ignored.
    static void setInterfaceCounters(uint64_t tx, uint64_t rx, int index);
    // Replaces the whole sampled set (each new state machine samples anew,
    // so a changed interface list still finds its positions); the positions'
    // own times go with it.
    static void replaceInterfaceCounters(std::vector<CounterPair> counters);
    static std::size_t getInterfaceCounterCount();

    static ClientStatistics& getStatistics();

private:
    ClientGlobalVars();

    bool waitConfirm_ = false;
    bool configPendingConfirm_ = false;
    bool restartStateMachine_ = false;
    bool sendRebootAlert_ = true;
    std::string pendingTaskId_;
    time_t counterTime_;
    std::vector<CounterPair> interfaceCounters_;
    std::vector<time_t> interfaceTimes_;
    ClientStatistics statistics_;
};

} // namespace kyt
