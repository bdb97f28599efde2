/*
 * Wires Escape and Ctrl+W to the window's own close slot, and Ctrl+Q to the given callback; the
 * window owns the shortcuts, so they go with it.
 */
#include "main/shell/app/WindowKeys.h"

#include <QKeySequence>
#include <QShortcut>
#include <QWidget>

namespace quorvel::shell {

void addWindowKeys(QWidget& window, std::function<void()> quit) {
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        QObject::connect(new QShortcut(keys, &window), &QShortcut::activated, &window, &QWidget::close);
    }
    // An empty callback leaves Ctrl+Q unbound.
    if (!quit) return;
    QObject::connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), &window), &QShortcut::activated, &window,
                     std::move(quit));
}

}  // namespace quorvel::shell
