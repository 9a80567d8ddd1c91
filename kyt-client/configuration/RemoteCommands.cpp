// The remote commands of the task handler, their name tables, and the device
// actions they start: factory reset and firmware installation through the
// platform's scripts, and the download and loading of the
// application-detection dictionary. (The reboot lives with the handler: the
// configuration load needs it too.)
//
// Platform scripts run from an argument vector (no shell), so a URL from the
// server reaches the image script as one unchanged argument. URLs are still
// checked first: only http and https, nothing a script could take for an
// option, no blanks or control characters.
#include "TaskHandler.h"

#include "ClientGlobalVars.h"
#include "Curl.h"
#include "GlobalSettings.h"
#include "Helpers.h"
#include "Logger.h"
#include "OstrelWrapper.h"
#include "OstrelWrapperException.h"
#include "SystemCommand.h"

#include <cctype>
#include <cstring>
#include <stdexcept>
#include <strings.h>
#include <vector>

namespace kyt {

const RemoteCommandTable remoteCommands = {
    {"RESTART", &TaskHandler::restart},
    {"DEBUG_MODE", &TaskHandler::debugMode},
    {"PURGE_SECURITY", &TaskHandler::purgeSecurity},
    {"CONFIRM_CONFIG", &TaskHandler::confirmConfig},
    {"DISCARD_CONFIG", &TaskHandler::discardConfig},
    {"FACTORY_RESET", &TaskHandler::factoryResetCommand},
};

const RemoteCommandTable remoteCommandsEx = {
    {"SETUP_AGENT", &TaskHandler::setupAgent},
    {"LOAD_FIRMWARE", &TaskHandler::loadFirmware},
    {"LOAD_FILE", &TaskHandler::loadFile},
    {"CONFIRM_CONFIG", &TaskHandler::notImplemented},
};

namespace {

const char* const dictionaryNotConfigured = "Application dictionary not configured";
const char* const loadDictionaryCommand = "system app-detect load-dictionary";
const char* const dictionaryNotLoaded = "Impossible to load dictionary";

// "http://" or "https://" (the scheme in any letter case) and more, with no
// blank or control character anywhere. The scheme rule also keeps out
// anything starting with "-" that a script could read as an option.
bool fetchableUrl(const std::string& url)
{
    bool schemeOk = false;
    for (const char* scheme : {"https://", "http://"}) {
        const std::size_t n = std::strlen(scheme);
        if (url.size() > n && ::strncasecmp(url.c_str(), scheme, n) == 0)
            schemeOk = true;
    }
    if (!schemeOk)
        return false;
    for (const char c : url)
        if (static_cast<unsigned char>(c) <= ' ' || c == '\x7f')
            return false;
    return true;
}

// Longer URLs are refused: far beyond any real download address, and one
// over 128 KiB cannot even be passed to the image script.
const std::size_t maxUrlLength = 8 * 1024;

// The task's URL trimmed, or "" (after a level-3 line) when the device must
// not fetch it.
std::string taskUrl(const std::string& raw, const char* command, const char* what)
{
    const std::string url = trimSpace(raw);
    if (url.size() > maxUrlLength) {
        Logger::log(3, std::string("TaskHandler refused the URL of ") + command + ": longer than "
                           + std::to_string(maxUrlLength) + " bytes");
        return std::string();
    }
    Logger::log(5, std::string("TaskHandler downloading ") + what + " from " + urlForLog(url));
    if (fetchableUrl(url))
        return url;
    Logger::log(3, std::string("TaskHandler refused the URL of ") + command + ": \"" + urlForLog(url) + "\"");
    return std::string();
}

// A dictionary name is stored as a file directly in /config.
bool plainFileName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// True when the command exited with status 0; a failure, or a command that
// cannot be started, is logged with the reason.
bool runPlatformCommand(SystemCommand& command)
{
    command.setLogOutput(true);
    try {
        if (command.execute())
            return true;
    } catch (const std::runtime_error& e) {
        // The command line carries the server's parameters.
        Logger::log(3, "TaskHandler: " + outsideForLog(command.getCommand()) + " not started: "
                           + escapeControl(e.what()));
        return false;
    }
    Logger::log(3, "TaskHandler: " + outsideForLog(command.getCommand()) + " failed ("
                       + escapeControl(command.getStatusText()) + ")");
    return false;
}

// The image script's options for the transport settings: the local binding
// (the settings never give both), then the mark.
std::vector<std::string> firmwareCommand(const std::string& url)
{
    std::vector<std::string> argv = {"sudo", TaskHandler::imageScript, "add-image", "--noshowprogress"};
    const std::string interface = GlobalSettings::getBindToLocalInterface();
    if (!interface.empty())
        argv.insert(argv.end(), {"--local-interface", interface});
    const std::string address = GlobalSettings::getBindToLocalAddress();
    if (!address.empty())
        argv.insert(argv.end(), {"--local-address", address});
    if (GlobalSettings::getMark() > 0)
        argv.insert(argv.end(), {"--mark", std::to_string(GlobalSettings::getMark())});
    else if (GlobalSettings::getVrfMark() > 0)
        argv.insert(argv.end(), {"--vrf-mark", std::to_string(GlobalSettings::getVrfMark())});
    argv.push_back(url);
    return argv;
}

} // namespace

bool TaskHandler::restart()
{
    if (!sendReceived())
        return false;
    const bool ok = sendOk();
    if (ok)
        reboot(RestartReason::REMOTE_CMD_RESTART);
    return ok;
}

bool TaskHandler::factoryResetCommand()
{
    if (!sendReceived())
        return false;
    const bool ok = sendOk();
    if (ok)
        factoryReset();
    return ok;
}

bool TaskHandler::debugMode()
{
    Logger::log(4, "TASK EXECUTION NOT YET IMPLEMENTED!");
    return true;
}

bool TaskHandler::purgeSecurity()
{
    if (!sendReceived()) {
        ClientGlobalVars::getStatistics().purgeSecFail += 1;
        return false;
    }
    ClientGlobalVars::getStatistics().purgeSecTotal += 1;
    try {
        GlobalSettings::getClientCredentials().purge();
    } catch (const std::runtime_error& e) {
        ClientGlobalVars::getStatistics().purgeSecFail += 1;
        Logger::log(4, e.what());
        (void)sendError(e.what());
        return false;
    }
    // Without credentials the state machine leaves CONNECTED and fetches
    // new ones, whatever became of the notice.
    (void)sendOk();
    return false;
}

bool TaskHandler::confirmConfig()
{
    const bool ok = sendReceived() && sendOk();
    if (ok)
        ClientGlobalVars::getStatistics().confirmTotal += 1;
    else
        ClientGlobalVars::getStatistics().confirmFail += 1;
    return ok;
}

bool TaskHandler::notImplemented()
{
    if (!sendReceived())
        return false;
    return sendError("TASK NOT IMPLEMENTED!");
}

bool TaskHandler::discardConfig()
{
    return notImplemented();
}

bool TaskHandler::setupAgent()
{
    return notImplemented();
}

bool TaskHandler::loadFirmware()
{
    if (!sendReceived())
        return false;
    const std::string url = taskUrl(tasks_.getFirmwareUrl(), "LOAD_FIRMWARE", "firmware");
    if (url.empty())
        return sendError("Impossible to download firmware " + urlForLog(trimSpace(tasks_.getFirmwareUrl())));

    const std::vector<std::string> argv = firmwareCommand(url);
    SystemCommand image(argv, true);
    image.showArgumentAs(argv.size() - 1, urlForLog(url));
    const bool imageOk = runPlatformCommand(image);
    std::string errorText = image.getCommand() + "\n" + image.getOutput() + "\n";
    if (!imageOk)
        return sendError(errorText);
    if (GlobalSettings::getRole() == "router") {
        SystemCommand install({"sudo", installScript, "-d", "all", "-f"}, true);
        const bool installOk = runPlatformCommand(install);
        errorText += install.getCommand() + "\n" + install.getOutput() + "\n";
        if (!installOk)
            return sendError(errorText);
    }
    const bool ok = sendOk();
    if (ok)
        reboot(RestartReason::LOAD_FIRMWARE_RESTART);
    return ok;
}

std::string TaskHandler::getDictionaryPath()
{
    std::string name;
    try {
        name = OstrelWrapper::getInstance()->getCfgVal("system conntrack app-detect dictionary");
    } catch (const OstrelWrapperException&) {
        Logger::log(3, dictionaryNotConfigured);
        return std::string();
    }
    if (!plainFileName(name)) {
        Logger::log(3, escapeControl("Application dictionary name \"" + name + "\" is not a plain file name"));
        return std::string();
    }
    return dictionaryDir + name;
}

bool TaskHandler::loadFile()
{
    if (!sendReceived())
        return false;
    const std::string url = taskUrl(tasks_.getFileUrl(), "LOAD_FILE", "file");
    const std::string path = getDictionaryPath();
    if (path.empty()) {
        (void)sendError(dictionaryNotConfigured);
        return false;
    }
    if (url.empty() || !Curl::downloadFile(url, path, maxDictionarySize)) {
        (void)sendError("Impossible to download file " + urlForLog(trimSpace(tasks_.getFileUrl())));
        return false;
    }
    // Loaded before the server hears the outcome: a dictionary the device
    // could not load is no success.
    try {
        std::string output;
        OstrelWrapper::getInstance()->execOpCommand({loadDictionaryCommand}, output);
    } catch (const OstrelWrapperException&) {
        Logger::log(3, dictionaryNotLoaded);
        (void)sendError(dictionaryNotLoaded);
        return false;
    }
    return sendOk();
}

void TaskHandler::factoryReset()
{
    Logger::log(1, "Taskhandler: triggering factory reset ...");
    try {
        SystemCommand command({"sudo", factoryResetScript, "yes"}, true);
        (void)runPlatformCommand(command);
    } catch (const std::exception& e) {
        Logger::log(0, std::string("Taskhandler: triggering factory reset threw exception (") + e.what()
                           + "), ignoring it");
    }
}

} // namespace kyt
