// Server-given ids (configuration and task ids) become one segment of a
// request path.
#pragma once

#include <string>
#include <string_view>

namespace kyt {

// id with every byte outside the unreserved set of URIs (letters, digits,
// "-", ".", "_", "~") written as %XX, so "/", "?", "#", ".." or a line feed
// in an id cannot reach another resource or break the request line.
std::string pathSegment(std::string_view id);

} // namespace kyt
