// Loading and saving a large state: 2,000 applications, 20 profiles and three years of daily
// history. Loading runs on the main queue at start-up; saving encodes and writes on the save
// queue, so the main queue only pays for the copy of the values.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "main/core/PersistedState.h"
#include "main/core/QuorvelStore.h"
#include "platform/files/FileWriter.h"
#include "tests/support/TempFolder.h"
#include "tests/support/VirtualTime.h"

namespace quorvel {
namespace {

// Times a store being opened from a real state file and saved back to it. The state is built once
// in memory, encoded and written into a temporary folder, and each store is then pointed at that
// folder. Saving is measured twice over the same calls, with the queued work drained outside the
// clock and then inside it, so the difference between the two figures is roughly the encoding and
// writing.
PersistedState largeState() {
    PersistedState s;
    s.settings.hasMigratedTimeoutDefaultV2 = true;
    for (int i = 0; i < 20; ++i) {
        TrafficProfile p = TrafficProfile::makeDefault({}, Date{700000000});
        p.id = Uuid::random();
        p.name = "Network " + std::to_string(i);
        p.origin = i == 0 ? ProfileOrigin::defaultProfile : ProfileOrigin::automatic;
        // Profile i takes applications i * 50 to i * 50 + 49, so profile 19 ends at app999. The
        // IDs equal the paths built below: the first 1,000 applications are each allowed in one
        // profile, the other 1,000 in none.
        for (int k = 0; k < 50; ++k) p.allowedAppIDs.insert("/usr/lib/app" + std::to_string(i * 50 + k) + "/bin/run");
        s.profiles.push_back(std::move(p));
    }
    for (int i = 0; i < 2000; ++i) {
        const std::string path = "/usr/lib/app" + std::to_string(i) + "/bin/run";
        s.apps.push_back(AppEntry{.id = path,
                                  .name = "Application " + std::to_string(i),
                                  .path = path,
                                  .lastActivityDate = Date{800000000.0 + i},
                                  .sessionBytes = 1000000 + i,
                                  .dayBytes = 500000 + i,
                                  .monthBytes = 90000000 + i});
    }
    std::map<std::string, std::int64_t> history;
    const LocalCalendar calendar{0};
    // 1,095 steps of 86,400 seconds, the last at 794,521,600, before the earliest activity date
    // above. Steps with equal day keys would share one entry.
    for (int d = 0; d < 3 * 365; ++d) history[calendar.dayKey(Date{700000000.0 + d * 86400.0})] = 123456789 + d;
    s.dailyHistory = history;
    s.blockedAttemptsTotal = 4242;
    return s;
}

// Member order matters: the queues are made by time and folder is built from temp, so both come
// first. Declare a Setup ahead of its store, so that the store is destroyed while these still
// exist.
struct Setup {
    test::TempFolder temp;
    test::VirtualTime time;
    test::ManualQueue& main = time.makeQueue();
    test::ManualQueue& saveQueue = time.makeQueue();
    LocalCalendar calendar{0};
    NotificationCenter center;
    std::string folder = temp / "Quorvel";

    Setup() {
        files::RealFileWriter::shared().makeDirectory(folder, 0700);
        // Must be written before a store is constructed, or the large state would not be there to
        // load.
        files::RealFileWriter::shared().writeAtomically(folder + "/state.json", largeState().encode(), 0600);
    }
    StoreEnvironment environment() {
        return StoreEnvironment{.main = main,
                                .saveQueue = saveQueue,
                                .calendar = calendar,
                                .notificationCenter = center,
                                .fileSystem = files::RealFileSystem::shared(),
                                .fileWriter = files::RealFileWriter::shared(),
                                .stateFolder = folder,
                                .resourceFolder = std::nullopt,
                                .seedPaths = {}};
    }
};

void BM_LoadAtStartUp(benchmark::State& state) {
    Setup setup;
    for (auto _ : state) {
        // Built and destroyed inside the timed iteration, so the destructor counts too.
        QuorvelStore store(setup.environment());
        benchmark::DoNotOptimize(store.apps.size());
    }
    state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(setup.folder + "/state.json"));
}
BENCHMARK(BM_LoadAtStartUp)->Unit(benchmark::kMillisecond);

void BM_SaveMainQueuePart(benchmark::State& state) {
    Setup setup;
    QuorvelStore store(setup.environment());
    for (auto _ : state) {
        store.save();  // the snapshot; the write waits on the manual save queue
        state.PauseTiming();
        // Finishes this write off the clock, so the next save does not start with it still
        // pending.
        setup.time.drain();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SaveMainQueuePart)->Unit(benchmark::kMillisecond);

void BM_SaveEncodeAndWrite(benchmark::State& state) {
    Setup setup;
    QuorvelStore store(setup.environment());
    for (auto _ : state) {
        store.save();
        setup.time.drain();
    }
}
BENCHMARK(BM_SaveEncodeAndWrite)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel
