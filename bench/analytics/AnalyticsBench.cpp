// The analytics window's refresh, which runs on every traffic tick whether the window shows or
// not, and the two exports, for a store holding 2,000 applications and a year of daily history.

#include <benchmark/benchmark.h>

#include <string>

#include "main/core/QuorvelStore.h"
#include "main/shell/analytics/AnalyticsContent.h"
#include "main/shell/analytics/UsageExport.h"
#include "tests/main/shell/support/StoreOnQueue.h"
#include "tests/support/VirtualTime.h"

namespace {

using namespace quorvel;

// Times three read-only passes over one synthetic store. Each benchmark builds its own BusyStore
// before its loop, so filling the store stays out of the measured time. The loops then reread the
// same unchanged data, and DoNotOptimize keeps the otherwise unused results from being optimised
// away.
constexpr int kApplications = 2000;

class BusyStore {
public:
    BusyStore() {
        QuorvelStore& store = state_.store;
        // Quotes and a comma in each name exercise the exports' escaping. Every fiftieth entry is
        // hidden, 40 in all; entry 300 gets 20,000 session bytes, 60,000 for the day and 0 for the
        // month.
        for (int i = 0; i < kApplications; ++i) {
            AppEntry e;
            e.id = "/usr/lib/app-" + std::to_string(i) + "/bin/app";
            e.name = "App \"" + std::to_string(i) + "\", beta";
            e.path = e.id;
            e.isHidden = i % 50 == 0;
            e.sessionBytes = (i % 40) * 1000;
            e.dayBytes = e.sessionBytes * 3;
            e.monthBytes = static_cast<std::int64_t>(i % 300) * 1'000'000;
            store.apps.emplace(e.id, e);
        }
        // Both ends count: 366 offsets, with values from 999,635 up to 1,000,000 for today.
        for (int offset = -365; offset <= 0; ++offset) store.dailyHistory[store.dayKeyFromToday(offset)] = 1'000'000 + offset;
    }

    const QuorvelStore& store() const { return state_.store; }
    Date now() const { return time_.now(); }

private:
    // Must stay declared before state_, whose initialiser takes both queues from it.
    test::VirtualTime time_;
    test::StoreOnQueue state_{time_.makeQueue(), time_.makeQueue()};
};

void BM_AnalyticsRefresh(benchmark::State& state) {
    const BusyStore busy;
    for (auto _ : state) benchmark::DoNotOptimize(shell::AnalyticsContent::of(busy.store()));
}
BENCHMARK(BM_AnalyticsRefresh)->Unit(benchmark::kMicrosecond);

void BM_ExportCsv(benchmark::State& state) {
    const BusyStore busy;
    for (auto _ : state) benchmark::DoNotOptimize(shell::UsageExport::csv(busy.store()));
}
BENCHMARK(BM_ExportCsv)->Unit(benchmark::kMicrosecond);

void BM_ExportJson(benchmark::State& state) {
    const BusyStore busy;
    for (auto _ : state) benchmark::DoNotOptimize(shell::UsageExport::json(busy.store(), busy.now()));
}
BENCHMARK(BM_ExportJson)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
