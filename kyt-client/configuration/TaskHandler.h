// Polls the server for one task and executes it: a configuration load, or a
// remote command looked up by name in remoteCommands (REMOTE_COMMAND) or
// remoteCommandsEx (REMOTE_COMMAND_EX) and run by one of the command
// operations below. The state machine builds one handler per poll: in UPDATE
// in clean-up mode (a task left pending by an earlier session is cancelled,
// not executed), in CONNECTED in normal mode. It also builds one for the
// decision after the back-off while a committed configuration is pending
// (handleConnectionLost).
//
// Server exchanges that fail are false results. A configuration is
// committed only after the server accepted the OK result for it. Daemon
// failures during a load are reported to the server with an ERROR result;
// for failure counts above 2 the device reboots (rollback) when the handler
// is destroyed.
#pragma once

#include "RestAPI_GetTasks.h"
#include "RestartReason.h"

#include <cstddef>
#include <map>
#include <string>

namespace kyt {

class TaskHandler {
public:
    // The marker a rollback in the router role leaves for the next start-up
    // synchronisation.
    static constexpr const char* rollbackMarker = "/config/.rollback";
    // The platform's scripts, run through sudo.
    static constexpr const char* rebootScript = "/opt/tolmar/bin/sudo-users/tolmar-reboot.pl";
    static constexpr const char* factoryResetScript = "/opt/tolmar/sbin/zemo-factory-reset";
    static constexpr const char* imageScript = "/opt/tolmar/sbin/arix-file-operation.py";
    static constexpr const char* installScript = "/opt/tolmar/sbin/arixinstall.py";
    // Where the application-detection dictionary is stored (+ its name in
    // the configuration), and the most a download of it may bring: a server
    // must not be able to fill /config.
    static constexpr const char* dictionaryDir = "/config/";
    static constexpr std::size_t maxDictionarySize = 32 * 1024 * 1024;

    explicit TaskHandler(bool cleanupMode);
    // Reboots with ROLLBACK_RESTART when a load failed in a way that needs
    // it; never throws.
    virtual ~TaskHandler();
    TaskHandler(const TaskHandler&) = delete;
    TaskHandler& operator=(const TaskHandler&) = delete;

    // Polls and executes one task; true when the poll and the task
    // succeeded (or there was none). Called once per object.
    bool run();
    // The LOAD_CONFIGURATION task of the last poll.
    bool loadConfiguration();
    // The server stayed away after a commit: with rollback, reboot with
    // ROLLBACK_RESTART (the router role first leaves the rollback marker);
    // without, save the committed configuration.
    void handleConnectionLost(bool rollback);
    // Runs the platform's reboot script with the reason; failures (the
    // script cannot start, or ends in failure: level 3) are logged, never
    // thrown.
    void reboot(RestartReason reason);
    // Runs the platform's factory reset; failures are logged, never thrown.
    void factoryReset();
    // "/config/" + the configured dictionary name; "" (after a level-3
    // line) when none is configured or the name is not a plain file name.
    std::string getDictionaryPath();

    // Remote commands (the tables' operations). Each returns false when a
    // notice failed or the command failed in a way the turn must not hide;
    // failures after the RECEIVED notice are told to the server as ERROR.
    bool restart();
    bool debugMode();
    bool purgeSecurity();  // always false: the client must fetch new credentials
    bool confirmConfig();
    bool discardConfig();
    bool factoryResetCommand();
    bool setupAgent();
    bool loadFirmware();
    bool loadFile();       // OK or ERROR only once the dictionary is loaded
    bool notImplemented();

    // Progress notices of the current task (info: the command name).
    bool sendReceived();
    bool sendOk();
    bool sendError(const std::string& text);

private:
    // A REMOTE_COMMAND or REMOTE_COMMAND_EX task outside clean-up mode.
    bool runRemoteCommand(TaskType type);
    // Tells the server that the current task (commandName_) is not
    // something this client can do.
    bool sendNotSupported();
    bool sendStatus(int state, unsigned percentage, const std::string& extraInfo);
    bool sendResult(int status, const std::string& message);
    bool cancelRemoteCommand(TaskType type);
    void reportLoadFailure(const std::string& text);

    RestAPI_GetTasks tasks_;
    std::string param_;
    std::string param1_;
    std::string commandName_;
    bool rebootOnDestruction_ = false;
    bool cleanupMode_;
};

using RemoteCommand = bool (TaskHandler::*)();
using RemoteCommandTable = std::map<std::string, RemoteCommand>;
// Command name to operation; a name in neither is answered NOT_SUPPORTED.
extern const RemoteCommandTable remoteCommands;
extern const RemoteCommandTable remoteCommandsEx;

} // namespace kyt
