/*
 * Exercises the application list as a user would, with clicks, keys and menus sent to its real
 * widgets, and checks the outcome in the store, the table's model or the painted pixels. The
 * fixture fills a store and hands it to a list, whose separate pieces are then stacked in one
 * window so that rows have real positions. Changes made straight to the store show only after a
 * refresh. Time and queues are virtual, so nothing depends on the machine's clock. The last test
 * saves pictures to look at.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

#include "main/shell/popover/AppIconCache.h"
#include "main/shell/popover/ApplicationList.h"
#include "main/shell/popover/ApplicationRowDelegate.h"
#include "main/shell/popover/ApplicationTableModel.h"
#include "tests/main/shell/popover/ViewPictures.h"
#include "tests/main/shell/support/Pictures.h"
#include "tests/main/shell/support/StoreOnQueue.h"
#include "tests/support/TempFolder.h"
#include "tests/support/VirtualTime.h"

namespace quorvel::shell {
namespace {

/// The popover's lower half as the popover stacks it, 336 points wide; the pieces go with it.
std::unique_ptr<QWidget> stacked(ApplicationList& list, int height) {
    // The layout makes this widget the parent of the four pieces, so it deletes them. Tests
    // declare the list first and the window second: the window then goes first, while the list
    // still exists.
    auto widget = std::make_unique<QWidget>();
    widget->setFixedSize(336, height);
    auto* layout = new QVBoxLayout(widget.get());
    layout->setContentsMargins(6, 4, 6, 0);
    layout->setSpacing(4);
    layout->addWidget(list.sortMenu(), 0, Qt::AlignRight);
    layout->addWidget(list.searchRow());
    // The stretch of 1 gives the table all height the other pieces leave.
    layout->addWidget(list.tableArea(), 1);
    layout->addWidget(list.footer());
    list.footer()->setFixedHeight(36);
    // Lays the pieces out now instead of at the next event.
    layout->activate();
    return widget;
}

/// The picture palettes, with the roles of text fields and menus too.
QPalette fullPalette(bool dark) {
    QPalette palette = dark ? test::darkPalette() : test::lightPalette();
    const QColor text = palette.color(QPalette::WindowText);
    for (const auto role : {QPalette::Text, QPalette::ButtonText}) palette.setColor(role, text);
    palette.setColor(QPalette::Button, palette.color(QPalette::Window));
    QColor placeholder = text;
    // Placeholder text is the normal text colour at 45 percent opacity, so it follows the light or
    // dark palette.
    placeholder.setAlphaF(0.45f);
    palette.setColor(QPalette::PlaceholderText, placeholder);
    return palette;
}

// Owns everything a list needs: icon files in a temporary folder, the clock, the icon cache and
// the store. Each test adds its applications first and makes the list afterwards.
class ApplicationListTest : public testing::Test {
protected:
    void SetUp() override {
        const std::pair<const char*, QColor> icons[] = {
            {"blue", QColor(0x2a, 0x7a, 0xe2)}, {"orange", QColor(0xf0, 0x8a, 0x24)}, {"green", QColor(0x3a, 0xb0, 0x5a)},
            {"purple", QColor(0x8e, 0x5a, 0xd0)}, {"grey", QColor(0x70, 0x78, 0x80)},
        };
        for (const auto& [name, color] : icons) {
            QImage image(64, 64, QImage::Format_ARGB32);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setBrush(color);
            painter.setPen(Qt::NoPen);
            painter.drawRoundedRect(QRectF(4, 4, 56, 56), 14, 14);
            // Ended before saving, so that no drawing is still pending on the image.
            painter.end();
            ASSERT_TRUE(image.save(QString::fromStdString(temp / (std::string(name) + ".png"))));
        }
    }

    // Puts an application into the store and returns the stored entry, so a test can set further
    // fields on it. Id and path are both "/usr/bin/" plus the name, which is the form the tests
    // compare. The icon name must be one of those drawn in SetUp.
    AppEntry& add(const std::string& name, std::int64_t bytes, bool allowed = true, const char* icon = "blue") {
        AppEntry entry{.id = "/usr/bin/" + name, .name = name, .path = "/usr/bin/" + name};
        entry.iconPath = temp / (std::string(icon) + ".png");
        entry.lastActivityDate = time.now();
        entry.sessionBytes = bytes;
        // emplace keeps an entry that is already there, so adding the same name twice would not
        // replace its byte count.
        AppEntry& stored = store().apps.emplace(entry.id, entry).first->second;
        // The permission is set through the store after the entry exists, as it is not set as part
        // of the entry.
        store().setAppAllowed(entry.id, allowed);
        return stored;
    }

    QuorvelStore& store() { return fixture.store; }
    std::unique_ptr<ApplicationList> makeList() {
        return std::make_unique<ApplicationList>(store(), icons, nullptr, time.clock());
    }
    static QTableView* tableOf(ApplicationList& list) { return list.tableArea()->findChild<QTableView*>("applicationTable"); }
    static ApplicationTableModel* modelOf(ApplicationList& list) {
        return static_cast<ApplicationTableModel*>(tableOf(list)->model());
    }
    // The ids in the order the rows now stand, so one comparison checks both filter and sorting.
    static std::vector<std::string> ids(ApplicationList& list) {
        std::vector<std::string> out;
        for (const AppRow& row : modelOf(list)->rows()) out.push_back(row.id());
        return out;
    }
    // Asks the delegate where the box is, so clicks follow the drawing if its layout changes. The
    // point is in viewport coordinates, hence the clicks go to the viewport and not to the table.
    static QPoint boxCentre(ApplicationList& list, int row) {
        QTableView* table = tableOf(list);
        return ApplicationRowDelegate::checkBoxRect(table->visualRect(table->model()->index(row, 0))).center();
    }
    /// Opens the row menu at `point` of the table's viewport; the menu, or null when none opened.
    static QMenu* openRowMenu(ApplicationList& list, QPoint point) {
        QTableView* table = tableOf(list);
        // Stands in for a right click. The menu is then looked up by object name, so one left over
        // from before would be found instead: tests close a menu and process events before opening
        // the next.
        emit table->customContextMenuRequested(point);
        return table->findChild<QMenu*>("applicationRowMenu");
    }
    // Compares the whole text; null when no item carries it.
    static QAction* item(QMenu* menu, const QString& text) {
        for (QAction* action : menu->actions()) {
            if (action->text() == text) return action;
        }
        return nullptr;
    }

    // The order matters: the clock makes the queues, and the icon cache takes two of them. Its
    // scan returns an empty index, so no desktop entry of the machine can supply an icon.
    test::TempFolder temp;
    test::VirtualTime time;
    dispatch::Queue& iconQueue = time.makeQueue();
    AppIconCache icons{time.makeQueue(), iconQueue, [] { return DesktopEntryIndex{}; }};
    test::StoreOnQueue fixture{time.makeQueue(), time.makeQueue()};
};

TEST_F(ApplicationListTest, ClickingTheCheckBoxAllowsAndBlocksThroughTheStore) {
    add("editor", 3000, true);
    add("resolver", 2000, true).allowBlocking = false;
    // By name, editor is row 0 and resolver row 1, and blocking one cannot move it.
    store().settings.sortMode = AppSortMode::name;
    auto list = makeList();
    const auto window = stacked(*list, 400);
    // Shown before any row position is asked for, so the table has its final geometry.
    window->show();
    QTableView* table = tableOf(*list);
    ASSERT_EQ(ids(*list), (std::vector<std::string>{"/usr/bin/editor", "/usr/bin/resolver"}));

    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, boxCentre(*list, 0));
    EXPECT_FALSE(store().isAppAllowed("/usr/bin/editor"));
    EXPECT_EQ(modelOf(*list)->index(0, 0).data(Qt::CheckStateRole), Qt::Unchecked);  // refreshed at once
    // The same box again: the second click undoes the first.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, boxCentre(*list, 0));
    EXPECT_TRUE(store().isAppAllowed("/usr/bin/editor"));

    // Pressed on one box, released on another: neither changes.
    QTest::mousePress(table->viewport(), Qt::LeftButton, {}, boxCentre(*list, 0));
    QTest::mouseRelease(table->viewport(), Qt::LeftButton, {}, boxCentre(*list, 1));
    EXPECT_TRUE(store().isAppAllowed("/usr/bin/editor"));

    // A disabled box does nothing, and the name beside a box is not a box.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, boxCentre(*list, 1));
    EXPECT_TRUE(store().isAppAllowed("/usr/bin/resolver"));
    // 120 to the right of the box's centre is still the same row, but in the name.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, boxCentre(*list, 0) + QPoint(120, 0));
    EXPECT_TRUE(store().isAppAllowed("/usr/bin/editor"));
}

TEST_F(ApplicationListTest, TheRowMenuActsOnTheApplicationItWasOpenedOn) {
    add("alpha", 9000);
    add("beta", 5000);
    add("resolver", 1000).allowBlocking = false;
    store().settings.sortMode = AppSortMode::dataUsage;
    auto list = makeList();
    const auto window = stacked(*list, 400);
    window->show();
    QTableView* table = tableOf(*list);
    // Kept as a point, not as a row: after the reordering below, the same spot belongs to beta.
    const QPoint firstRow = table->visualRect(modelOf(*list)->index(0, 0)).center();

    QMenu* menu = openRowMenu(*list, firstRow);
    ASSERT_NE(menu, nullptr);
    QStringList texts;
    for (QAction* action : menu->actions()) texts.append(action->isSeparator() ? "-" : action->text());
    EXPECT_EQ(texts, (QStringList{"Toggle Allow / Block", "Show in File Manager", "Add to Loopback Whitelist", "-",
                                  "Reset Counter"}));
    for (QAction* action : menu->actions()) EXPECT_TRUE(action->shortcut().isEmpty());

    // Traffic reorders the rows while the menu is open: beta now sits in the first row.
    store().apps.at("/usr/bin/beta").sessionBytes = 20000;
    // The store was changed directly, so the list has to be told before the rows can move.
    list->refreshAppsOnly();
    ASSERT_EQ(ids(*list).front(), "/usr/bin/beta");
    // The open menu keeps to the application it was opened on: alpha's 9000 becomes 0, while beta,
    // now under that point, keeps its 20000.
    item(menu, "Reset Counter")->trigger();
    EXPECT_EQ(store().apps.at("/usr/bin/alpha").sessionBytes, 0);
    EXPECT_EQ(store().apps.at("/usr/bin/beta").sessionBytes, 20000);
    menu->close();
    QApplication::processEvents();

    menu = openRowMenu(*list, firstRow);
    item(menu, "Toggle Allow / Block")->trigger();
    EXPECT_FALSE(store().isAppAllowed("/usr/bin/beta"));
    item(menu, "Add to Loopback Whitelist")->trigger();
    // Triggered twice on purpose: the whitelist must hold the id only once.
    item(menu, "Add to Loopback Whitelist")->trigger();
    EXPECT_EQ(store().settings.loopbackWhitelistAppIDs, std::vector<std::string>{"/usr/bin/beta"});
    menu->close();
    QApplication::processEvents();

    // Looked up by id, since alpha's reset and beta's growth have changed the order.
    const int resolverRow = modelOf(*list)->rowOf("/usr/bin/resolver");
    const QModelIndex resolverName = modelOf(*list)->index(resolverRow, 0);
    EXPECT_EQ(resolverName.data(Qt::ToolTipRole).toString(), "resolver\n/usr/bin/resolver");
    menu = openRowMenu(*list, table->visualRect(resolverName).center());
    EXPECT_FALSE(item(menu, "Toggle Allow / Block")->isEnabled());
    EXPECT_TRUE(item(menu, "Show in File Manager")->isEnabled());
    menu->close();
    QApplication::processEvents();

    // A row known only by a name has no path to show.
    store().apps.at("/usr/bin/resolver").path = "resolver";
    // A plain model index does not follow moving rows. resolverName stays right because only the
    // path changed: with 20000, 1000 and 0 bytes, resolver is still second.
    list->refreshAppsOnly();
    EXPECT_EQ(resolverName.data(Qt::ToolTipRole).toString(), "resolver");
    menu = openRowMenu(*list, table->visualRect(resolverName).center());
    EXPECT_FALSE(item(menu, "Show in File Manager")->isEnabled());
    menu->close();
    QApplication::processEvents();

    // Below the last row there is nothing to act on, so no menu opens.
    EXPECT_EQ(openRowMenu(*list, QPoint(50, table->viewport()->height() - 5)), nullptr);
}

TEST_F(ApplicationListTest, SearchFiltersTheRowsAndTypeAheadJumpsToAName) {
    for (const char* name : {"Browser", "Chat", "editor", "Terminal", "tracker", "Archive"}) add(name, 1000);
    store().settings.sortMode = AppSortMode::name;
    auto list = makeList();
    const auto window = stacked(*list, 400);
    window->show();
    auto* field = list->searchRow()->findChild<QLineEdit*>("searchField");
    auto* empty = list->tableArea()->findChild<QLabel*>("emptyLabel");
    // isHidden reads the label's own flag, whatever its parents show.
    EXPECT_TRUE(empty->isHidden());

    list->setSearchVisible(true);
    EXPECT_EQ(field->placeholderText(), "Filter applications...");
    // The match is anywhere in the name and ignores case, so only Chat drops out. The order
    // ignores case too, with editor between Browser and Terminal.
    QTest::keyClicks(field, "R");
    EXPECT_EQ(ids(*list), (std::vector<std::string>{"/usr/bin/Archive", "/usr/bin/Browser", "/usr/bin/editor",
                                                    "/usr/bin/Terminal", "/usr/bin/tracker"}));
    // The field now holds "Rch", found only in Archive; with the "x" after it, nothing matches and
    // the empty label takes over.
    QTest::keyClicks(field, "ch");
    EXPECT_EQ(ids(*list), std::vector<std::string>{"/usr/bin/Archive"});
    QTest::keyClicks(field, "x");
    EXPECT_TRUE(ids(*list).empty());
    EXPECT_FALSE(empty->isHidden());
    EXPECT_EQ(empty->text(), "No active applications yet");

    // Hiding the field also clears it; otherwise a filter nobody can see would go on hiding rows.
    list->setSearchVisible(false);
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_EQ(ids(*list).size(), 6u);
    EXPECT_TRUE(empty->isHidden());

    QTableView* table = tableOf(*list);
    // Terminal and tracker both begin with the letter; the first in row order wins.
    list->typeAheadSelect(QChar('T'));
    EXPECT_EQ(table->currentIndex().row(), modelOf(*list)->rowOf("/usr/bin/Terminal"));
    list->typeAheadSelect(QChar('e'));
    EXPECT_EQ(table->currentIndex().row(), modelOf(*list)->rowOf("/usr/bin/editor"));
    // No name starts with z, so the current row stays where it was.
    list->typeAheadSelect(QChar('z'));
    EXPECT_EQ(table->currentIndex().row(), modelOf(*list)->rowOf("/usr/bin/editor"));
}

TEST_F(ApplicationListTest, ASelectedRowKeepsItsTextsReadable) {
    // A blocked application with live traffic: its speed is red, its name faded.
    AppEntry& blocked = add("blocked", 1000, false);
    blocked.currentDownloadBps = 40'000;
    add("other", 2000);
    auto list = makeList();
    const auto window = stacked(*list, 300);
    window->setPalette(fullPalette(false));
    window->show();
    QTableView* table = tableOf(*list);
    const int row = modelOf(*list)->rowOf("/usr/bin/blocked");
    // The pixel sampled sits 3 from the left edge of the second column, meant to show the
    // background and not the text.
    const QRect cell = table->visualRect(table->model()->index(row, 1));
    // Grabs the viewport afresh on each call, so the same pixel can be compared before and after
    // selecting.
    const auto background = [&] { return table->viewport()->grab().toImage().pixelColor(cell.left() + 3, cell.center().y()); };
    const QColor unselected = background();
    list->typeAheadSelect(QChar('b'));
    ASSERT_EQ(table->currentIndex().row(), row);
    const QColor selected = background();
    // Marked, but faintly: not the palette's solid highlight, close to the unselected background.
    EXPECT_NE(selected, unselected);
    const QColor highlight = QApplication::palette().color(QPalette::Highlight);
    // Sum of the differences in red, green and blue, from 0 for equal colours to 765 for black
    // against white.
    const auto distance = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    };
    EXPECT_LT(distance(selected, unselected), distance(selected, highlight));
    EXPECT_LT(distance(selected, unselected), 120);
}

TEST_F(ApplicationListTest, ARefreshKeepsScrollingAndTheCurrentRowAndNeverResetsTheModel) {
    // app100 to app159 with 1000 to 60000 bytes: the byte count rises with the name, so sorting by
    // usage later turns the order round.
    for (int i = 0; i < 60; ++i) add("app" + std::to_string(100 + i), 1000 * (i + 1));
    store().settings.sortMode = AppSortMode::name;
    auto list = makeList();
    const auto window = stacked(*list, 400);
    window->show();
    QTableView* table = tableOf(*list);
    ApplicationTableModel* model = modelOf(*list);
    table->setCurrentIndex(model->index(30, 0));
    // A scroll bar limits values to its range, so the list must be long enough for 600 to be
    // reached.
    table->verticalScrollBar()->setValue(600);
    // The current row is remembered by its text because its number will change: app130 is row 30
    // by name, and row 29 once the list is sorted by usage.
    const QString current = table->currentIndex().data().toString();

    // The spies count from here on, after the list was first filled, and keep counting through
    // both refreshes.
    QSignalSpy resets(model, &QAbstractItemModel::modelReset);
    QSignalSpy changes(model, &QAbstractItemModel::dataChanged);
    QSignalSpy inserts(model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removals(model, &QAbstractItemModel::rowsRemoved);

    // Every row gets new bytes but none changes place, so one dataChanged signal has to cover them
    // all.
    for (auto& [id, app] : store().apps) app.sessionBytes += 777;
    list->refreshAppsOnly();
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(inserts.count() + removals.count(), 0);
    EXPECT_EQ(table->verticalScrollBar()->value(), 600);
    EXPECT_EQ(table->currentIndex().data().toString(), current);

    // One application leaves, one arrives, and the order changes: rows move, nothing resets.
    store().apps.erase("/usr/bin/app100");
    // With 5 bytes it is the smallest, so it must end up last under the new order.
    add("app099", 5);
    store().settings.sortMode = AppSortMode::dataUsage;
    list->refreshAppsOnly();
    EXPECT_EQ(resets.count(), 0);
    // One row in and one out although nearly all change place: the others have to be moved, not
    // removed and inserted again.
    EXPECT_EQ(inserts.count(), 1);
    EXPECT_EQ(removals.count(), 1);
    EXPECT_EQ(table->verticalScrollBar()->value(), 600);
    EXPECT_EQ(table->currentIndex().data().toString(), current);
    ASSERT_EQ(model->rowCount(), 60);
    EXPECT_EQ(model->rows().front().entry.name, "app159");
    EXPECT_EQ(model->rows().back().entry.name, "app099");
}

TEST_F(ApplicationListTest, NamesStayPlainTextAndTheFooterShowsTheTotals) {
    add("<b>x</b>&y", 1500);
    auto list = makeList();
    // The model hands the name on unescaped. It is the plain text format of the labels, checked
    // next, that keeps such markup from being interpreted.
    EXPECT_EQ(modelOf(*list)->index(0, 0).data().toString(), "<b>x</b>&y");
    for (QWidget* piece : {list->sortMenu(), list->searchRow(), list->tableArea(), list->footer()}) {
        for (const QLabel* label : piece->findChildren<QLabel*>()) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
        }
    }

    QMenu submenu;
    list->fillSortMenu(submenu);
    QStringList titles;
    // The star marks the checked item, which here is the mode the store starts with.
    for (QAction* action : submenu.actions()) titles.append(action->text() + (action->isChecked() ? "*" : ""));
    EXPECT_EQ(titles, (QStringList{"Data usage", "Name", "Recent activity", "State then usage*"}));
    submenu.actions().at(1)->trigger();
    EXPECT_EQ(store().settings.sortMode, AppSortMode::name);

    auto* footer = list->footer();
    // 1500 bytes read as 1.5 KB, so a KB counts 1000 bytes.
    EXPECT_EQ(footer->findChild<QLabel*>("totalCounter")->text(), "1.5 KB");
    auto* analytics = footer->findChild<QToolButton*>("analyticsButton");
    EXPECT_EQ(analytics->toolTip(), "Open Usage Analytics & Export");
    EXPECT_FALSE(analytics->isEnabled());
    int opened = 0;
    // The button is disabled until it has something to open; giving the list a handler enables it.
    list->setOpenAnalytics([&] { ++opened; });
    analytics->click();
    EXPECT_EQ(opened, 1);

    store().settings.billStartDay = 5;
    // The start day was written straight to the store, so the menus need this call before the
    // third title can name day 5.
    list->syncMenus(false);
    auto* timeframes = footer->findChild<QComboBox*>("timeframeMenu");
    ASSERT_EQ(timeframes->count(), 3);
    EXPECT_EQ(timeframes->itemText(0), "Last Session");
    EXPECT_EQ(timeframes->itemText(2), "Since day 5");
    timeframes->setCurrentIndex(1);
    // Setting the index from code does not emit activated, which Qt reserves for a choice by the
    // user, so the test sends it itself.
    emit timeframes->activated(1);
    EXPECT_EQ(store().settings.counterTimeframe, CounterTimeframe::day);
    auto* sort = qobject_cast<QComboBox*>(list->sortMenu());
    // The sort box shows the mode chosen earlier through the submenu.
    EXPECT_EQ(sort->currentText(), "Sort: Name");
}

TEST_F(ApplicationListTest, ThePopoverMayKeepThePiecesLongerThanTheList) {
    add("editor", 3000);
    auto list = makeList();
    const auto window = stacked(*list, 300);
    window->show();
    // The reverse of the usual order: the list goes while the window still holds its pieces. The
    // table must have let go of the model by then, or the repaint would read freed memory.
    list.reset();
    window->repaint();  // the table paints nothing rather than a model that is gone
    EXPECT_EQ(window->findChild<QTableView*>("applicationTable")->model(), nullptr);
}

TEST_F(ApplicationListTest, SavesPicturesOfAPopulatedList) {
    // The applications cover the different looks of a row: traffic both ways, blocked with a
    // recent attempt, markup in the name, a disabled box, and a name too long to fit.
    add("Firefox Web Browser", 182'400'000, true, "orange").currentDownloadBps = 1'250'000;
    store().apps.at("/usr/bin/Firefox Web Browser").currentUploadBps = 48'000;
    add("Thunderbird Mail", 24'600'000, true, "blue").currentDownloadBps = 3200;
    AppEntry& blocked = add("telemetry-agent", 812'000, false, "purple");
    blocked.currentUploadBps = 2100;
    blocked.lastBlockedAttemptDate = time.now();
    add("<b>x</b>&y", 52'000, false, "green");
    add("systemd-resolved", 9'100, true, "grey").allowBlocking = false;
    add("A program with a very long name that cannot fit", 700, true, "green");
    // Gives each row a loopback figure to draw in the middle column, for instance 9100 / 7 = 1300
    // bytes.
    for (auto& [id, app] : store().apps) app.loopbackSessionBytes = app.sessionBytes / 7;
    store().settings.sortMode = AppSortMode::stateThenUsage;
    // Moves the clock on after the dates were set, so activity and the blocked attempt lie
    // slightly in the past.
    time.advance(2);

    // Three lists side by side: plain, with the loopback line, and a search that finds nothing.
    for (const bool dark : {false, true}) {
        // Each list is 336 by 380 with a margin of 6 all round, so a column takes 348 and the
        // sheet is 1044 by 392.
        QImage sheet(3 * 348, 392, QImage::Format_ARGB32);
        sheet.fill(fullPalette(dark).color(QPalette::Window));
        QPainter painter(&sheet);
        for (int column = 0; column < 3; ++column) {
            store().settings.showLoopbackTraffic = column == 1;
            // A new list for each column, made after the loopback setting, so no search or setting
            // carries over from the column before.
            auto list = makeList();
            if (column == 2) {
                list->setSearchVisible(true);
                QTest::keyClicks(list->searchRow()->findChild<QLineEdit*>("searchField"), "nothing");
            }
            const auto window = stacked(*list, 380);
            window->setPalette(fullPalette(dark));
            window->show();
            painter.drawPixmap(6 + column * 348, 6, window->grab());
        }
        // The painter has to finish before the sheet is saved, as with the icons in SetUp.
        painter.end();
        EXPECT_TRUE(sheet.save(test::picturePath(dark ? "application-list-dark.png" : "application-list-light.png")));
    }
}

}  // namespace
}  // namespace quorvel::shell
