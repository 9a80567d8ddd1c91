/*
 * Builds a path segment byte by byte, copying unreserved characters and percent-encoding the
 * others.
 */
#include "PathSegment.h"

#include <cstdio>

namespace kyt {

std::string pathSegment(std::string_view id)
{
    std::string out;
    out.reserve(id.size());
    for (const char c : id) {
        const auto b = static_cast<unsigned char>(c);
        const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')
                                || b == '-' || b == '_' || b == '~';
        // A dot only where it cannot make "." or "..".
        if (unreserved || (b == '.' && id != "." && id != "..")) {
            out += c;
        } else {
            // Room for "%", two hex digits and the terminator: a "/" becomes %2F, and the id ".."
            // becomes %2E%2E.
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", b);
            out += buf;
        }
    }
    return out;
}

} // namespace kyt
