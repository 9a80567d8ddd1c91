// kyt-client: the management client service. Reads its settings, then runs
// the session state machine until a terminate request; reloads its settings
// on SIGHUP. Reports readiness, reloads and stopping to the service manager.
#include "Client.h"
#include "ClientGlobalVars.h"
#include "ConfigText.h"
#include "GlobalSettings.h"
#include "Logger.h"
#include "OstrelWrapper.h"
#include "OstrelWrapperException.h"
#include "ServiceNotify.h"
#include "Signals.h"

#include <exception>

namespace {

// The status subtree goes with the program. The daemon may be gone or the
// session broken by now: that must not turn a clean stop into a failed one.
void deleteServiceStatus()
{
    try {
        kyt::OstrelWrapper::getInstance()->optDelMonitor("service kyt");
    } catch (const std::exception& e) {
        kyt::Logger::log(7, std::string("could not delete service kyt: ") + e.what());
    }
}

int serve(int argc, char** argv)
{
    kyt::installSignalHandlers();
    kyt::ignoreBrokenPipe();
    kyt::GlobalSettings::init(argc, argv);
    kyt::ClientGlobalVars::init();
    // From here on the control signals arrive only inside the waits.
    kyt::blockControlSignals();

    bool sleepFirst = false;
    for (;;) {
        kyt::notifyReady();
        {
            kyt::Client client;
            client.run(sleepFirst);
        }
        if (kyt::isTerminateRequested())
            break;
        // After a restart asked for by the state machine the next run first
        // waits one poll interval; after a reload it starts at once.
        sleepFirst = !kyt::isReloadRequested();
        if (kyt::isReloadRequested()) {
            kyt::Logger::log(5, "reloading cfg file...");
            kyt::notifyReloading();
            (void)kyt::GlobalSettings::reinit();
            kyt::clearReloadRequest();
        }
    }

    kyt::Logger::log(5, "received SIGTERM/SIGINT, doing graceful shutdown...");
    deleteServiceStatus();
    kyt::notifyStopping();
    kyt::unblockControlSignals();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return serve(argc, argv);
    } catch (const kyt::OstrelWrapperException& e) {
        // The daemon's words may quote the configuration line it refused.
        kyt::logConfigLines(3, "", "throw, " + e.getFullMessage());
        if (!e.getDetails().empty())
            kyt::logConfigLines(3, "Ostrel mret: ", e.getDetails());
    } catch (const std::exception& e) {
        kyt::Logger::log(3, std::string("throw, ") + e.what());
    } catch (...) {
        kyt::Logger::log(3, "throw ...");
    }
    return -1;
}
