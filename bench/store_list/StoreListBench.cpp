// The popover's list refresh: the visible applications of a store holding 2,000 of them, all
// active within the hour, as it runs every second while traffic flows.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "main/core/QuorvelStore.h"
#include "tests/support/TempFolder.h"
#include "tests/support/VirtualTime.h"

namespace {

using namespace quorvel;

// Times the query behind the list for two sort orders and one search. A store is filled directly,
// without recording traffic, and stays unchanged while the same query is repeated, so every
// iteration does the same work. The entries follow fixed patterns of their index, which makes runs
// comparable and gives the sort many ties.
constexpr int kApplications = 2000;

// Owns the store and what it is given. The store is declared last, so it is destroyed before the
// queues, calendar, notification center and folder.
class ListStore {
public:
    explicit ListStore(AppSortMode mode) {
        store_ = std::make_unique<QuorvelStore>(StoreEnvironment{.main = main_,
                                                                 .saveQueue = saveQueue_,
                                                                 .calendar = calendar_,
                                                                 .notificationCenter = center_,
                                                                 .fileSystem = files::RealFileSystem::shared(),
                                                                 .fileWriter = files::RealFileWriter::shared(),
                                                                 .stateFolder = folder_ / "Quorvel",
                                                                 .resourceFolder = std::nullopt,
                                                                 .seedPaths = {},
                                                                 .log = [](const std::string&) {}});
        const char* words[] = {"Mail", "browser", "Chat", "editor", "Player", "sync", "Terminal", "update"};
        // Needs a new store to start with at least one profile. The reference stays valid through
        // the loop, which adds applications but no profiles.
        TrafficProfile& profile = store_->profiles.front();
        for (int i = 0; i < kApplications; ++i) {
            AppEntry e;
            e.id = "/usr/lib/app-" + std::to_string(i) + "/bin/app";
            // Names repeat and differ in case, so many comparisons go down to the name.
            e.name = std::string(words[i % 8]) + " " + std::to_string(i % 250);
            e.path = e.id;
            e.lastActivityDate = time_.now().addingSeconds(-(i % 3000));
            // 400 entries have no traffic. The others share 32 figures from 1,000 to 39,000, 50
            // entries to each: 41, 81 and 121 all get 1,000.
            e.sessionBytes = (i % 5 == 0) ? 0 : (i % 40) * 1000;
            e.dayBytes = e.sessionBytes * 3;
            // The else keeps the two lists disjoint: 21 is divisible by both 3 and 7 and is
            // allowed, 7 is blocked. That gives 667 allowed, 190 blocked and 1,143 in neither
            // list.
            if (i % 3 == 0) profile.allowedAppIDs.insert(e.id);
            else if (i % 7 == 0) profile.blockedAppIDs.insert(e.id);
            // Applies to 21 entries whatever list they are in; 679, for example, is also in the
            // blocked list.
            if (i % 97 == 0) e.allowBlocking = false;
            store_->apps.emplace(e.id, e);
        }
        store_->settings.sortMode = mode;
        store_->settings.counterTimeframe = CounterTimeframe::session;
    }

    const QuorvelStore& store() const { return *store_; }

private:
    test::TempFolder folder_;
    test::VirtualTime time_;
    test::ManualQueue& main_ = time_.makeQueue();
    test::ManualQueue& saveQueue_ = time_.makeQueue();
    LocalCalendar calendar_{0};
    NotificationCenter center_;
    std::unique_ptr<QuorvelStore> store_;
};

void runVisibleApps(benchmark::State& state, AppSortMode mode, const std::string& query) {
    const ListStore list(mode);
    std::size_t shown = 0;
    for (auto _ : state) {
        // The result is built and freed within the iteration, so both are timed.
        auto apps = list.store().visibleApps(query);
        shown = apps.size();
        benchmark::DoNotOptimize(apps);
    }
    state.counters["shown"] = static_cast<double>(shown);
}

void BM_VisibleAppsStateThenUsage(benchmark::State& state) {
    runVisibleApps(state, AppSortMode::stateThenUsage, "");
}
BENCHMARK(BM_VisibleAppsStateThenUsage)->Unit(benchmark::kMicrosecond);

void BM_VisibleAppsByName(benchmark::State& state) { runVisibleApps(state, AppSortMode::name, ""); }
BENCHMARK(BM_VisibleAppsByName)->Unit(benchmark::kMicrosecond);

// The query differs from the stored "Chat" in case and has a space at each end. 250 entries carry
// that word (i % 8 == 2); the "shown" counter tells how many came back.
void BM_VisibleAppsSearch(benchmark::State& state) { runVisibleApps(state, AppSortMode::stateThenUsage, " chat "); }
BENCHMARK(BM_VisibleAppsSearch)->Unit(benchmark::kMicrosecond);

}  // namespace
