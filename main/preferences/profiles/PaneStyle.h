#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QToolButton>
#include <QPalette>
#include <QString>
#include <string_view>

#include "main/shell/screen/TextScale.h"

namespace quorvel::preferences::style {

/// The text of captions and hints, as the theme tones text down (what labels with the
/// PlaceholderText role show too).
inline QColor secondaryText(const QPalette& palette) { return palette.color(QPalette::PlaceholderText); }

inline QColor systemGreen() { return {52, 199, 89}; }
inline QColor systemRed() { return {255, 59, 48}; }

/// `drawn` pixels at the desktop's text scale (see TextScale).
inline int scaled(double drawn) { return shell::TextScale::px(drawn); }

/// `font` at `pixels` pixels as drawn beside 12-pixel body text: sizes are given as the pixels a
/// user sees, whatever the screen's density setting says about points, and grow with a desktop
/// font larger than that.
inline QFont sized(QFont font, int pixels, QFont::Weight weight = QFont::Normal) {
    font.setPixelSize(scaled(pixels));
    font.setWeight(weight);
    return font;
}

/// A caption or hint label: plain text, `pixels` high, in the theme's toned-down text colour
/// (a role, not a colour, so it follows the palette it is shown with, light or dark).
inline QLabel* secondaryLabel(const QString& text, int pixels) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(sized(label->font(), pixels));
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

/// A small square button of a list's button row ("+", "−", the gear).
inline QToolButton* squareButton(const QString& text, const char* objectName, int width = 26) {
    auto* button = new QToolButton;
    button->setObjectName(QString::fromLatin1(objectName));
    button->setText(text);
    button->setFixedSize(scaled(width), scaled(22));
    return button;
}

/// A tool tip that shows `text` as it is: tool tips take anything that looks like markup for
/// markup, and names and paths come from outside.
inline QString plainToolTip(const QString& text) {
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

/// A text of the program's own (a title, a hint) for a widget.
inline QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace quorvel::preferences::style
