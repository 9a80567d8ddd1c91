// The table library's row engine at 10,000 rows: lookup by number,
// iteration, insert and delete, each against the same on a std::map.
#include <map>

#include <benchmark/benchmark.h>

#include "mibdrv.h"
#include "ratio.h"

namespace {

constexpr int table = 150; // a table the dictionary leaves to its users
constexpr int rowLength = 32;
constexpr int rows = 10000;

// What the reference keeps per row: its bytes and a reference count.
struct Row {
    unsigned char data[rowLength];
    int refs;
};

// Starts from an emptied library, so rows left by an earlier benchmark cannot change the size
// measured. Each insert hands back a row pointer, which is released at once.
void fillTable()
{
    mib_reset_all();
    for (int i = 0; i < rows; ++i) {
        void* row = nullptr;
        mib_insert(table, nullptr, &row, rowLength);
        mib_release(row, 0);
    }
}

std::map<int, Row> fillMap()
{
    std::map<int, Row> m;
    for (int i = 0; i < rows; ++i)
        m.emplace(i, Row{});
    return m;
}

// Takes and gives back a reference, as a caller of mib_get does.
void getMib(benchmark::State& state)
{
    fillTable();
    int n = 0;
    for (auto _ : state) {
        void* row = nullptr;
        mib_get(table, n, 0, &row, nullptr);
        mib_release(row, 0);
        // 7919 shares no factor with 10,000, so the walk visits every number once before
        // repeating, in scattered order: 0, 7919, 5838, 3757. Both lookups use the same step and
        // so touch the same rows.
        n = (n + 7919) % rows;
    }
    mib_reset_all();
}

void getMap(benchmark::State& state)
{
    std::map<int, Row> m = fillMap();
    int n = 0;
    for (auto _ : state) {
        // The iterator needs no check: fillMap stores the keys 0 to 9999 and the modulo keeps n
        // among them.
        Row& row = m.find(n)->second;
        ++row.refs;
        // Without this the compiler could drop the paired increment and decrement, and the lookup
        // with them.
        benchmark::DoNotOptimize(row.data);
        --row.refs;
        n = (n + 7919) % rows;
    }
}

void getnextMib(benchmark::State& state)
{
    fillTable();
    for (auto _ : state) {
        // The pointer carries the position from call to call, so each iteration sets it back to
        // null to begin a new walk.
        void* row = nullptr;
        int count = 0;
        while (mib_getnext(table, nullptr, 0, &row, nullptr, 0) == 0)
            ++count;
        benchmark::DoNotOptimize(count);
    }
    // One iteration is a whole walk, so the item rate counts rows. The cast comes first to keep
    // the product in 64 bits.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * rows);
    mib_reset_all();
}

void getnextMap(benchmark::State& state)
{
    std::map<int, Row> m = fillMap();
    for (auto _ : state) {
        int count = 0;
        for (auto& entry : m) {
            ++entry.second.refs;
            benchmark::DoNotOptimize(entry.second.data);
            --entry.second.refs;
            ++count;
        }
        benchmark::DoNotOptimize(count);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * rows);
}

// One row in and out of a full table.
void insertDeleteMib(benchmark::State& state)
{
    fillTable();
    for (auto _ : state) {
        void* row = nullptr;
        mib_insert(table, nullptr, &row, rowLength);
        // The pointer from the insert is still held during the delete and is released last.
        mib_delete(row);
        mib_release(row, 0);
    }
    mib_reset_all();
}

void insertDeleteMap(benchmark::State& state)
{
    std::map<int, Row> m = fillMap();
    // Starts past the filled keys, so emplace really inserts; the erase then brings the map back
    // to 10,000 rows.
    int next = rows;
    for (auto _ : state) {
        auto at = m.emplace(next++, Row{}).first;
        m.erase(at);
    }
}

// The constructor of the static object below registers everything before main runs. The names
// given to compare must match the registered ones exactly.
struct Registration {
    Registration()
    {
        benchmark::RegisterBenchmark("table_get/map", getMap);
        benchmark::RegisterBenchmark("table_get/mib", getMib);
        benchmark::RegisterBenchmark("table_getnext/map", getnextMap)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("table_getnext/mib", getnextMib)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("table_insert_delete/map", insertDeleteMap);
        benchmark::RegisterBenchmark("table_insert_delete/mib", insertDeleteMib);
        bench::compare("mib_get at 10,000 rows", "table_get/mib", "table_get/map", 1.0);
        bench::compare("mib_getnext over 10,000 rows", "table_getnext/mib", "table_getnext/map", 2.0);
        bench::compare("mib_insert + mib_delete at 10,000 rows", "table_insert_delete/mib",
                       "table_insert_delete/map", 0);
    }
} registration;

} // namespace
