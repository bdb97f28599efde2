#pragma once

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QToolButton>
#include <QWidget>
#include <algorithm>
#include <string>
#include <vector>

namespace quorvel::test {

namespace detail {

/// The text as drawn: "&" marks a mnemonic in buttons and boxes, "&&" stands for "&".
inline QString shownText(QString text) {
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(u'&');
    text.replace(u'\x01', u'&');
    return text;
}

inline int widestWord(const QFontMetrics& metrics, const QString& text) {
    int widest = 0;
    for (const QString& word : text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
        widest = std::max(widest, metrics.horizontalAdvance(word));
    }
    return widest;
}

inline std::string describe(const QWidget& widget, const QString& text, QSize needed) {
    return std::string(widget.metaObject()->className()) + " '" + text.toStdString() + "' needs " +
           std::to_string(needed.width()) + "x" + std::to_string(needed.height()) + ", has " +
           std::to_string(widget.width()) + "x" + std::to_string(widget.height());
}

/// The room the widget's text needs, or an empty size for a widget that shows no text of its own.
inline QSize neededForText(QWidget& widget, QString& text) {
    if (auto* label = qobject_cast<QLabel*>(&widget)) {
        text = label->text();
        if (text.isEmpty() || label->textFormat() == Qt::RichText) return {};
        if (label->wordWrap()) {
            return {widestWord(label->fontMetrics(), text), label->heightForWidth(label->width())};
        }
        return label->sizeHint();
    }
    if (auto* box = qobject_cast<QGroupBox*>(&widget)) {
        text = shownText(box->title());
        if (text.isEmpty()) return {};
        return {box->fontMetrics().horizontalAdvance(text) + 2 * box->fontMetrics().averageCharWidth(), 0};
    }
    if (auto* combo = qobject_cast<QComboBox*>(&widget)) {
        text = combo->currentText();
        if (text.isEmpty()) return {};
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = combo->isEditable();
        option.frame = combo->hasFrame();
        option.currentText = text;
        const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                           QStyle::SC_ComboBoxEditField, combo);
        // The edit field is only as wide as the box makes it: the text must fit in it.
        const int missing = combo->fontMetrics().horizontalAdvance(text) - field.width();
        return {combo->width() + std::max(0, missing), combo->fontMetrics().height()};
    }
    if (auto* push = qobject_cast<QPushButton*>(&widget)) {
        text = shownText(push->text());
        if (text.isEmpty()) return {};
        QStyleOptionButton option;
        option.initFrom(push);
        option.text = push->text();
        const QRect contents = push->style()->subElementRect(QStyle::SE_PushButtonContents, &option, push);
        const int missing = push->fontMetrics().horizontalAdvance(text) - contents.width();
        return {push->width() + std::max(0, missing), push->fontMetrics().height()};
    }
    if (auto* button = qobject_cast<QAbstractButton*>(&widget)) {
        text = shownText(button->text());
        if (text.isEmpty()) return {};
        if (auto* tool = qobject_cast<QToolButton*>(button); tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly) {
            return {};
        }
        return button->sizeHint();  // check boxes, radio buttons, tool buttons with text
    }
    return {};
}

}  // namespace detail

/// Every text on `root` (itself and every widget shown in it) that is not shown whole: a label,
/// button, check box, group box or menu button narrower or lower than its text needs, or lying
/// partly outside a widget it sits in. Texts that may be cut short by design (names, with the
/// whole name in a tool tip) carry the property "elidesName" and are left out. One line each.
inline std::vector<std::string> clippedTexts(QWidget& root) {
    std::vector<std::string> clipped;
    QList<QWidget*> widgets = root.findChildren<QWidget*>();
    widgets.prepend(&root);
    for (QWidget* widget : widgets) {
        if (widget != &root && !widget->isVisibleTo(&root)) continue;
        if (widget->property("elidesName").toBool()) continue;
        QString text;
        const QSize needed = detail::neededForText(*widget, text);
        if (text.isEmpty() || needed.width() <= 0) continue;
        if (widget->width() < needed.width() || widget->height() < needed.height()) {
            clipped.push_back(detail::describe(*widget, text, needed));
            continue;
        }
        // Whole in itself, but maybe cut by what it sits in: not by a scroll area's viewport,
        // which scrolls to every part of its content.
        QRect area = widget->rect();
        for (QWidget* inner = widget; inner != &root && inner->parentWidget(); inner = inner->parentWidget()) {
            area.translate(inner->pos());
            if (const auto* scroll = qobject_cast<QAbstractScrollArea*>(inner->parentWidget()->parentWidget());
                scroll && scroll->viewport() == inner->parentWidget()) {
                break;
            }
            if (!inner->parentWidget()->rect().contains(area)) {
                clipped.push_back(detail::describe(*widget, text, needed) + ", cut by its " +
                                  inner->parentWidget()->metaObject()->className());
                break;
            }
        }
    }
    return clipped;
}

}  // namespace quorvel::test
