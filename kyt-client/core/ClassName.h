// Short class names for log lines.
#pragma once

#include <string>
#include <typeinfo>

namespace kyt {

// The demangled type name without its namespaces (kyt::RestAPI_GetTime gives
// RestAPI_GetTime).
std::string getClassName(const std::type_info& type);

} // namespace kyt
