#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "main/core/QuorvelStore.h"
#include "tests/support/ScopedTimeZone.h"
#include "tests/support/TempFolder.h"
#include "tests/support/VirtualTime.h"

namespace {

using namespace quorvel;

constexpr int kApplications = 2000;
constexpr int kProcessesPerTick = 500;

// Executables of a busy desktop, as the grouping benchmark has them: most match no rule, some are
// grouped, a few sit in ".app" folders.
std::vector<std::string> samplePaths(int count) {
    const char* folders[] = {"/usr/bin/",       "/usr/lib/firefox-esr/", "/opt/google/chrome/",
                             "/home/ann/.local/bin/", "/usr/libexec/",   "/home/ann/Apps/Tool.app/bin/",
                             "/usr/lib/systemd/", "/snap/code/172/usr/share/code/", "/usr/sbin/", "/opt/custom/"};
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) paths.push_back(std::string(folders[i % 10]) + "tool-" + std::to_string(i));
    return paths;
}

/// A store on virtual time with the shipped grouping rules, 2,000 known applications, filtering on
/// and a monitored active profile whose limit is far away (so every record evaluates the limits).
struct StoreSetup {
    StoreSetup() {
        store = std::make_unique<QuorvelStore>(StoreEnvironment{.main = main,
                                                                .saveQueue = saveQueue,
                                                                .calendar = calendar,
                                                                .notificationCenter = center,
                                                                .fileSystem = files::RealFileSystem::shared(),
                                                                .fileWriter = files::RealFileWriter::shared(),
                                                                .stateFolder = temp / "Quorvel",
                                                                .resourceFolder = QUORVEL_SOURCE_RESOURCE_DIR,
                                                                .seedPaths = {},
                                                                .log = [](const std::string&) {}});
        store->isFilteringEnabled = true;
        TrafficProfile& active = store->profiles.front();
        active.monitorTraffic = true;
        active.limitValue = 1e9;
        // Unique executables with a pid-like suffix: grouped ones fold into their group, so more paths
        // than applications are needed to reach 2,000 entries.
        const auto all = samplePaths(kApplications * 2);
        for (const auto& path : all) {
            if (store->apps.size() >= kApplications) break;
            store->recordTraffic(path, "tool", 1, 1, 1.0, false, false);
        }
        processes.assign(all.begin(), all.begin() + kProcessesPerTick);
        time.drain();
    }

    test::ScopedTimeZone zone{"Europe/Berlin"};
    test::TempFolder temp;
    test::VirtualTime time;
    test::ManualQueue& main = time.makeQueue();
    test::ManualQueue& saveQueue = time.makeQueue();
    LocalCalendar calendar{0};
    NotificationCenter center;
    std::unique_ptr<QuorvelStore> store;
    std::vector<std::string> processes;
};

// One sampler tick as the main queue runs it: open, 500 records (one in ten loopback, one in fifty a
// blocked attempt), close, and the announcement it posts.
void BM_TrafficTick(benchmark::State& state) {
    StoreSetup s;
    for (auto _ : state) {
        s.store->beginTrafficTick();
        for (int i = 0; i < kProcessesPerTick; ++i) {
            s.store->recordTraffic(s.processes[i], "tool", 1500, 300, 1.0, i % 10 == 3, i % 50 == 7);
        }
        s.store->finishTrafficTick();
        s.time.drain();
    }
    state.counters["apps"] = static_cast<double>(s.store->apps.size());
    state.SetItemsProcessed(state.iterations() * kProcessesPerTick);
}
BENCHMARK(BM_TrafficTick)->Unit(benchmark::kMicrosecond);

// Resolving a tick's processes through the grouping engine, as a tick would without the store
// remembering each process's application: what the first tick after launch pays.
void BM_ResolveTickProcesses(benchmark::State& state) {
    StoreSetup s;
    for (auto _ : state) {
        for (const auto& path : s.processes) benchmark::DoNotOptimize(s.store->coalescing.resolve(path, "tool"));
    }
    state.SetItemsProcessed(state.iterations() * kProcessesPerTick);
}
BENCHMARK(BM_ResolveTickProcesses)->Unit(benchmark::kMicrosecond);

// Opening and closing a tick over every application, without records.
void BM_EmptyTick(benchmark::State& state) {
    StoreSetup s;
    for (auto _ : state) {
        s.store->beginTrafficTick();
        s.store->finishTrafficTick();
        s.time.drain();
    }
}
BENCHMARK(BM_EmptyTick)->Unit(benchmark::kMicrosecond);

// Formatting the day key for every counted record, which the store does once a second instead.
void BM_DayKeys(benchmark::State& state) {
    StoreSetup s;
    const Date now = s.time.now();
    for (auto _ : state) {
        for (int i = 0; i < kProcessesPerTick; ++i) benchmark::DoNotOptimize(s.calendar.dayKey(now));
    }
    state.SetItemsProcessed(state.iterations() * kProcessesPerTick);
}
BENCHMARK(BM_DayKeys)->Unit(benchmark::kMicrosecond);

}  // namespace
