// kyt-client entry. The state machine joins here later; for now the program
// reads and checks its settings, sets up its process-wide record and ends.
#include "ClientGlobalVars.h"
#include "GlobalSettings.h"
#include "Logger.h"
#include "OstrelWrapperException.h"

#include <exception>

int main(int argc, char** argv)
{
    try {
        kyt::GlobalSettings::init(argc, argv);
        kyt::ClientGlobalVars::init();
        return 0;
    } catch (const kyt::OstrelWrapperException& e) {
        kyt::Logger::log(3, "throw, " + e.getFullMessage());
        if (!e.getDetails().empty())
            kyt::Logger::logLines(3, "Ostrel mret: ", e.getDetails());
    } catch (const std::exception& e) {
        kyt::Logger::log(3, std::string("throw, ") + e.what());
    } catch (...) {
        kyt::Logger::log(3, "throw ...");
    }
    return -1;
}
