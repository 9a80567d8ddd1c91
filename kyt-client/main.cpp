// kyt-client entry. The state machine joins here later; for now the program
// reads and checks its settings and ends.
#include "GlobalSettings.h"
#include "Logger.h"

#include <exception>

int main(int argc, char** argv)
{
    try {
        kyt::GlobalSettings::init(argc, argv);
        return 0;
    } catch (const std::exception& e) {
        kyt::Logger::log(3, std::string("throw, ") + e.what());
    } catch (...) {
        kyt::Logger::log(3, "throw ...");
    }
    return -1;
}
