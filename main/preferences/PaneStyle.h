#pragma once

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QPalette>
#include <QToolButton>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <string_view>
#include <vector>

/// Small pieces the preference panes share, so the pages look alike.
namespace quorvel::preferences {

/// The application's font scaled so that `size` 13 is the desktop's body text. The panes' text
/// sizes are given against a body size of 13, so they keep their proportions to whatever font
/// the desktop uses.
inline QFont paneFont(double size, QFont::Weight weight = QFont::Normal) {
    QFont font = QApplication::font();
    if (font.pointSizeF() > 0) {
        font.setPointSizeF(font.pointSizeF() * size / 13.0);
    } else {
        font.setPixelSize(qMax(1, qRound(font.pixelSize() * size / 13.0)));
    }
    font.setWeight(weight);
    return font;
}

/// Gives notes and captions the dimmer text of secondary labels, taken from their pane's palette,
/// and gives it again whenever that palette changes (a label keeps the colour it was given, so it
/// would stay dark on a dark theme otherwise).
class SecondaryTextTint final : public QObject {
public:
    explicit SecondaryTextTint(QWidget& pane) : QObject(&pane), pane_(pane) { pane.installEventFilter(this); }

    void add(QWidget& text) {
        texts_.push_back(&text);
        tint(text);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &pane_ && event->type() == QEvent::PaletteChange) {
            for (QWidget* text : texts_) tint(*text);
        }
        return false;
    }

private:
    void tint(QWidget& text) const {
        QPalette tinted = pane_.palette();
        for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            QColor colour = tinted.color(group, QPalette::WindowText);
            colour.setAlphaF(group == QPalette::Disabled ? 0.4 : 0.62);
            tinted.setColor(group, QPalette::WindowText, colour);
        }
        text.setPalette(tinted);
    }

    QWidget& pane_;
    std::vector<QWidget*> texts_;
};

/// At least `drawn` wide, as the page was drawn, and never narrower than its content needs (a
/// minimum set by hand would otherwise let a layout squeeze its text).
inline void setDrawnMinimumWidth(QWidget* widget, int drawn) {
    widget->setMinimumWidth(std::max(drawn, widget->minimumSizeHint().width()));
}

/// A row that starts `indent` points in from its layout's edge.
inline QHBoxLayout* indentedRow(int indent) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(indent, 0, 0, 0);
    row->setSpacing(0);
    return row;
}

/// A check box that tests and accessibility tools find by `name`.
inline QCheckBox* namedCheckbox(const char* name, std::string_view title, QWidget* parent) {
    auto* box = new QCheckBox(QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())), parent);
    box->setObjectName(name);
    return box;
}

inline QFrame* separatorLine(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

/// The "?" button that opens the manual.
inline QToolButton* helpButton(QWidget* parent, std::function<void()> openHelp) {
    auto* help = new QToolButton(parent);
    help->setObjectName("helpButton");
    help->setText("?");
    help->setToolTip("Manual");
    QObject::connect(help, &QToolButton::clicked, parent, [openHelp = std::move(openHelp)] {
        if (openHelp) openHelp();
    });
    return help;
}

}  // namespace quorvel::preferences
