// The week grid is repainted whole when the pane opens or zooms, and in part on every step of a
// drag. A full repaint of a busy week must stay well inside a frame (8 ms), one drag step (the hit
// test, the new list and the repaint of the area it touched) within 2 ms.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>

#include "main/preferences/scheduler/WeeklyScheduleGridView.h"

using namespace quorvel;
using namespace quorvel::preferences;

namespace {

QApplication& application() {
    static int argc = 1;
    static char name[] = "scheduler_grid_bench";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
    return app;
}

const std::vector<TrafficProfile>& profiles() {
    static const std::vector<TrafficProfile> list = [] {
        std::vector<TrafficProfile> out;
        for (const char* color : {"#2F80ED", "#27AE60", "#F2994A", "#9B51E0"}) {
            TrafficProfile p;
            p.id = Uuid::random();
            p.name = std::string("Profile ") + color;
            p.colorHex = color;
            out.push_back(p);
        }
        return out;
    }();
    return list;
}

/// 200 windows of 40 minutes, spread over the week, most with a profile, some repeated.
std::vector<ScheduledActivation> busyWeek() {
    std::vector<ScheduledActivation> week;
    for (std::int64_t i = 0; week.size() < 200; ++i) {
        const std::int64_t day = i % 7;
        const std::int64_t start = (i / 7) * 10;
        std::optional<Uuid> profile;
        if (i % 5 != 0) profile = profiles()[static_cast<std::size_t>(i) % 4].id;
        week.emplace_back(Uuid::random(), day, start, start + 8, profile,
                          i % 9 == 0 ? std::optional<Uuid>(Uuid::random()) : std::nullopt);
    }
    return week;
}

std::unique_ptr<WeeklyScheduleGridView> makeGrid(int zoom) {
    application();
    auto grid = std::make_unique<WeeklyScheduleGridView>(WeeklyScheduleGridView::Sources{
        .profiles = []() -> const std::vector<TrafficProfile>& { return profiles(); },
        .localNow = [] { return LocalDateTime{.hour = 14, .minute = 20, .weekday = 2}; }});
    grid->resize(678, 344 * zoom);
    grid->setSchedules(busyWeek());
    grid->setSelectedID(grid->model().schedules[40].id);
    return grid;
}

// The whole grid with 200 blocks, at the smallest and the largest zoom.
void BM_GridFullRepaint(benchmark::State& state) {
    auto grid = makeGrid(static_cast<int>(state.range(0)));
    QImage image(grid->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        grid->render(&image);
        benchmark::DoNotOptimize(image.bits());
    }
}
BENCHMARK(BM_GridFullRepaint)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

// One step of moving a block back and forth between two free places on another day: the model's
// hit test and overlap checks, the owner taking the list back, and the repaint of the old and
// the new place.
void BM_GridDragStep(benchmark::State& state) {
    auto grid = makeGrid(3);
    auto& model = grid->model();
    QImage image(grid->size(), QImage::Format_ARGB32_Premultiplied);
    QRegion touched;
    model.onSchedulesChanged = [&](std::vector<ScheduledActivation> list, bool) {
        const auto& g = model.geometry();
        touched = QRegion();
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i] == model.schedules[i]) continue;
            touched += g.rectFor(model.schedules[i]).adjusted(-2, -2, 2, 16).toAlignedRect();
            touched += g.rectFor(list[i]).adjusted(-2, -2, 2, 16).toAlignedRect();
        }
        grid->setSchedules(std::move(list));
    };
    // Free the evening of Thursday and Friday to move a Thursday block about in.
    std::erase_if(model.schedules, [](const auto& a) { return (a.weekday == 3 || a.weekday == 4) && a.startSlot > 200; });
    auto block = std::find_if(model.schedules.begin(), model.schedules.end(),
                              [](const auto& a) { return a.weekday == 3 && a.startSlot == 200; });
    block->repeatGroupID.reset();
    const auto& g = model.geometry();
    const QRectF r = g.rectFor(*block);
    model.mouseDown(r.center(), 1);
    const QPointF places[] = {{g.columnX(3) + 20, g.slotY(230)}, {g.columnX(4) + 20, g.slotY(260)}};
    std::size_t step = 0;
    for (auto _ : state) {
        model.mouseDragged(places[step++ % 2]);
        grid->render(&image, touched.boundingRect().topLeft(), touched);
        benchmark::DoNotOptimize(image.bits());
    }
    if (!std::holds_alternative<WeeklyScheduleGridModel::Move>(model.dragMode()) || touched.isEmpty()) {
        state.SkipWithError("the block did not move");
    }
    model.mouseUp();
}
BENCHMARK(BM_GridDragStep)->Unit(benchmark::kMicrosecond);

}  // namespace
