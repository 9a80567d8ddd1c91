// Replaces the global allocation functions of one test program so that its
// tests can see ownership without the sanitizers: how many objects are alive
// and whether one given object was freed. Include it from exactly one source
// of a program. Built on malloc/free so that the sanitizer build still
// checks every access.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

namespace counting_new {

// Allocations not yet freed, counted from program start.
inline std::atomic<long> live{0};
// One address to watch, and how often it was freed since it was set.
inline std::atomic<const void*> watched{nullptr};
inline std::atomic<int> watchedFrees{0};

inline void watch(const void* p)
{
    watchedFrees = 0;
    watched = p;
}

} // namespace counting_new

void* operator new(std::size_t n)
{
    if (void* p = std::malloc(n ? n : 1)) {
        ++counting_new::live;
        return p;
    }
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    if (!p)
        return;
    --counting_new::live;
    if (p == counting_new::watched)
        ++counting_new::watchedFrees;
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    operator delete(p);
}
