// The status icon is redrawn on every traffic tick that changes its look; one drawing must stay
// well under a millisecond.

#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include "main/shell/status/ShieldIcon.h"

using namespace quorvel::shell;

namespace {

QGuiApplication& application() {
    static int argc = 1;
    static char name[] = "status_icon_bench";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(argc, argv);
    return app;
}

const IconAppearance kStandard{{ColorRole::label, 1.0}, true};

// One image at the size most panels ask for.
void BM_ShieldImage22(benchmark::State& state) {
    application();
    for (auto _ : state) benchmark::DoNotOptimize(ShieldIcon::render(kStandard, 22, Qt::black));
}
BENCHMARK(BM_ShieldImage22);

// Every size the tray is handed, as one change of the icon costs.
void BM_ShieldIconAllSizes(benchmark::State& state) {
    application();
    for (auto _ : state) benchmark::DoNotOptimize(ShieldIcon::icon(kStandard, Qt::black));
}
BENCHMARK(BM_ShieldIconAllSizes);

}  // namespace
