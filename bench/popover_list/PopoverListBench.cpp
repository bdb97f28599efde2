// One refresh of the popover's application list with 2,000 applications listed: the rows from the
// store, the model update and the repaint of the rows on screen in a widget of the popover's size,
// as it runs every second while traffic flows. It must stay within a few milliseconds.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>

#include "main/shell/popover/AppIconCache.h"
#include "main/shell/popover/ApplicationList.h"
#include "tests/main/shell/support/StoreOnQueue.h"
#include "tests/support/VirtualTime.h"

namespace {

using namespace quorvel;

constexpr int kApplications = 2000;

QApplication& application() {
    static int argc = 1;
    static char name[] = "popover_list_bench";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
    return app;
}

class ListOnScreen {
public:
    explicit ListOnScreen(AppSortMode mode) {
        QuorvelStore& s = store();
        const char* words[] = {"Mail", "browser", "Chat", "editor", "Player", "sync", "Terminal", "update"};
        for (int i = 0; i < kApplications; ++i) {
            AppEntry e{.id = "/opt/pkg" + std::to_string(i) + "/bin/run", .name = words[i % 8] + std::to_string(i)};
            e.path = e.id;
            e.lastActivityDate = time_.now().addingSeconds(-(i % 1800));
            e.sessionBytes = 1000 + (i * 7919) % 50'000'000;
            e.currentDownloadBps = i % 3 ? 0 : 1200 * i;
            e.currentUploadBps = i % 4 ? 0 : 300 * i;
            if (i % 11 == 0) e.lastBlockedAttemptDate = time_.now();
            s.apps.emplace(e.id, e);
            if (i % 5 == 0) s.profiles.front().blockedAppIDs.insert(e.id);
            else s.profiles.front().allowedAppIDs.insert(e.id);
        }
        s.settings.sortMode = mode;
        list_ = std::make_unique<shell::ApplicationList>(s, icons_, nullptr, time_.clock());
        // The table's share of the expanded popover.
        window_.setFixedSize(336, 330);
        auto* layout = new QVBoxLayout(&window_);
        layout->setContentsMargins(6, 0, 6, 0);
        layout->addWidget(list_->tableArea(), 1);
        layout->addWidget(list_->footer());
        window_.show();
        window_.repaint();  // the first icons are made here, once
    }

    QuorvelStore& store() { return fixture_.store; }

    /// A traffic tick: every application's counter grows by a different amount.
    void tick(int round) {
        int i = 0;
        for (auto& [id, app] : store().apps) app.sessionBytes += (i++ * 131 + round * 977) % 40'000;
        time_.advance(1);
    }

    void refresh() {
        list_->refreshAppsOnly();
        window_.repaint();
    }

private:
    test::VirtualTime time_;
    dispatch::Queue& iconQueue_ = time_.makeQueue();
    shell::AppIconCache icons_{time_.makeQueue(), iconQueue_, [] { return shell::DesktopEntryIndex{}; }};
    test::StoreOnQueue fixture_{time_.makeQueue(), time_.makeQueue()};
    std::unique_ptr<shell::ApplicationList> list_;
    QWidget window_;
};

void runRefresh(benchmark::State& state, AppSortMode mode) {
    application();
    ListOnScreen screen(mode);
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        screen.tick(++round);
        state.ResumeTiming();
        screen.refresh();
    }
}

// Sorted by name: the same rows in the same order, only their figures change.
void BM_ListRefreshSameRows(benchmark::State& state) { runRefresh(state, AppSortMode::name); }
BENCHMARK(BM_ListRefreshSameRows)->Unit(benchmark::kMillisecond);

// Sorted by usage: the rows change places on every tick.
void BM_ListRefreshReordered(benchmark::State& state) { runRefresh(state, AppSortMode::dataUsage); }
BENCHMARK(BM_ListRefreshReordered)->Unit(benchmark::kMillisecond);

}  // namespace
