/*
 * Turns a type_info into a short log name: the ABI demangler gives the qualified name, and the
 * text up to its last colon is cut.
 */
#include "ClassName.h"

#include <cstdlib>
#include <cxxabi.h>
#include <memory>

namespace kyt {

std::string getClassName(const std::type_info& type)
{
    const char* mangled = type.name();
    // Some ABIs mark local types with a leading '*'.
    if (*mangled == '*')
        ++mangled;
    int status = 0;
    // The demangler allocates its result with malloc, so std::free must release it.
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    std::string name = (status == 0 && demangled) ? demangled.get() : mangled;
    const auto colon = name.rfind(':');
    if (colon != std::string::npos)
        name.erase(0, colon + 1);
    return name;
}

} // namespace kyt
