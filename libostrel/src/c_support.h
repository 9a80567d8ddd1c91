// Helpers shared by the plain-function interface's sources: the exception
// boundary, path format expansion and the record conversions.
#ifndef OSTREL_C_SUPPORT_H
#define OSTREL_C_SUPPORT_H

#include <cstdarg>
#include <map>
#include <new>
#include <string>

#include "ostrel.h"

namespace ostrel {
namespace c {

// Runs body; no exception leaves: out of memory -> -2, anything else -> -1.
template <class F> int guard(F&& body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return OSTREL_NO_MEMORY;
    } catch (...) {
        return OSTREL_FAILURE;
    }
}

// Expands fmt into out: 0, -1 for a null format, -2 when it cannot be
// expanded.
int expand(std::string& out, const char* fmt, va_list ap) noexcept;

// Wraps node in *out (reusing a record left there): 0, -1 null node, -2.
int fillCnode(cnode** out, TreeNode* node) noexcept;

// Converts an answer map into a new cmap in *out (freeing the one left
// there only once the new one is complete): 0 or -2.  A null out is
// accepted and receives nothing.
int toCmap(cmap** out, const std::map<std::string, std::string>& answer) noexcept;

// Value getters on a node and a relative path (also behind the session's
// value getters).
int leafString(TreeNode* base, const std::string& path, char* buf, int len);
int leafInt(TreeNode* base, const std::string& path, int* out);
int leafInt64(TreeNode* base, const std::string& path, int64_t* out);

} // namespace c
} // namespace ostrel

#endif
