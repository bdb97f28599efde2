/*
 * Runs alerts as real Qt message boxes. The first test builds a box from an alert and inspects its
 * widgets without running it. The second lets UpdateChecker raise its alert through
 * QtAlertPresenter, with a scripted feed answer and a hand-driven main queue, and ends the box
 * from a timer that fires inside the alert's own event loop. That timer has to be set before the
 * queue is drained, because the drain does not return while the alert is open.
 */
#include "main/shell/app/QtAlertPresenter.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <functional>

#include "main/shell/update/UpdateChecker.h"
#include "tests/main/shell/support/Pictures.h"
#include "tests/main/shell/update/UpdateFakes.h"
#include "tests/support/VirtualTime.h"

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
        // The indexing below relies on this count, so a mismatch stops the test here.
        ASSERT_EQ(buttons.size(), 2u);
        EXPECT_EQ(buttons[0]->text(), "Move to /opt");
        EXPECT_EQ(static_cast<QAbstractButton*>(box->defaultButton()), buttons[0]);
        ASSERT_NE(box->checkBox(), nullptr);
        EXPECT_EQ(box->checkBox()->text(), "Do not ask again");
        // QMessageBox offers no accessor for this label, so it is found by the object name Qt
        // gives it internally.
        const auto* informative = box->findChild<QLabel*>("qt_msgbox_informativelabel");
        ASSERT_NE(informative, nullptr);
        // Qt's default, AutoText, would take the tags in the path for rich text and show bold type
        // and a link instead of the characters themselves.
        EXPECT_EQ(informative->textFormat(), Qt::PlainText);
        EXPECT_FALSE(informative->openExternalLinks());
        box->adjustSize();
        // The box is never shown, so it is sized explicitly before grab() renders it into a
        // picture.
        box->grab().save(test::picturePath(QString("alert-%1.png").arg(shade)));
    }
}

// The launch check's alert offers "Skip This Version"; every way of ending it other than its
// buttons must mean "Later", which stores nothing. Quitting ends every event loop for good, so
// it comes last.
TEST(QtAlertPresenter, TheLaunchChecksAlertEndedOtherThanByItsButtonsMeansLater) {
    test::VirtualTime time;
    // Work the checker posts here waits until time.drain() runs it.
    test::ManualQueue& main = time.makeQueue();
    ScriptedFetcher fetcher;
    MemoryDefaults defaults;
    QtAlertPresenter alerts;
    RecordingOpener opener;
    UpdateChecker checker({
        .main = main,
        .fetcher = fetcher,
        .defaults = defaults,
        .alerts = alerts,
        .links = opener,
        .updateHost = "updates.example.org",
        .running = {"2.3.0", "240"},
    });
    const std::pair<const char*, std::function<void(QWidget*)>> endings[] = {
        {"Escape",
         [](QWidget* box) {
             // Sent straight to the box, so the key arrives without the window needing keyboard
             // focus.
             QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(box, &escape);
         }},
        {"its window closed", [](QWidget* box) { box->close(); }},
        {"the program quitting", [](QWidget*) { QApplication::exit(0); }},
    };
    for (const auto& [ending, end] : endings) {
        SCOPED_TRACE(ending);
        QString shown;
        // A zero timer fires only once an event loop runs, which is when the alert is already the
        // active modal widget.
        QTimer::singleShot(0, [&shown, ending = ending, end = end] {
            QWidget* box = QApplication::activeModalWidget();
            ASSERT_NE(box, nullptr);
            shown = box->findChild<QLabel*>("qt_msgbox_label")->text();
            end(box);
            // A box that ignored the request would wait for ever. (Quitting ends the loop once
            // this returns.)
            if (std::string(ending) != "the program quitting" && QApplication::activeModalWidget() == box) {
                ADD_FAILURE() << "the alert stayed open";
                static_cast<QDialog*>(box)->reject();
            }
        });
        checker.checkForUpdates(false);
        // Version 2.4.0 build 250 is newer than the running 2.3.0 build 240, so there is an update
        // to offer.
        fetcher.answer(FeedResponse::http(
            200, R"({"quorvel": {"version": "2.4.0", "build": 250, "download_url": "https://example.org/get",)"
                 R"( "release_notes_url": "https://example.org/notes", "summary": "Faster."}})"));
        time.drain();
        EXPECT_TRUE(shown.contains("2.4.0")) << shown.toStdString();
        // The same defaults and opener serve all three endings, so a skipped version or an opened
        // link from any round would show up here.
        EXPECT_EQ(defaults.skipped, std::nullopt);
        EXPECT_TRUE(opener.opened.empty());
    }
}

}  // namespace
}  // namespace quorvel::shell
