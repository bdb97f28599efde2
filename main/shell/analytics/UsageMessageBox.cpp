#include "main/shell/analytics/UsageMessageBox.h"

#include <QLabel>

namespace quorvel::shell {

QMessageBox* usageMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& message,
                             const QString& informative) {
    auto* alert = new QMessageBox(icon, "Quorvel", message, QMessageBox::NoButton, parent);
    alert->setTextFormat(Qt::PlainText);
    alert->setInformativeText(informative);
    // setTextFormat does not reach the informative label, which would render markup and open links.
    if (auto* label = alert->findChild<QLabel*>("qt_msgbox_informativelabel")) {
        label->setTextFormat(Qt::PlainText);
        label->setOpenExternalLinks(false);
    }
    alert->setWindowModality(Qt::WindowModal);
    return alert;
}

}  // namespace quorvel::shell
