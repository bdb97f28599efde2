#include "main/shell/app/QtAlertPresenter.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QMessageBox>

namespace quorvel::shell {
namespace {

// Markup in an alert's texts (an update summary, a server's error) is shown as written: no bold,
// no link that opens a file.
TEST(QtAlertPresenter, ShowsMarkupInAlertTextsAsPlainText) {
    QMessageBox box(QMessageBox::Information, "Quorvel", "<b>Quorvel</b> 9 Is Available");
    box.setInformativeText("What's new:\n<a href=\"file:///etc/passwd\">details</a>");
    QtAlertPresenter::showTextsPlain(box);
    const auto* text = box.findChild<QLabel*>("qt_msgbox_label");
    const auto* informative = box.findChild<QLabel*>("qt_msgbox_informativelabel");
    ASSERT_TRUE(text && informative);
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
    EXPECT_EQ(informative->textFormat(), Qt::PlainText);
    EXPECT_FALSE(informative->openExternalLinks());
    EXPECT_EQ(informative->text(), "What's new:\n<a href=\"file:///etc/passwd\">details</a>");
}

}  // namespace
}  // namespace quorvel::shell
