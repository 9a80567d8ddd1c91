// The benchmark programs' main: runs the benchmarks, then prints each ratio
// against its reference and target.
#include "ratio.h"

#include <cstdio>
#include <map>
#include <vector>

#include <linux/perf_event.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

namespace bench {

namespace {

struct Comparison {
    std::string what;
    std::string subject;
    std::string reference; // a benchmark name, or the counter's reference text
    std::string counter;   // empty: a time ratio
    double target;
};

std::vector<Comparison>& comparisons()
{
    static std::vector<Comparison> all;
    return all;
}

// The console output as usual, with every run kept for the ratios.
class Reporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, so that a saved run reads cleanly.
    Reporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                runs_[run.benchmark_name()] = run;
        ConsoleReporter::ReportRuns(runs);
    }

    // Prints the ratios; the number of targets missed.
    int printRatios() const
    {
        int missed = 0;
        std::printf("\n%-44s %9s %8s  %s\n", "figure", "ratio", "target", "reference");
        for (const Comparison& c : comparisons()) {
            auto subject = find(c.subject);
            if (subject == runs_.end())
                continue; // filtered out
            double ratio;
            if (c.counter.empty()) {
                auto reference = find(c.reference);
                if (reference == runs_.end())
                    continue;
                ratio = subject->second.GetAdjustedCPUTime() / reference->second.GetAdjustedCPUTime();
            } else {
                auto counter = subject->second.counters.find(c.counter);
                if (counter == subject->second.counters.end())
                    continue;
                ratio = counter->second;
            }
            if (c.target <= 0) {
                std::printf("%-44s %8.2fx %8s  %s\n", c.what.c_str(), ratio, "-", c.reference.c_str());
                continue;
            }
            const bool met = ratio <= c.target;
            missed += met ? 0 : 1;
            std::printf("%-44s %8.2fx %7.2fx  %s%s\n", c.what.c_str(), ratio, c.target,
                        c.reference.c_str(), met ? "" : "   (target missed)");
        }
        return missed;
    }

private:
    // A run by its name, which may carry suffixes such as "/iterations:5".
    std::map<std::string, Run>::const_iterator find(const std::string& name) const
    {
        auto at = runs_.lower_bound(name);
        if (at != runs_.end() && (at->first == name || at->first.rfind(name + "/", 0) == 0))
            return at;
        return runs_.end();
    }

    std::map<std::string, Run> runs_;
};

} // namespace

Instructions::Instructions()
{
    perf_event_attr attr;
    memset(&attr, 0, sizeof attr);
    attr.type = PERF_TYPE_HARDWARE;
    attr.size = sizeof attr;
    attr.config = PERF_COUNT_HW_INSTRUCTIONS;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    fd_ = (int)syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0);
}

Instructions::~Instructions()
{
    if (fd_ >= 0)
        close(fd_);
}

uint64_t Instructions::read() const
{
    uint64_t count = 0;
    if (fd_ >= 0 && ::read(fd_, &count, sizeof count) != (ssize_t)sizeof count)
        count = 0;
    return count;
}

void compare(const std::string& what, const std::string& subject, const std::string& reference,
             double target)
{
    comparisons().push_back(Comparison{what, subject, reference, "", target});
}

void compareCounter(const std::string& what, const std::string& subject, const std::string& counter,
                    const std::string& reference, double target)
{
    comparisons().push_back(Comparison{what, subject, reference, counter, target});
}

} // namespace bench

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    bench::Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const int missed = reporter.printRatios();
    if (missed)
        std::printf("%d target%s missed on this machine\n", missed, missed == 1 ? "" : "s");
    benchmark::Shutdown();
    // A missed target is reported, not a failure: the figures depend on the
    // machine they run on.
    return 0;
}
