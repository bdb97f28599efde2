/*
 * Draws the switch and flips it on mouse press, leaving the checked state and the keyboard to
 * `QCheckBox`. The press calls `click()`, which changes the state and emits `clicked`, and that
 * signal is what reaches `onToggle`. Painting derives every position from the widget's current
 * size and state.
 */
#include "main/shell/popover/PillToggleSwitch.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "main/shell/popover/PillToggleGeometry.h"
#include "main/shell/popover/PopoverStyle.h"

namespace quorvel::shell {

PillToggleSwitch::PillToggleSwitch(QWidget* parent) : QCheckBox(parent) {
    setAccessibleName(QStringLiteral("Global filter"));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // `clicked` comes from user action or `click()`, not from `setChecked`, so mirroring a state
    // through `setOn` does not loop back into the callback.
    connect(this, &QAbstractButton::clicked, this, [this](bool checked) {
        if (onToggle) onToggle(checked);
    });
}

QSize PillToggleSwitch::sizeHint() const { return PillToggleGeometry::kSize.toSize(); }

void PillToggleSwitch::paintEvent(QPaintEvent*) {
    const QSizeF bounds = size();
    const bool on = isOn();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);

    const double radius = PillToggleGeometry::cornerRadius(bounds);
    painter.setBrush(PillToggleGeometry::fill(on));
    painter.drawRoundedRect(PillToggleGeometry::pill(bounds), radius, radius);

    // Points as device-independent pixels, whatever the screen's logical dpi.
    QFont labelFont = font();
    labelFont.setBold(true);
    // At 96 dpi and scale 1 this gives 9.5 * 72 / 96 = 7.125 points, which Qt renders 9.5 pixels
    // high.
    labelFont.setPointSizeF(PillToggleGeometry::kFontPoints * PopoverStyle::scale() * 72.0 / logicalDpiY());
    const QFontMetricsF metrics(labelFont);
    const QString text = PillToggleGeometry::label(on);
    const QSizeF textSize(metrics.horizontalAdvance(text), metrics.height());
    painter.setFont(labelFont);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(PillToggleGeometry::labelOrigin(bounds, on, textSize), textSize),
                     Qt::AlignLeft | Qt::AlignTop, text);

    // A soft shadow half a point below the knob: two widening rings of thin black stand in for
    // a 1.5-point blur.
    const QRectF knob = PillToggleGeometry::knob(bounds, on);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 26));
    // The rings go from widest to narrowest and the knob comes last, so only their rims remain
    // visible around it.
    painter.drawEllipse(knob.translated(0, 0.5).adjusted(-1, -1, 1, 1));
    painter.setBrush(QColor(0, 0, 0, 38));
    painter.drawEllipse(knob.translated(0, 0.5).adjusted(-0.4, -0.4, 0.4, 0.4));
    painter.setBrush(Qt::white);
    painter.drawEllipse(knob);

    // The policy check keeps the ring away when code gives focus to a switch set to take none.
    if (hasFocus() && focusPolicy() != Qt::NoFocus) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1));
        painter.drawRoundedRect(PillToggleGeometry::pill(bounds), radius, radius);
    }
}

void PillToggleSwitch::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        // Other buttons pass on to the parent widget.
        event->ignore();
        return;
    }
    event->accept();
    click();  // does nothing while disabled
}

// The press has already done the whole click, so the release and any move end here, reaching
// neither the base class's button handling nor the parent.
void PillToggleSwitch::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void PillToggleSwitch::mouseMoveEvent(QMouseEvent* event) { event->accept(); }

}  // namespace quorvel::shell
