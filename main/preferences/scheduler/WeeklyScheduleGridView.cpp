/*
 * Draws the week grid and its header and passes mouse, menu and key events on to the model. The
 * handlers note the selection, let the model act and then repaint the blocks whose highlight
 * changed; changed lists come in through `setSchedules`, which marks only the touched areas when
 * it can. Painting goes from background and lines through the blocks to the now line on top.
 * Fonts, clock texts and shortened names are cached because a drag repaints often. The grid and
 * the header both derive their columns from `ScheduleGridGeometry` with the same axis width, so
 * they line up when the widgets are equally wide.
 */
#include "main/preferences/scheduler/WeeklyScheduleGridView.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <optional>

#include "main/preferences/scheduler/SchedulerLook.h"
#include "main/shell/screen/TextScale.h"

namespace quorvel::preferences {

namespace look = schedulerLook;

namespace {

using Geometry = ScheduleGridGeometry;

/// A font with its measures, made once for each desktop font: measuring is a large part of a paint.
struct MeasuredFont {
    QFont font;
    QFontMetricsF metrics;
    explicit MeasuredFont(QFont f) : font(f), metrics(f) {}
};
struct GridFonts {
    MeasuredFont hour{look::font(9.5)};
    MeasuredFont start{look::font(10, QFont::Bold)};
};
// Shared by the widgets here and rebuilt when the application font differs from the one seen last,
// so a changed desktop font shows at the next paint without a change event. Needs a running
// QApplication.
const GridFonts& gridFonts() {
    static QFont desktop;
    static std::optional<GridFonts> fonts;
    if (!fonts || QApplication::font() != desktop) {
        desktop = QApplication::font();
        fonts.emplace();
    }
    return *fonts;
}
const MeasuredFont& hourFont() { return gridFonts().hour; }
const MeasuredFont& startFont() { return gridFonts().start; }

/// The clock texts of every slot boundary, made once.
const QString& slotText(std::int64_t slot) {
    static const std::vector<QString> texts = [] {
        std::vector<QString> out;
        // Runs up to and including 288, because the end of the day is a boundary too: 289 texts,
        // with the slot as index. The clamp below keeps an out-of-range slot within them.
        for (std::int64_t s = 0; s <= ScheduledActivation::slotsPerDay; ++s) {
            out.push_back(QString::fromStdString(ScheduledActivation::formatSlot(s)));
        }
        return out;
    }();
    return texts[static_cast<std::size_t>(std::clamp<std::int64_t>(slot, 0, ScheduledActivation::slotsPerDay))];
}

/// The time axis at the desktop's text size: its labels ("12:00 AM") grow with it.
double timeAxisWidth() { return shell::TextScale::px(ScheduleGridGeometry::kTimeAxisWidth); }

/// Block height from which the profile's name fits under the start time.
constexpr double kNameMinHeight = 26;

/// Text whose top-left corner is `at`, in the painter's font described by `font`. Drawing at the
/// baseline skips the layout that a rectangle with alignment costs.
void drawTopLeft(QPainter& painter, const MeasuredFont& font, QPointF at, const QString& text) {
    // QPainter takes this point as the start of the baseline, so the ascent moves it down from the
    // top of the text.
    painter.drawText(QPointF(at.x(), at.y() + font.metrics.ascent()), text);
}

/// Grid lines are one pixel filled rather than stroked: a thin translucent pen is outlined and
/// filled at many times the cost. A half-point line is the colour as given, a full point twice
/// as strong.
void fillLine(QPainter& painter, const QRectF& line, const QColor& color, double weight) {
    painter.fillRect(line, look::withAlpha(color, std::min(weight / 0.5, 2.0)));
}

// The pointer leads into `profiles` and must not outlive that list. An activation without a
// profile and one whose profile is gone both give nullptr, and are painted alike: red, and named
// "Automatic".
const TrafficProfile* profileOf(const ScheduledActivation& activation, const std::vector<TrafficProfile>& profiles) {
    if (!activation.profileID) return nullptr;
    const auto it =
        std::find_if(profiles.begin(), profiles.end(), [&](const auto& p) { return p.id == *activation.profileID; });
    return it == profiles.end() ? nullptr : &*it;
}

}  // namespace

WeeklyScheduleGridView::WeeklyScheduleGridView(Sources sources, QWidget* parent)
    : QWidget(parent), sources_(std::move(sources)) {
    setFocusPolicy(Qt::StrongFocus);
    // Qt then no longer clears the background, so `paintEvent` has to fill all of the exposed area
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    model_.setSize(width(), height(), timeAxisWidth());
}

// Used both to mark areas for repainting and to skip blocks while painting, so it has to cover all
// that `paintBlock` draws; too small an area leaves traces behind. The rectangle is rounded
// outwards: a block from (100, 50) to (180, 60) gives (98, 48) to (182, 76).
QRect WeeklyScheduleGridView::paintedArea(const ScheduledActivation& activation) const {
    return model_.geometry().rectFor(activation).adjusted(-2, -2, 2, 16).toAlignedRect();
}

void WeeklyScheduleGridView::setSchedules(std::vector<ScheduledActivation> schedules) {
    auto& current = model_.schedules;
    // Another length means blocks came or went, and comparing by index would pair up different
    // ones, so everything is repainted.
    if (schedules.size() != current.size()) {
        current = std::move(schedules);
        update();
        return;
    }
    QRegion dirty;
    for (std::size_t i = 0; i < current.size(); ++i) {
        if (current[i] == schedules[i]) continue;
        // Another id at the same index means the order changed; the partial areas gathered so far
        // are dropped for a full repaint.
        if (current[i].id != schedules[i].id) {
            current = std::move(schedules);
            update();
            return;
        }
        // The old place has to be repainted as well as the new one, or a moved block would leave
        // its image behind.
        dirty += paintedArea(current[i]);
        dirty += paintedArea(schedules[i]);
    }
    current = std::move(schedules);
    if (!dirty.isEmpty()) update(dirty);
}

// Writes the model's field directly and does not run `onSelectionChanged`, so an owner may call
// this from that callback without starting a loop.
void WeeklyScheduleGridView::setSelectedID(std::optional<Uuid> id) {
    const auto before = model_.selectedID;
    model_.selectedID = id;
    repaintSelection(before);
}

// Call after the model has acted, with the selection noted before. Only blocks still in the list
// are found; the place of a removed one is repainted by `setSchedules`.
void WeeklyScheduleGridView::repaintSelection(const std::optional<Uuid>& before) {
    if (before == model_.selectedID) return;
    for (const auto& activation : model_.schedules) {
        if (activation.id == before || activation.id == model_.selectedID) update(paintedArea(activation));
    }
}

void WeeklyScheduleGridView::resizeEvent(QResizeEvent* event) {
    // The axis width is read again here, so a changed text size reaches the geometry with the next
    // resize.
    model_.setSize(width(), height(), timeAxisWidth());
    QWidget::resizeEvent(event);
}

void WeeklyScheduleGridView::mousePressEvent(QMouseEvent* event) {
    // A right press comes before the context menu; it must not make a block.
    if (event->button() != Qt::LeftButton) return;
    setFocus(Qt::MouseFocusReason);
    // The model changes `selectedID` by itself during the call, so the old value has to be kept
    // here to know which block loses its highlight.
    const auto before = model_.selectedID;
    model_.mouseDown(event->position(), 1);
    repaintSelection(before);
}

// Qt sends the second press of a double click here instead of to `mousePressEvent`, so the model
// gets a press with count 1 first and then this one with 2.
void WeeklyScheduleGridView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const auto before = model_.selectedID;
    model_.mouseDown(event->position(), 2);
    repaintSelection(before);
}

void WeeklyScheduleGridView::mouseMoveEvent(QMouseEvent* event) {
    // `buttons()` holds what is pressed during the move; `button()` is always empty for move
    // events.
    if (event->buttons() & Qt::LeftButton) model_.mouseDragged(event->position());
}

void WeeklyScheduleGridView::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing another button in the middle of a drag does not end it.
    if (event->button() == Qt::LeftButton) model_.mouseUp();
}

void WeeklyScheduleGridView::contextMenuEvent(QContextMenuEvent* event) {
    const auto before = model_.selectedID;
    const auto plan = model_.contextMenu(event->pos());
    // Repainted before the menu opens, so the block it belongs to is highlighted while the menu is
    // up.
    repaintSelection(before);
    QMenu menu(this);
    for (const auto& item : plan.items) {
        if (!item.action) {
            menu.addSeparator();
            continue;
        }
        const auto action = *item.action;
        const auto cell = plan.pasteCell;
        connect(menu.addAction(QString::fromStdString(item.title)), &QAction::triggered, this,
                [this, action, cell] {
                    // Noted when the entry is chosen and not when the menu is built, since the
                    // selection can change in between. `perform` likewise acts on what is selected
                    // at that moment.
                    const auto selectedBefore = model_.selectedID;
                    model_.perform(action, cell);
                    repaintSelection(selectedBefore);
                });
    }
    // `exec` returns only when the menu has closed, which is why the menu can live on the stack.
    // An empty one, from a point outside the cells, is not shown.
    if (!menu.isEmpty()) menu.exec(event->globalPos());
}

void WeeklyScheduleGridView::keyPressEvent(QKeyEvent* event) {
    const auto before = model_.selectedID;
    if (!model_.keyPressed(event->key(), event->modifiers())) {
        // The base class ignores the event, so a key without a meaning here can still reach the
        // parent widget.
        QWidget::keyPressEvent(event);
        return;
    }
    repaintSelection(before);
}

void WeeklyScheduleGridView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const auto& g = model_.geometry();
    const double w = g.width();
    const double h = g.height();
    const double c = g.columnWidth();
    const QPalette& pal = palette();
    // Covers the whole exposed area, as the opaque paint attribute demands; what follows is drawn
    // over it.
    painter.fillRect(event->rect(), pal.color(QPalette::Base));
    // The weekend: Saturday and Sunday faintly tinted.
    painter.fillRect(QRectF(g.columnX(5), 0, 2 * c, h), look::withAlpha(look::text(pal), 0.08));

    // Hour lines every three hours, the noon line stronger; their labels stay inside the view.
    const QColor line = look::withAlpha(look::separator(pal), 0.45);
    painter.setFont(hourFont().font);
    const QFontMetricsF& hourMetrics = hourFont().metrics;
    for (int hour = 0; hour <= 24; hour += 3) {
        const double y = g.slotY(hour * 12);
        // An hour is 12 slots, so hour 3 sits at slot 36. The line for hour 24 would fall just
        // below the widget and is pulled up to the last pixel row; rounding down keeps the lines
        // on whole pixels.
        fillLine(painter, QRectF(g.timeAxisWidth(), std::floor(std::min(y, h - 1)), w - g.timeAxisWidth(), 1),
                 line, hour == 12 ? 1.0 : 0.5);
        const QString& label = slotText(hour * 12);
        const QSizeF size(hourMetrics.horizontalAdvance(label), hourMetrics.height());
        // Labels are centred on their line except at the ends. In a grid 344 high with labels 12
        // high, the one for hour 24 would start at 338 and is moved up to 331; the one for hour 0
        // would start at -6 and is moved down to 1.
        const double labelY = std::max(std::min(y - size.height() * 0.5, h - size.height() - 1), 1.0);
        painter.setPen(look::secondaryText(pal));
        drawTopLeft(painter, hourFont(), {g.timeAxisWidth() - size.width() - 5, labelY}, label);
    }
    for (int day = 0; day <= 7; ++day) {
        // The last line, right of Sunday, is pulled in by a pixel like the lowest hour line.
        fillLine(painter, QRectF(std::floor(std::min(g.columnX(day), w - 1)), 0, 1, h), line, 0.5);
    }

    // Static, so that `profiles` can refer to it without copying a list at each paint.
    static const std::vector<TrafficProfile> noProfiles;
    const auto& profiles = sources_.profiles ? sources_.profiles() : noProfiles;
    const QRectF clip = event->rect();
    for (const auto& activation : model_.schedules) {
        // Tested against the same area that `setSchedules` marks, so a block touched by a partial
        // repaint is drawn again even when only its margin is exposed.
        if (!isOnGrid(activation) || !paintedArea(activation).intersects(clip.toAlignedRect())) continue;
        paintBlock(painter, activation, profiles);
    }

    if (sources_.localNow) {
        const LocalDateTime now = sources_.localNow();
        // Minutes of the day as a share of the height: 12:30 is 750 of 1440, which in a grid 344
        // high gives about 179. Drawn after the blocks, so they do not hide the line.
        const double y = (now.hour * 60 + now.minute) / 1440.0 * h;
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(look::red(), 1));
        painter.drawLine(QPointF(g.timeAxisWidth(), y), QPointF(w, y));
        painter.setBrush(look::red());
        painter.drawEllipse(QPointF(g.columnX(std::clamp(now.weekday, 0, 6)), y), 2.5, 2.5);
    }
}

const QString& WeeklyScheduleGridView::fittedName(const std::string& name, double room) const {
    // The cache holds names for a single width. A resize changes the room and empties it, since
    // names cut for another width would be too long or needlessly short.
    if (room != fittedRoom_) {
        fittedNames_.clear();
        fittedRoom_ = room;
    }
    auto it = fittedNames_.find(name);
    if (it == fittedNames_.end()) {
        if (fittedNames_.size() > 256) fittedNames_.clear();  // renamed profiles leave old names behind
        const QString text = QString::fromStdString(name);
        // The returned reference stays good until the cache is next emptied, so use it at once and
        // do not keep it. Emptying happens before this insertion, never after it.
        it = fittedNames_.emplace(name, hourFont().metrics.elidedText(text, Qt::ElideRight, room)).first;
    }
    return it->second;
}

void WeeklyScheduleGridView::paintBlock(QPainter& painter, const ScheduledActivation& activation,
                                        const std::vector<TrafficProfile>& profiles) const {
    const QRectF r = model_.geometry().rectFor(activation);
    const TrafficProfile* profile = profileOf(activation, profiles);
    const QColor k = profile ? look::colorOf(profile->color()) : look::red();
    const bool selected = model_.selectedID == activation.id;
    painter.fillRect(r, look::withAlpha(k, selected ? 0.85 : 0.28));
    painter.fillRect(QRectF(r.left(), r.top(), 3, r.height()), k);
    // Text in the block's colour, taken towards the text colour so it reads on a light or dark grid.
    const QColor t = selected ? QColor(Qt::white) : look::blended(k, look::text(palette()), 0.45);

    // A block's texts stay inside it: a short block shows what fits, never over its neighbours.
    painter.save();
    // The clip is undone by the `restore` at the end; without that it would also cut off the next
    // blocks and the now line.
    painter.setClipRect(r);
    painter.setPen(t);
    painter.setFont(startFont().font);
    // The 3 is the gap above the text; a block too low for the whole line shows its colour alone.
    if (r.height() >= startFont().metrics.height() + 3) {
        drawTopLeft(painter, startFont(), {r.left() + 6, r.top() + 3}, slotText(activation.startSlot));
    }
    painter.setFont(hourFont().font);
    const double nameTop = 3 + startFont().metrics.height();
    // The fixed minimum holds for small fonts and the measured one for large: with line heights of
    // 14 and 13 the name needs 3 + 14 + 13 = 30, more than 26.
    if (r.height() >= std::max<double>(kNameMinHeight, nameTop + hourFont().metrics.height())) {
        static const std::string automatic = "Automatic";
        painter.setPen(look::withAlpha(t, 0.9));
        drawTopLeft(painter, hourFont(), {r.left() + 6, r.top() + nameTop},
                    fittedName(profile ? profile->name : automatic, r.width() - 10));
    }
    if (activation.repeatGroupID) {
        painter.setPen(t);
        static const QString repeats = QStringLiteral("\u221E");
        drawTopLeft(painter, hourFont(), {r.right() - 4 - hourFont().metrics.horizontalAdvance(repeats), r.top() + 2},
                    repeats);
    }
    painter.restore();
}

// The height is fixed when the header is made and does not follow a later change of the text size.
WeekHeaderView::WeekHeaderView(QWidget* parent) : QWidget(parent) { setFixedHeight(shell::TextScale::px(kHeight)); }

void WeekHeaderView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Base));
    // Only the columns of this geometry are used; its height is the header's own and has no
    // meaning for slots.
    const ScheduleGridGeometry g(width(), height(), timeAxisWidth());
    const QFont font = look::font(11.5, QFont::Medium);
    painter.setFont(font);
    painter.setPen(look::text(palette()));
    const QFontMetricsF metrics(font);
    for (int day = 0; day < 7; ++day) {
        const QString name = QString::fromUtf8(ScheduledActivation::weekdayNames[static_cast<std::size_t>(day)].data());
        const double textWidth = metrics.horizontalAdvance(name);
        // Centres the name: one 30 wide in a column of 90 starts 30 from the column's left edge.
        const double x = g.columnX(day) + (g.columnWidth() - textWidth) * 0.5;
        // Not clipped to the measured width: drawn on a screen scaled by a fraction, the glyphs
        // can come out a little wider than measured.
        painter.drawText(QRectF(x, (height() - metrics.height()) * 0.5, textWidth + 2, metrics.height()),
                         Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, name);
    }
}

}  // namespace quorvel::preferences
