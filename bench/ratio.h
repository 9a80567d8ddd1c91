// Benchmarks read against a reference measured in the same run: absolute
// times on a shared machine vary, the ratio to a plain way of doing the same
// work much less.
#ifndef BENCH_RATIO_H
#define BENCH_RATIO_H

#include <cstdint>
#include <string>

namespace bench {

// Benchmark subject is read against benchmark reference (CPU time per
// iteration); target is the largest acceptable ratio, 0 for none.
void compare(const std::string& what, const std::string& subject, const std::string& reference,
             double target);

// Benchmark subject reports its own ratio in the user counter named counter
// (for figures that are not times, such as memory against a size).
void compareCounter(const std::string& what, const std::string& subject, const std::string& counter,
                    const std::string& reference, double target);

// User-space instructions of the calling thread where the machine has
// hardware counters; otherwise none (the CPU time stands alone then).
class Instructions {
public:
    Instructions();
    ~Instructions();
    Instructions(const Instructions&) = delete;
    Instructions& operator=(const Instructions&) = delete;
    bool available() const { return fd_ >= 0; }
    uint64_t read() const;

private:
    int fd_ = -1;
};

} // namespace bench

#endif
