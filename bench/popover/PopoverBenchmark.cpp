// Opening the popover renders the whole state before it shows: a click on the icon must answer at
// once, well under 50 ms.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <cmath>

#include "main/core/QuorvelStore.h"
#include "main/shell/popover/AppIconCache.h"
#include "main/shell/popover/PopoverWindow.h"
#include "tests/main/shell/support/StoreOnQueue.h"
#include "tests/support/VirtualTime.h"

using namespace quorvel;
using namespace quorvel::shell;

namespace {

// QApplication keeps references to argc and argv, so they are static like the application itself.
// Repeated calls return the same instance, as a process may have only one.
QApplication& application() {
    static int argc = 1;
    static char name[] = "popover_bench";
    static char* argv[] = {name, nullptr};
    // Must be set before the constructor below, which picks the platform plugin; offscreen needs
    // no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
    return app;
}

/// A busy evening: filtering on, Focus running, a monitored profile, 300 applications with traffic.
struct Setup {
    // Order matters: the queues come from time, and the popover, declared last, refers to the
    // store and icons above it and is destroyed first.
    test::VirtualTime time;
    dispatch::Queue& main = time.makeQueue();
    test::StoreOnQueue state{main, time.makeQueue()};
    QuorvelStore& store = state.store;
    AppIconCache icons{main, time.makeQueue(), [] { return DesktopEntryIndex{}; }};
    PopoverWindow popover{{.store = store,
                           .center = state.center,
                           .icons = icons,
                           .engines = {.firewallStatus = [] { return engines::FirewallEnforcementStatus::monitoringOnly(); }},
                           .didClose = {}}};

    Setup() {
        store.setFilteringEnabled(true, false, false);
        store.activatePreset(QuickPresetMode::deepWork);
        store.profiles.front().monitorTraffic = true;
        store.profiles.front().usedBytes = 900'000'000;
        store.beginTrafficTick();
        // Amounts rise with the index, from 0 for the first application to 299,000 and 29,900 for
        // the last, so the rows differ.
        for (int i = 0; i < 300; ++i) {
            store.recordTraffic("/usr/bin/tool-" + std::to_string(i), "tool-" + std::to_string(i), 1000 * i, 100 * i,
                                1.0, false, false);
        }
        store.finishTrafficTick();
        // Runs the work queued by the setup, so it does not count towards the first opening.
        time.drain();
    }
};

void BM_OpenPopover(benchmark::State& state) {
    application();
    Setup setup;
    for (auto _ : state) {
        // Handling events belongs to the measured time, as it delivers what showing has queued.
        // Hiding is left out, and it makes the next iteration open the popover again.
        setup.popover.showAt(QRect(600, 0, 24, 24));
        QApplication::processEvents();
        state.PauseTiming();
        setup.popover.hide();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenPopover)->Unit(benchmark::kMillisecond);

}  // namespace
