#pragma once

#include <QMessageBox>
#include <QString>

namespace quorvel::shell {

/// A window-modal alert on `parent` whose texts are shown as they are, never as rich text or
/// links: error texts carry paths that a user or a program chose. The caller adds the buttons
/// and opens it.
QMessageBox* usageMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& message,
                             const QString& informative);

}  // namespace quorvel::shell
