#pragma once

#include <QApplication>
#include <QLayout>
#include <QPalette>
#include <QString>
#include <QStyle>
#include <QWidget>

#include "tests/main/shell/support/Pictures.h"

namespace quorvel::test {

/// A dark desktop's palette, every role the panes' controls draw with.
inline QPalette darkPanePalette() {
    QPalette p;
    const QColor window(0x2b, 0x2b, 0x2b), base(0x1e, 0x1e, 0x1e), button(0x3a, 0x3a, 0x3a), text(0xee, 0xee, 0xee);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Light, QColor(0x50, 0x50, 0x50));
    p.setColor(QPalette::Midlight, QColor(0x44, 0x44, 0x44));
    p.setColor(QPalette::Mid, QColor(0x30, 0x30, 0x30));
    p.setColor(QPalette::Dark, QColor(0x18, 0x18, 0x18));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, QColor(0x35, 0x84, 0xe4));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::PlaceholderText, QColor(0x99, 0x99, 0x99));
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, QColor(0x77, 0x77, 0x77));
    }
    return p;
}

/// What `pane` needs to show everything unsqueezed when it is `width` wide: its least width, and
/// the height its layout asks for at that width (wrapped notes included).
inline QSize neededSize(QWidget& pane, int width) {
    QLayout* layout = pane.layout();
    layout->activate();
    const int height =
        layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
    return {pane.minimumSizeHint().width(), height};
}

/// Not a check: saves `pane` at `size` as "<name>-light.png" and "<name>-dark.png" among the
/// pictures (see picturePath), to look at. Returns whether both were written.
inline bool savePanePictures(QWidget& pane, QSize size, const QString& name) {
    pane.resize(size);
    pane.show();
    pane.setPalette(QApplication::style()->standardPalette());
    const bool light = pane.grab().save(picturePath(name + "-light.png"));
    pane.setPalette(darkPanePalette());
    const bool dark = pane.grab().save(picturePath(name + "-dark.png"));
    pane.setPalette(QPalette());
    return light && dark;
}

}  // namespace quorvel::test
