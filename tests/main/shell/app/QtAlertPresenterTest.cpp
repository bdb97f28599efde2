#include "main/shell/app/QtAlertPresenter.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

namespace quorvel::shell {
namespace {

// The offer to move, with a path that looks like markup in its text; saved in light and dark
// palettes to look at.
TEST(QtAlertPresenter, AlertTextsStayPlainAndTheCheckBoxIsShown) {
    const engines::Alert alert{
        .style = engines::Alert::Style::warning,
        .messageText = "Could not move Quorvel",
        .informativeText = "/home/ann/<b>Quorvel</b> & <a href=\"x\">co</a>: Permission denied",
        .buttons = {"Move to /opt", "Do Not Move"},
        .checkBox = "Do not ask again",
    };
    for (const char* shade : {"light", "dark"}) {
        std::vector<QAbstractButton*> buttons;
        const auto box = makeAlertBox(alert, buttons);
        if (std::string(shade) == "dark") {
            QPalette dark;
            dark.setColor(QPalette::Window, QColor(0x24, 0x24, 0x24));
            dark.setColor(QPalette::WindowText, Qt::white);
            dark.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
            dark.setColor(QPalette::ButtonText, Qt::white);
            box->setPalette(dark);
        }
        ASSERT_EQ(buttons.size(), 2u);
        EXPECT_EQ(buttons[0]->text(), "Move to /opt");
        EXPECT_EQ(static_cast<QAbstractButton*>(box->defaultButton()), buttons[0]);
        ASSERT_NE(box->checkBox(), nullptr);
        EXPECT_EQ(box->checkBox()->text(), "Do not ask again");
        const auto* informative = box->findChild<QLabel*>("qt_msgbox_informativelabel");
        ASSERT_NE(informative, nullptr);
        EXPECT_EQ(informative->textFormat(), Qt::PlainText);
        EXPECT_FALSE(informative->openExternalLinks());
        box->adjustSize();
        box->grab().save(QString("alert-%1.png").arg(shade));
    }
}

}  // namespace
}  // namespace quorvel::shell
