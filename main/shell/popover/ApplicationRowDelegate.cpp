/*
 * Draws the application list one cell at a time and turns clicks on a check box into toggle
 * requests. Painting looks up the row behind an index and picks one of two painters by column;
 * both measure from the same trimmed cell, and the rectangle that places the check box also serves
 * hit testing. Between events only the id pressed last is kept: a press stores it and the next
 * release consumes it. No row is changed here, since the wanted state goes out through the
 * callback.
 */
#include "main/shell/popover/ApplicationRowDelegate.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

#include "main/shell/popover/AppIconCache.h"
#include "main/shell/popover/ApplicationTableModel.h"
#include "main/shell/popover/PopoverStyle.h"

namespace quorvel::shell {

namespace {

// Unscaled lengths along the row. Added up, the icon starts at 6 + 18 + 6 = 30 and the name at 30
// + 26 + 8 = 64 from the cell's left edge at scale 1.
constexpr int kBoxLeading = 6;
constexpr int kBoxSlot = 18;
constexpr int kIconGap = 6;
constexpr int kIconSide = 26;
constexpr double kDotSide = 7;
constexpr int kNameGap = 8;
constexpr int kNameTrailing = 4;
constexpr double kBlockedIconOpacity = 0.65;
constexpr double kDisabledBoxOpacity = 0.4;

QColor faded(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(color.alphaF() * alpha));
    return color;
}

bool isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightnessF() < 0.5; }

/// The body of a cell: its rectangle less the room between rows.
QRect body(const QRect& cell) {
    // The bottom takes whatever the halving leaves, so the two margins always add up to
    // kRowSpacing: 2 splits into 1 and 1, while 3 would split into 1 and 2.
    const int top = ApplicationRowDelegate::kRowSpacing / 2;
    return cell.adjusted(0, top, 0, -(ApplicationRowDelegate::kRowSpacing - top));
}

QRectF iconRect(const QRect& cell) {
    const QRect b = body(cell);
    const double side = PopoverStyle::px(kIconSide);
    // center() returns a whole pixel index; the added 0.5 aims at the middle of that pixel, and
    // QRectF keeps the fraction.
    return QRectF(b.left() + PopoverStyle::px(kBoxLeading + kBoxSlot + kIconGap), b.center().y() + 0.5 - side / 2.0,
                  side, side);
}

int dpiOf(const QStyleOptionViewItem& option) {
    return option.widget ? option.widget->logicalDpiY() : 96;
}

}  // namespace

QColor ListColors::label(const QPalette& palette) { return palette.color(QPalette::WindowText); }
QColor ListColors::secondaryLabel(const QPalette& palette) { return faded(label(palette), 0.55); }
QColor ListColors::tertiaryLabel(const QPalette& palette) { return faded(label(palette), 0.35); }
QColor ListColors::red(const QPalette& palette) { return isDark(palette) ? QColor(0xFF, 0x45, 0x3A) : QColor(0xFF, 0x3B, 0x30); }
QColor ListColors::green(const QPalette& palette) { return isDark(palette) ? QColor(0x30, 0xD1, 0x58) : QColor(0x28, 0xA7, 0x45); }
QColor ListColors::blue(const QPalette& palette) { return isDark(palette) ? QColor(0x0A, 0x84, 0xFF) : QColor(0x00, 0x7A, 0xFF); }

QFont fontOfPoints(QFont base, double points, QFont::Weight weight, int logicalDpiY) {
    // Qt turns points into pixels by dpi / 72, so the factor 72 / dpi cancels it: 13 points at 96
    // dpi and scale 1 become 9.75, drawn 13 pixels high. A dpi of zero or less falls back to 96,
    // which avoids dividing by zero.
    base.setPointSizeF(points * PopoverStyle::scale() * 72.0 / (logicalDpiY > 0 ? logicalDpiY : 96));
    base.setWeight(weight);
    return base;
}

ApplicationRowDelegate::ApplicationRowDelegate(const ApplicationTableModel& model, AppIconCache& icons, QObject* parent)
    : QStyledItemDelegate(parent), model_(model), icons_(icons) {}

QRect ApplicationRowDelegate::checkBoxRect(const QRect& cell) {
    const QRect b = body(cell);
    const int slot = PopoverStyle::px(kBoxSlot);
    // The + 1 makes up for center() rounding down when the height is even. With a body from 1 to
    // 42 and a slot of 18, the centre is 21 and the slot covers 13 to 30, leaving 12 pixels on
    // either side.
    return QRect(b.left() + PopoverStyle::px(kBoxLeading), b.center().y() - slot / 2 + 1, slot, slot);
}

QSize ApplicationRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    // The spacing is added unscaled because body() takes the same unscaled amount off again,
    // leaving px(42) to paint in.
    return QSize(PopoverStyle::px(index.column() == ApplicationTableModel::appColumn ? 218 : 96),
                 PopoverStyle::px(42) + kRowSpacing);
}

void ApplicationRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // Both painters dereference rowAt() without a test of their own and rely on this check.
    if (!model_.rowAt(index)) return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    // The Active group is named outright, so the wash keeps its colour while the window is
    // inactive.
    if (option.state & QStyle::State_Selected) {
        // A faint wash of the desktop's highlight under the row: every text keeps its own colour.
        QColor wash = QApplication::palette().color(QPalette::Active, QPalette::Highlight);
        wash.setAlphaF(0.22f);
        painter->fillRect(body(option.rect), wash);
    }
    if (index.column() == ApplicationTableModel::appColumn) paintApplication(painter, option, index);
    else paintTraffic(painter, option, index);
    painter->restore();
}

void ApplicationRowDelegate::paintApplication(QPainter* painter, const QStyleOptionViewItem& option,
                                              const QModelIndex& index) const {
    const AppRow& row = *model_.rowAt(index);
    const QPalette& palette = option.palette;

    QStyleOptionButton box;
    box.palette = palette;
    const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    const QSize indicator = QSize(style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, option.widget),
                                  style->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, option.widget)) *
                            PopoverStyle::scale();
    const QRect slot = checkBoxRect(option.rect);
    // Centres the style's own indicator size in the slot: 16 pixels in a slot from 13 to 30 start
    // at 21 - 8 + 1 = 14 and end at 29.
    box.rect = QRect(QPoint(slot.center().x() - indicator.width() / 2 + 1, slot.center().y() - indicator.height() / 2 + 1),
                     indicator);
    box.state = (row.allowed ? QStyle::State_On : QStyle::State_Off) |
                (row.canToggle() ? QStyle::State_Enabled : QStyle::State_None);
    if (!row.canToggle()) box.palette.setCurrentColorGroup(QPalette::Disabled);
    // Faded as well: not every palette gives its disabled group colours of its own.
    painter->setOpacity(row.canToggle() ? 1.0 : kDisabledBoxOpacity);
    style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, option.widget);

    const QRectF icon = iconRect(option.rect);
    // setOpacity() replaces the box's opacity instead of multiplying with it, so a box that can't
    // be toggled doesn't dim its icon.
    painter->setOpacity(row.allowed ? 1.0 : kBlockedIconOpacity);
    painter->drawPixmap(icon, icons_.icon(row.entry, !row.allowed), QRectF());
    painter->setOpacity(1.0);

    if (row.showsBlockedDot) {
        const double dot = kDotSide * PopoverStyle::scale();
        painter->setPen(Qt::NoPen);
        painter->setBrush(ListColors::red(palette));
        // The dot hangs over the icon's top right corner by 2 pixels to the right and 1 above:
        // with the icon's right edge at 56 it spans 51 to 58 at scale 1.
        painter->drawEllipse(QRectF(icon.right() + 2 - dot, icon.top() - 1, dot, dot));
    }

    const QRect b = body(option.rect);
    const int nameLeft = qRound(icon.right()) + PopoverStyle::px(kNameGap);
    // right() is the last pixel inside the rectangle. A cell 218 wide at x 0 leaves the name 217 -
    // 4 - 64 = 149 pixels at scale 1; longer names are elided to that width, measured in the font
    // they are drawn with.
    const QRect nameRect(nameLeft, b.top(), b.right() - PopoverStyle::px(kNameTrailing) - nameLeft, b.height());
    const QFont font = fontOfPoints(option.font, 13, QFont::Normal, dpiOf(option));
    painter->setFont(font);
    painter->setPen(row.allowed ? ListColors::label(palette) : ListColors::secondaryLabel(palette));
    const QString name = QFontMetrics(font).elidedText(QString::fromStdString(row.entry.name), Qt::ElideRight,
                                                       nameRect.width());
    painter->drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, name);
}

void ApplicationRowDelegate::paintTraffic(QPainter* painter, const QStyleOptionViewItem& option,
                                          const QModelIndex& index) const {
    const AppRow& row = *model_.rowAt(index);
    const QPalette& palette = option.palette;
    const QRect inner = body(option.rect).adjusted(PopoverStyle::px(2), 0, -PopoverStyle::px(4), 0);
    const QFont counterFont = fontOfPoints(option.font, 12, QFont::Medium, dpiOf(option));
    const QFont sublineFont = fontOfPoints(option.font, 9.5, QFont::Normal, dpiOf(option));
    const QFontMetrics counterMetrics(counterFont);
    const QFontMetrics sublineMetrics(sublineFont);

    const SublineStyle style = row.sublineStyle();
    const QString subline = style == SublineStyle::none ? QString() : QString::fromStdString(row.sublineText());
    // The counter and the line below, with 1 pixel between them, are centred as one block. Heights
    // of 15 and 12 make 28, which leaves 7 above in a body of 42; a counter alone gets 13.
    const int height = counterMetrics.height() + (subline.isEmpty() ? 0 : 1 + sublineMetrics.height());
    const int top = inner.top() + (inner.height() - height) / 2;

    painter->setFont(counterFont);
    painter->setPen(row.allowed ? ListColors::label(palette) : ListColors::secondaryLabel(palette));
    painter->drawText(QRect(inner.left(), top, inner.width(), counterMetrics.height()),
                      Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, QString::fromStdString(row.counterText()));
    if (subline.isEmpty()) return;

    painter->setFont(sublineFont);
    const QRect line(inner.left(), top + counterMetrics.height() + 1, inner.width(), sublineMetrics.height());
    if (style == SublineStyle::liveSpeed) {
        // Two colours need two draws, so the halves are measured and centred as a pair: 40 and 30
        // pixels in a line of 90 start at 10. The space before the upload arrow stays with the
        // download half and so keeps the gap.
        const std::string text = row.sublineText();
        const std::size_t split = AppRow::uploadPartStart(text);
        const QString down = QString::fromStdString(text.substr(0, split));
        const QString up = QString::fromStdString(text.substr(split));
        const int downWidth = sublineMetrics.horizontalAdvance(down);
        const int left = line.left() + (line.width() - downWidth - sublineMetrics.horizontalAdvance(up)) / 2;
        painter->setPen(ListColors::blue(palette));
        painter->drawText(QRect(left, line.top(), downWidth, line.height()), Qt::AlignLeft | Qt::AlignVCenter, down);
        painter->setPen(ListColors::green(palette));
        // Runs to the end of the line, not just the measured width, so rounding in the text width
        // can't clip the upload half.
        painter->drawText(QRect(left + downWidth, line.top(), line.right() - left - downWidth + 1, line.height()),
                          Qt::AlignLeft | Qt::AlignVCenter, up);
        return;
    }
    // Loopback is what reaches the last case: live speed has returned above, and no subline
    // returned before that.
    const QColor ink = style == SublineStyle::blockedSpeed      ? ListColors::red(palette)
                       : style == SublineStyle::unenforcedSpeed ? ListColors::secondaryLabel(palette)
                                                                : ListColors::tertiaryLabel(palette);
    painter->setPen(ink);
    painter->drawText(line, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, subline);
}

bool ApplicationRowDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) {
    const QEvent::Type type = event->type();
    // Other events, key presses among them, are left unhandled; the cast below is valid only after
    // this filter.
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonDblClick) {
        return false;
    }
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const AppRow* row = model_.rowAt(index);
    // When true, row is not null, which the code below relies on. The margin of 3 widens an 18
    // pixel slot to a 24 pixel target.
    const bool onBox = row && index.column() == ApplicationTableModel::appColumn && mouse->button() == Qt::LeftButton &&
                       checkBoxRect(option.rect).adjusted(-3, -3, 3, 3).contains(mouse->position().toPoint());
    if (type == QEvent::MouseButtonPress) {
        // A press elsewhere, or on a box that can't be toggled, clears the id, so the release that
        // follows toggles nothing.
        pressedID_ = onBox && row->canToggle() ? row->id() : std::string();
        return onBox;
    }
    // Stores no id, so the release ending a double click finds none and the pair of clicks toggles
    // once.
    if (type == QEvent::MouseButtonDblClick) return onBox;
    // Emptied on every release, on the box or off it, and before the callback runs, which gets
    // this local copy of the id.
    const std::string pressed = std::exchange(pressedID_, {});
    if (!onBox) return false;
    if (!pressed.empty() && row->id() == pressed && onToggle) onToggle(pressed, !row->allowed);
    return true;
}

}  // namespace quorvel::shell
