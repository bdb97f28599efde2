/*
 * Drives a real analytics window through its buttons and dialogs, on the fixture's store and
 * virtual clock. A test puts counters into the store, lets the window catch up by an announcement,
 * by show() or by refresh(), and then reads the cards, charts and alerts. Dialogs are window modal
 * and don't block, so a click returns at once and the test finds the open dialog among the
 * window's children and answers it. Exports go to real files in a temporary folder, except where a
 * failing writer stands in.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <filesystem>
#include <tuple>

#include "main/shell/analytics/AnalyticsWindowController.h"
#include "main/shell/analytics/DailyHistoryChartView.h"
#include "main/shell/analytics/TopAppsBarChartView.h"
#include "tests/main/shell/analytics/AnalyticsFixture.h"
#include "tests/main/shell/support/Pictures.h"
#include "tests/support/TempFolder.h"

namespace quorvel::shell {
namespace {

/// Fails every write with a text that looks like markup, as a path may.
struct FailingWriter final : files::FileWriter {
    std::string makeDirectory(const std::string&, unsigned) override { return {}; }
    // The path goes into the message so that a test can tell which file the export tried to
    // replace.
    std::string writeAtomically(const std::string& path, const std::string&, unsigned) override {
        return "cannot replace " + path + ": <b>No space left on device</b>";
    }
    std::string renameWithoutReplacing(const std::string&, const std::string&) override { return {}; }
    std::string removeLeftoverTemporaries(const std::string&) override { return {}; }
};

class AnalyticsWindowTest : public test::AnalyticsFixture {
protected:
    // Eight applications chosen to show what is summed and what is charted. The hidden tracker has
    // the largest month, 9,000,000,000 bytes: it counts in the month card but must not lead the
    // chart. Seven visible applications remain for six chart rows. Everything is assigned rather
    // than added, so calling this again restores the same state instead of doubling it.
    void addTraffic() {
        addApp("/usr/lib/firefox/firefox", "Firefox", {.session = 48'200'000, .day = 310'000'000, .month = 4'120'000'000});
        addApp("/usr/bin/curl", "curl", {.session = 1'500, .day = 1'500, .month = 96'000});
        addApp("/usr/bin/thunderbird", "Thunderbird", {.session = 2'400'000, .day = 18'000'000, .month = 730'000'000});
        addApp("quorvel.group.System", "System Services", {.session = 610'000, .day = 9'100'000, .month = 212'000'000});
        addApp("/opt/Telegram/Telegram", "Telegram Desktop with a very long name", {.day = 0, .month = 38'000'000});
        addApp("/usr/bin/ssh", "ssh", {.month = 2'900'000});
        addApp("/usr/bin/wget", "wget", {.month = 400'000});
        addApp("/usr/libexec/tracker", "tracker", {.month = 9'000'000'000}, true);
        store.blockedAttemptsTotal = 27;
        const std::int64_t history[] = {820'000'000, 0, 1'900'000'000, 640'000'000, 75'000'000, 0, 0,
                                        2'300'000'000, 1'150'000'000, 300'000, 990'000'000, 1'400'000'000, 510'000'000, 327'000'000};
        // Offset -13 reads history[0] and offset 0, today, reads history[13]. Days without traffic
        // get no key at all, so the chart has to fill those gaps itself.
        for (int offset = -13; offset <= 0; ++offset) {
            if (history[offset + 13] > 0) store.dailyHistory[store.dayKeyFromToday(offset)] = history[offset + 13];
        }
    }

    // Matches the whole caption, dots included. Callers use the result without a null check, so a
    // renamed button has to be renamed in the tests too.
    QPushButton* button(const QString& text) {
        for (auto* candidate : controller->window().findChildren<QPushButton*>()) {
            if (candidate->text() == text) return candidate;
        }
        return nullptr;
    }
    // The visibility check matters because tests open several dialogs in a row: one already
    // answered may still be a child of the window and must not be taken for the new one.
    template <typename Dialog>
    Dialog* openDialog() {
        for (auto* dialog : controller->window().findChildren<Dialog*>()) {
            if (dialog->isVisible()) return dialog;
        }
        return nullptr;
    }

    // Declared before the controller and therefore destroyed after it, so a controller built on
    // this writer never outlives it.
    FailingWriter failingWriter;
    std::unique_ptr<AnalyticsWindowController> controller =
        std::make_unique<AnalyticsWindowController>(store, state.center, time.clock());
};

TEST_F(AnalyticsWindowTest, FollowsTheStoresAnnouncementsShownOrNot) {
    EXPECT_EQ(controller->window().windowTitle(), "Quorvel Usage Analytics");
    EXPECT_EQ(controller->sessionCardVal().text(), "0 B");
    EXPECT_EQ(controller->blockedCardVal().text(), "0");
    EXPECT_FALSE(controller->window().isVisible());

    // The window is still hidden here, and the figures have to arrive all the same once the queued
    // work has been drained.
    addTraffic();
    store.notifyAppsUpdated();
    time.drain();
    // 48,200,000 + 1,500 + 2,400,000 + 610,000 = 51,211,500 bytes, shown as 51.2 MB.
    EXPECT_EQ(controller->sessionCardVal().text(), "51.2 MB");
    EXPECT_EQ(controller->todayCardVal().text(), "337 MB");
    // The visible applications add up to 5,103,396,000 bytes; with the hidden tracker's
    // 9,000,000,000 the sum is 14,103,396,000, shown as 14.10 GB.
    EXPECT_EQ(controller->monthCardVal().text(), "14.10 GB");
    EXPECT_EQ(controller->blockedCardVal().text(), "27");
    // Firefox in front shows that the larger but hidden tracker was left out.
    ASSERT_EQ(controller->topAppsChart().items().size(), 6u);
    EXPECT_EQ(controller->topAppsChart().items().front(), (ChartItem{"Firefox", 4'120'000'000}));
    EXPECT_EQ(controller->dailyChart().days().back().bytes, 327'000'000);

    store.blockedAttemptsTotal = 28;
    store.notifyStateChanged();
    time.drain();
    EXPECT_EQ(controller->blockedCardVal().text(), "28");

    // No announcement and no drain this time: show() itself has to read the store again.
    store.blockedAttemptsTotal = 29;
    controller->show();
    EXPECT_TRUE(controller->window().isVisible());
    EXPECT_EQ(controller->blockedCardVal().text(), "29");
}

TEST_F(AnalyticsWindowTest, ClearDataAsksFirstAndClearsOnlyWhenConfirmed) {
    // Cancel comes first, so its round proves that the data survives; the second round then starts
    // from the same figures and clears them.
    for (const QString answer : {"Cancel", "Clear Statistics"}) {
        addTraffic();
        controller->show();
        button("Clear Data...")->click();
        auto* alert = openDialog<QMessageBox>();
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->icon(), QMessageBox::Warning);
        EXPECT_EQ(alert->text(), "Clear All Usage Statistics?");
        EXPECT_EQ(alert->informativeText(),
                  "This will reset Session, Today, Monthly, and 14-day traffic history as well as blocked attempt "
                  "counters to zero. Your firewall rules and profiles will not be affected.");
        EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
        QStringList titles;
        // Only the set of captions is checked, not their order.
        for (auto* b : alert->buttons()) titles << b->text();
        EXPECT_EQ(titles.size(), 2);
        EXPECT_TRUE(titles.contains("Clear Statistics") && titles.contains("Cancel"));
        EXPECT_EQ(alert->defaultButton()->text(), "Clear Statistics");

        for (auto* b : alert->buttons()) {
            if (b->text() == answer) b->click();
        }
        // Nothing is drained between the click and these checks, so a confirmed clear must reach
        // the store and the cards within the click itself.
        const bool cleared = answer == "Clear Statistics";
        EXPECT_EQ(controller->sessionCardVal().text(), cleared ? "0 B" : "51.2 MB") << answer.toStdString();
        EXPECT_EQ(controller->blockedCardVal().text(), cleared ? "0" : "27");
        EXPECT_EQ(store.apps.at("/usr/bin/curl").monthBytes, cleared ? 0 : 96'000);
        EXPECT_EQ(store.dailyHistory.empty(), cleared);
    }
}

TEST_F(AnalyticsWindowTest, ExportsGoWhereTheUserChoseAndCancellingWritesNothing) {
    addTraffic();
    controller->show();
    test::TempFolder folder;
    for (const auto& [title, format, name] : {std::tuple{"Export CSV...", ExportFormat::csv, "Quorvel-Usage-2026-03-05.csv"},
                                              std::tuple{"Export JSON...", ExportFormat::json, "Quorvel-Usage-2026-03-05.json"}}) {
        // The prefix makes the path differ from the suggested name, so a file found here proves
        // that the user's choice was used and not the default.
        const std::string path = folder / (std::string("chosen-") + name);
        button(title)->click();
        auto* dialog = openDialog<QFileDialog>();
        ASSERT_NE(dialog, nullptr) << title;
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
        ASSERT_EQ(dialog->selectedFiles().size(), 1);
        // The leading slash makes the whole last path component match, not merely its ending.
        EXPECT_TRUE(dialog->selectedFiles().front().endsWith(QString("/") + name)) << dialog->selectedFiles().front().toStdString();
        // A path is chosen before rejecting, so the missing file is due to the cancel and not to
        // an empty selection.
        dialog->selectFile(QString::fromStdString(path));
        dialog->reject();
        EXPECT_FALSE(std::filesystem::exists(path)) << title;

        button(title)->click();
        dialog = openDialog<QFileDialog>();
        ASSERT_NE(dialog, nullptr);
        dialog->selectFile(QString::fromStdString(path));
        // QFileDialog makes accept() protected while QDialog has it public; the call is virtual,
        // so the file dialog's own version still runs.
        static_cast<QDialog*>(dialog)->accept();  // what the Save button does
        // The expected document is built after the export, yet the JSON's exportedAt agrees
        // because virtual time has not moved on in between.
        EXPECT_EQ(files::RealFileSystem::shared().readFile(path, 1 << 20),
                  UsageExport::document(format, store, time.now()))
            << title;
        EXPECT_EQ(openDialog<QMessageBox>(), nullptr);
    }
}

TEST_F(AnalyticsWindowTest, AFailedExportShowsTheSystemsReasonAsPlainText) {
    // The new controller is built before the assignment destroys the old one, so for a moment both
    // exist on the same store.
    controller = std::make_unique<AnalyticsWindowController>(store, state.center, time.clock(), failingWriter);
    controller->show();
    test::TempFolder folder;
    button("Export CSV...")->click();
    auto* dialog = openDialog<QFileDialog>();
    ASSERT_NE(dialog, nullptr);
    dialog->selectFile(QString::fromStdString(folder / "usage.csv"));
    static_cast<QDialog*>(dialog)->accept();  // what the Save button does

    auto* alert = openDialog<QMessageBox>();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->icon(), QMessageBox::Warning);
    EXPECT_EQ(alert->text(), "Could Not Export Usage Data");
    // The slash binds tighter than the plus signs, so the folder and file name are joined first.
    // The tags must come through unchanged.
    EXPECT_EQ(alert->informativeText().toStdString(), "cannot replace " + folder / "usage.csv" + ": <b>No space left on device</b>");
    // This is the object name Qt gives the label that holds the informative text. With any format
    // that reads markup, the tags would vanish and the words turn bold.
    auto* label = alert->findChild<QLabel*>("qt_msgbox_informativelabel");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

// A fixed dark palette, so the dark picture does not depend on the desktop the tests run on.
// setColor without a colour group sets active, inactive and disabled alike.
QPalette darkDesktopPalette() {
    QPalette p;
    const QColor window(0x2b, 0x2b, 0x2b), base(0x1e, 0x1e, 0x1e), text(0xee, 0xee, 0xee), button(0x3a, 0x3a, 0x3a);
    for (const auto role : {QPalette::Window, QPalette::Button}) p.setColor(role, role == QPalette::Window ? window : button);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) p.setColor(role, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Mid, QColor(0x5a, 0x5a, 0x5a));
    p.setColor(QPalette::Light, QColor(0x50, 0x50, 0x50));
    p.setColor(QPalette::Dark, QColor(0x18, 0x18, 0x18));
    p.setColor(QPalette::Highlight, QColor(0x35, 0x84, 0xe4));
    return p;
}

// Not a check: pictures of the window with a month of traffic, to look at.
TEST_F(AnalyticsWindowTest, Pictures) {
    addTraffic();
    controller->show();
    const struct {
        const char* file;
        QPalette palette;
        QSize size;
    } pictures[] = {
        {"analytics-window-light.png", QApplication::style()->standardPalette(), {660, 520}},
        {"analytics-window-dark.png", darkDesktopPalette(), {660, 520}},
        {"analytics-window-smallest.png", QApplication::style()->standardPalette(), {580, 460}},
    };
    for (const auto& picture : pictures) {
        controller->window().setPalette(picture.palette);
        controller->window().resize(picture.size);
        // Lets the pending layout and paint events of the new size and palette run before the
        // window is grabbed.
        QApplication::processEvents();
        EXPECT_TRUE(controller->window().grab().save(test::picturePath(picture.file))) << picture.file;
    }
    // The maps are emptied behind the window's back, so refresh() has to be called by hand. The
    // picture keeps the last size, 580 by 460, and the blocked count is still 27.
    store.apps.clear();
    store.dailyHistory.clear();
    controller->refresh();
    controller->window().setPalette(QApplication::style()->standardPalette());
    EXPECT_TRUE(controller->window().grab().save(test::picturePath("analytics-window-empty.png")));
}

}  // namespace
}  // namespace quorvel::shell
