/*
 * Drives a preferences page for traffic profiles through its child widgets, and checks that edits
 * stay in a draft until Apply writes them to the store and its state file. The fixture fills a
 * store with three profiles and a few applications, builds the page over it, and supplies a
 * scripted prompter in place of dialogs. Tests select a profile in the side bar, operate controls
 * by object name, then compare three places: the page's draft, the live store and the JSON file.
 * Pending work runs on queues under virtual time, so the file is read only after that time has
 * been drained.
 */
#include "main/preferences/profiles/ProfilesPreferencesPane.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "main/preferences/ProgramChooser.h"
#include "main/preferences/profiles/ProfileSidebar.h"
#include "main/preferences/profiles/ProfilesPrompter.h"
#include "tests/main/shell/support/Pictures.h"
#include "tests/main/shell/support/StoreOnQueue.h"
#include "tests/support/TempFolder.h"
#include "tests/support/VirtualTime.h"

namespace quorvel::preferences {
namespace {

/// Answers the page's questions from a script and keeps the choosers' answers for the test.
struct FakePrompter final : ProfilesPrompter {
    // Records the question before looking for an answer, so `asked` grows even when the script has
    // run out and the result is nullopt. Answers are taken from the front, one per question, so
    // their order in the script must match the order of the prompts.
    std::optional<QString> askText(QWidget*, const QString& message, const QString& informative,
                                   const QString& initial) override {
        asked.push_back(message + "|" + informative + "|" + initial);
        if (answers.empty()) return std::nullopt;
        auto answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }
    void beep() override { ++beeps; }
    // Returns without calling `done`, as a chooser that is still open would. The test calls
    // `filesChosen` itself later, which lets it change the store or reload the page in between.
    void chooseFiles(QWidget*, const QString& folder, std::function<void(QStringList)> done) override {
        chooserFolder = folder;
        filesChosen = std::move(done);
    }
    void chooseColor(QWidget*, const QColor&, std::function<void(QColor)> done) override { colorChosen = std::move(done); }

    std::vector<std::optional<QString>> answers;
    QStringList asked;
    int beeps = 0;
    QString chooserFolder;
    std::function<void(QStringList)> filesChosen;
    std::function<void(QColor)> colorChosen;
};

// Derives the hue from the entry's id, so an application keeps its colour wherever it is drawn.
// The modulo comes before the cast to int, which keeps the hue in 0 to 359, the range fromHsv
// accepts; a greyed entry ignores the hue.
QPixmap fakeIcon(const AppEntry& entry, bool greyed) {
    QPixmap pixmap(28, 28);
    // A new QPixmap has undefined contents, and the rounded square leaves a margin of two pixels,
    // so the ground must be cleared first.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = QColor::fromHsv(static_cast<int>(qHash(QString::fromStdString(entry.id)) % 360), 160, 220);
    painter.setBrush(greyed ? QColor(160, 160, 160) : colour);
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(2, 2, 24, 24), 6, 6);
    return pixmap;
}

// Uses the id as the path too, so tests can look an application up by its program path.
AppEntry app(std::string id, std::string name, bool allowBlocking = true) {
    AppEntry e;
    e.id = std::move(id);
    e.name = std::move(name);
    e.path = e.id;
    e.allowBlocking = allowBlocking;
    return e;
}

class ProfilesPaneTest : public ::testing::Test {
protected:
    // Leaves the store with the default profile first, Home second and Travel last. Tests rely on
    // that order: one edits `profiles[1]` as Home, another removes Travel with pop_back.
    ProfilesPaneTest() {
        TrafficProfile home = TrafficProfile::makeDefault({}, time.now());
        home.id = Uuid::random();
        home.name = "Home Wi-Fi";
        home.origin = ProfileOrigin::automatic;
        home.networkTypeDescription = "Wi-Fi";
        home.colorHex = "#2F80ED";
        home.monitorTraffic = true;
        home.limitValue = 20;
        home.usedBytes = 7'340'000'000;
        // Copied from Home, so what is not set below, such as the limit of 20, is the same in both
        // profiles.
        TrafficProfile travel = home;
        travel.id = Uuid::random();
        travel.name = "Travel & <b>Roaming</b>";  // shown as typed, never as markup
        travel.origin = ProfileOrigin::userCreated;
        travel.networkTypeDescription = "Manual";
        travel.colorHex = "#27AE60";
        travel.monitorTraffic = false;
        travel.usedBytes = 0;
        // If showing the profile read the slider back into the draft, this ratio would come back
        // rounded, and the comparison of draft and store would fail.
        travel.warningRatio = 0.8125;  // finer than the slider's steps
        homeID = home.id;
        travelID = travel.id;
        auto profiles = store().profiles;
        profiles.push_back(home);
        profiles.push_back(travel);
        store().updateProfiles(profiles, ProfileSwitchMode::automatic);
        store().apps = {{"/usr/bin/firefox", app("/usr/bin/firefox", "Firefox")},
                        {"/usr/bin/ssh", app("/usr/bin/ssh", "ssh")},
                        {"/usr/lib/systemd/systemd-resolved", app("/usr/lib/systemd/systemd-resolved", "systemd-resolved", false)},
                        {"/usr/bin/thunderbird", app("/usr/bin/thunderbird", "Thunderbird")}};
        // Lets the work queued by the update finish before the page is built, so each test begins
        // with a settled store.
        time.drain();
        pane = std::make_unique<ProfilesPreferencesPane>(store(), prompter, time.clock(), fakeIcon);
        pane->resize(680, 470);
    }

    QuorvelStore& store() { return s.store; }
    // Finds a widget by type and object name. It uses EXPECT because gtest's ASSERT macros return
    // without a value and so do not compile in a function that returns one; a miss is recorded
    // with the name, and null is returned.
    template <typename T>
    T* child(const char* name) {
        T* found = pane->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Goes through the selection model, as a click does, so the page reacts to the change. The row
    // is looked up by id because title rows stand between the profiles, and ClearAndSelect leaves
    // just this row selected.
    void selectProfile(Uuid id) {
        auto* list = child<QListView>("sidebarTable");
        auto* model = static_cast<ProfileSidebarModel*>(list->model());
        list->selectionModel()->select(model->index(model->rowOf(id)), QItemSelectionModel::ClearAndSelect);
    }
    // Drains the queues first so that a pending save reaches the file before it is read. A missing
    // key makes `at` throw, which fails the test.
    nlohmann::json savedSettings() {
        time.drain();
        std::ifstream file(store().stateFilePath());
        return nlohmann::json::parse(file).at("settings");
    }
    // Looks up by the name in the file, so a renamed profile is found under its new name only
    // after Apply. Without a match the result is a JSON null, on which a later `at` throws.
    nlohmann::json savedProfile(const std::string& name) {
        time.drain();
        std::ifstream file(store().stateFilePath());
        const auto state = nlohmann::json::parse(file);
        for (const auto& p : state.at("profiles")) {
            if (p.at("name") == name) return p;
        }
        return nullptr;
    }

    // The order of these members matters. The queues are made from `time` and the store runs on
    // the queues, so they must be initialised in this sequence. Destruction runs backwards: the
    // pane goes first, while the prompter and store it was built with still exist.
    test::VirtualTime time;
    test::ManualQueue& mainQueue = time.makeQueue();
    test::ManualQueue& saveQueue = time.makeQueue();
    test::StoreOnQueue s{mainQueue, saveQueue};
    Uuid homeID, travelID;
    FakePrompter prompter;
    std::unique_ptr<ProfilesPreferencesPane> pane;
};

TEST_F(ProfilesPaneTest, ShowingProfilesWritesNothingIntoTheDraft) {
    // Refreshing sets every control; none of that may count as an edit.
    for (const Uuid id : {travelID, homeID, TrafficProfile::defaultProfileID(), travelID}) {
        // Travel comes first and last, so it is also shown right after another profile filled the
        // same controls.
        selectProfile(id);
        pane->showDetail(1);
        pane->showDetail(0);
    }
    EXPECT_EQ(pane->draft().profiles(), store().profiles);

    // A name is shown as typed, also where Qt would take it for markup.
    auto* list = child<QListView>("sidebarTable");
    auto* sidebar = static_cast<ProfileSidebarModel*>(list->model());
    // Reads the tool tip as rich text, the way Qt would. The typed name comes back only if the
    // model escaped it; unescaped, the `<b>` tags would vanish and leave "Travel & Roaming".
    QTextDocument tip;
    tip.setHtml(sidebar->index(sidebar->rowOf(travelID)).data(Qt::ToolTipRole).toString());
    EXPECT_EQ(tip.toPlainText(), "Travel & <b>Roaming</b>\nManual, Inactive");

    // A title row takes no selection: the profile shown stays selected.
    list->selectionModel()->select(list->model()->index(1, 0), QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(pane->draft().selectedID(), travelID);
    // An ASSERT, because the next statement takes element 0 of this list.
    ASSERT_EQ(list->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(static_cast<ProfileSidebarModel*>(list->model())->profileAt(list->selectionModel()->selectedRows()[0].row()),
              travelID);
}

TEST_F(ProfilesPaneTest, WithMonitoringOffTheLimitControlsAndTheWarningSliderAreOff) {
    selectProfile(travelID);  // not monitored
    // Looked up below as plain QWidget, since fields, pop-ups, a button and a slider share only
    // that base.
    const char* limitControls[] = {"limitField", "limitUnitPopup", "renewalPopup", "resetNowBtn", "warningSlider"};
    for (const char* name : limitControls) EXPECT_FALSE(child<QWidget>(name)->isEnabled()) << name;
    EXPECT_TRUE(child<QWidget>("colorWell")->isEnabled());
    // The controls follow the draft at once; Apply is not involved.
    child<QCheckBox>("monitorCheckbox")->click();
    for (const char* name : limitControls) EXPECT_TRUE(child<QWidget>(name)->isEnabled()) << name;
    child<QCheckBox>("monitorCheckbox")->click();
    EXPECT_FALSE(child<QWidget>("warningSlider")->isEnabled());
}

TEST_F(ProfilesPaneTest, AnEditReachesTheStateFileOnlyWithApply) {
    selectProfile(travelID);
    child<QCheckBox>("monitorCheckbox")->click();
    auto* field = child<QLineEdit>("limitField");
    EXPECT_TRUE(field->isEnabled());
    field->selectAll();
    QTest::keyClicks(field, "2,75");
    // 2.75 × 0.8125 = 2.234, shown as 2.23. Had the label used the rounded limit of 2.8, the
    // result would be 2.275, so this tells the two apart.
    EXPECT_EQ(child<QLabel>("warningValueLabel")->text(), "2.23 GB");  // the warning level of the limit as typed
    EXPECT_FALSE(savedProfile("Travel & <b>Roaming</b>").at("monitorTraffic").get<bool>());

    child<QPushButton>("applyBtn")->click();
    const auto saved = savedProfile("Travel & <b>Roaming</b>");
    EXPECT_TRUE(saved.at("monitorTraffic").get<bool>());
    EXPECT_EQ(saved.at("limitValue").get<double>(), 2.8);  // the field shows one decimal and Apply reads it
    EXPECT_EQ(field->text(), "2.8");
    EXPECT_EQ(pane->draft().selectedID(), travelID);
}

// Return applies the page, but a pop-up chosen from with the keyboard takes the Return that ends
// the choice: like every control of the page, it edits the draft only, and Revert takes it back.
TEST_F(ProfilesPaneTest, ReturnAppliesThePageButNotAChoiceItEndsInAPopUp) {
    // Each case pairs a pop-up with two readers of the same value, one for the draft and one for
    // the state file, so a single loop can check that the first changes and the second does not.
    const struct {
        const char* popup;
        std::function<std::string(const ProfilesDraft&)> inDraft;
        std::function<std::string()> inFile;
    } cases[] = {
        {"renewalPopup", [](const ProfilesDraft& d) { return std::string(stringValue(d.selected()->renewalPeriod)); },
         [&] { return savedProfile("Home Wi-Fi").at("renewalPeriod").get<std::string>(); }},
        {"limitUnitPopup", [](const ProfilesDraft& d) { return std::string(stringValue(d.selected()->limitUnit)); },
         [&] { return savedProfile("Home Wi-Fi").at("limitUnit").get<std::string>(); }},
        {"switchModePopup", [](const ProfilesDraft& d) { return std::string(stringValue(d.switchMode())); },
         [&] { return savedSettings().at("profileSwitchMode").get<std::string>(); }},
    };
    pane->show();
    // Keyboard focus and the open list of a pop-up need an active window, so the test stops here
    // if there is none.
    ASSERT_TRUE(QTest::qWaitForWindowActive(pane.get()));
    selectProfile(homeID);  // monitored: the limit's pop-ups are on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.popup);
        const std::string before = c.inFile();
        // Draft and file must agree at the start, or the comparisons after the choice would prove
        // nothing.
        ASSERT_EQ(c.inDraft(pane->draft()), before);
        auto* popup = child<QComboBox>(c.popup);
        popup->setFocus();
        popup->showPopup();
        // Moves to a neighbour of the current entry: down from the first, up from the others. The
        // choice therefore differs from the present value wherever the pop-up starts.
        QTest::keyClick(popup->view(), popup->currentIndex() == 0 ? Qt::Key_Down : Qt::Key_Up);
        // Sent to the list view, which has the keyboard while the pop-up is open.
        QTest::keyClick(popup->view(), Qt::Key_Return);
        EXPECT_FALSE(popup->view()->isVisible());
        EXPECT_NE(c.inDraft(pane->draft()), before);
        // Had the Return also reached the page, it would have applied the draft and the file would
        // hold the new value.
        EXPECT_EQ(c.inFile(), before);

        // Also resets the draft for the next case, and keeps these choices out of the Apply at the
        // end of the test.
        child<QPushButton>("revertBtn")->click();
        EXPECT_EQ(c.inDraft(pane->draft()), before);
    }

    auto* field = child<QLineEdit>("limitField");
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, "30");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(savedProfile("Home Wi-Fi").at("limitValue").get<double>(), 30);
}

TEST_F(ProfilesPaneTest, ProfilesAreAddedRenamedAndRevertedInTheDraft) {
    // Used in order by two additions and one rename. "  Work " is trimmed to "Work", "work"
    // collides with it regardless of case, and the blank name is refused.
    prompter.answers = {QString("  Work "), QString("work"), QString("   ")};
    pane->addProfileClicked();
    pane->addProfileClicked();  // the same name in other letters: a beep, nothing added
    ASSERT_EQ(pane->draft().profiles().size(), 4u);
    EXPECT_EQ(prompter.beeps, 1);
    // The added profile becomes the selected one and stays so after the refused second attempt.
    const TrafficProfile* work = pane->draft().selected();
    ASSERT_NE(work, nullptr);
    EXPECT_EQ(work->name, "Work");
    auto* model = static_cast<ProfileSidebarModel*>(child<QListView>("sidebarTable")->model());
    EXPECT_EQ(model->index(model->rowCount() - 1).data(ProfileSidebarModel::subtitleRole).toString(),
              "Manual, Inactive");

    pane->renameSelectedProfile();  // only spaces: the name stays
    EXPECT_EQ(pane->draft().selected()->name, "Work");
    EXPECT_EQ(prompter.asked.last(), "Rename Profile|Enter a new name for the profile \"Work\":|Work");

    QMenu* gear = pane->buildGearMenu();
    EXPECT_TRUE(gear->actions().at(0)->isEnabled());
    selectProfile(TrafficProfile::defaultProfileID());
    // Built anew after the selection changed: for the default profile, renaming is off while the
    // second action stays available.
    gear = pane->buildGearMenu();
    EXPECT_EQ(gear->actions().at(0)->text(), "Rename...");
    EXPECT_FALSE(gear->actions().at(0)->isEnabled());
    EXPECT_TRUE(gear->actions().at(1)->isEnabled());
    EXPECT_FALSE(child<QToolButton>("removeProfileBtn")->isEnabled());

    // The mode shows its hint and "Show in selection menu" at once; Revert brings all back.
    auto* mode = child<QComboBox>("switchModePopup");
    mode->setCurrentIndex(2);
    // QComboBox emits `activated` only for a choice by the user, not for setCurrentIndex, so the
    // test emits it by hand.
    emit mode->activated(2);
    // The pane is not shown in this test, so isVisible would be false regardless. isVisibleTo asks
    // whether the box would appear if the pane did.
    EXPECT_TRUE(child<QCheckBox>("showInMenuCheckbox")->isVisibleTo(pane.get()));
    child<QPushButton>("revertBtn")->click();
    EXPECT_EQ(pane->draft().profiles().size(), 3u);
    EXPECT_EQ(mode->currentIndex(), 1);
    EXPECT_FALSE(child<QCheckBox>("showInMenuCheckbox")->isVisibleTo(pane.get()));
    EXPECT_EQ(child<QLabel>("switchHintLabel")->text().toStdString(), hint(ProfileSwitchMode::automatic));
}

TEST_F(ProfilesPaneTest, ApplyKeepsWhatTheStoreCountedMeanwhile) {
    selectProfile(homeID);
    pane->findChild<QToolButton*>("colorWell")->click();
    ASSERT_TRUE(prompter.colorChosen);
    // Plays the user's choice in the colour dialog; this changes the draft, while the store still
    // has the old colour.
    prompter.colorChosen(QColor(0x11, 0x22, 0x33));
    auto profiles = store().profiles;
    profiles[1].usedBytes = 9'000'000'000;  // traffic counted while the page was open
    // Changes the store behind the open page, whose draft still holds 7,340,000,000 used bytes.
    store().updateProfiles(profiles, ProfileSwitchMode::automatic);
    child<QPushButton>("applyBtn")->click();
    const auto saved = savedProfile("Home Wi-Fi");
    EXPECT_EQ(saved.at("colorHex"), "#112233");
    // Apply takes the edited colour from the draft but the count from the store. Writing the draft
    // back whole would undo the traffic counted meanwhile.
    EXPECT_EQ(saved.at("usedBytes"), 9'000'000'000);
}

TEST_F(ProfilesPaneTest, CheckBoxesMoveApplicationsBetweenAllowedAndBlocked) {
    selectProfile(travelID);
    pane->showDetail(1);
    auto& model = pane->appsView().model();
    std::map<std::string, int> rowOf;
    // Maps ids to rows, so the test does not depend on the order in which the model lists
    // applications.
    for (int r = 0; r < model.rowCount(); ++r) rowOf[model.entries()[static_cast<std::size_t>(r)].id] = r;

    const QModelIndex fixed = model.index(rowOf.at("/usr/lib/systemd/systemd-resolved"), 0);
    EXPECT_EQ(fixed.data(Qt::CheckStateRole), Qt::Checked);  // never blocked: checked and fixed
    EXPECT_FALSE(model.flags(fixed) & Qt::ItemIsEnabled);
    EXPECT_FALSE(model.setData(fixed, Qt::Unchecked, Qt::CheckStateRole));

    const QModelIndex firefox = model.index(rowOf.at("/usr/bin/firefox"), 0);
    ASSERT_TRUE(model.setData(firefox, Qt::Checked, Qt::CheckStateRole));
    EXPECT_TRUE(pane->draft().selected()->allowedAppIDs.contains("/usr/bin/firefox"));
    ASSERT_TRUE(model.setData(firefox, Qt::Unchecked, Qt::CheckStateRole));
    // Unchecking moves the id from one set to the other, so an application is not both allowed and
    // blocked.
    EXPECT_TRUE(pane->draft().selected()->blockedAppIDs.contains("/usr/bin/firefox"));
    EXPECT_FALSE(pane->draft().selected()->allowedAppIDs.contains("/usr/bin/firefox"));
    // The same index is read after two edits, which works only while setData changes the row in
    // place; a plain QModelIndex does not survive a model reset.
    EXPECT_EQ(firefox.data(Qt::CheckStateRole), Qt::Unchecked);
}

TEST_F(ProfilesPaneTest, GroupsTheProfileNamesAreListedByTheirNamesNotTheirIdentifiers) {
    auto profiles = store().profiles;
    for (auto& p : profiles) {
        if (p.id == homeID) p.allowedAppIDs = {"quorvel.group.System", "quorvel.group.Network Shares"};
    }
    store().updateProfiles(profiles, ProfileSwitchMode::automatic);
    // The draft is a copy, so the ids just put into the store show up only after a reload.
    pane->reloadFromStore();
    selectProfile(homeID);
    pane->showDetail(1);
    auto& model = pane->appsView().model();
    std::map<std::string, QString> shown;
    for (int r = 0; r < model.rowCount(); ++r) {
        shown[model.entries()[static_cast<std::size_t>(r)].id] = model.index(r, 1).data().toString();
    }
    // Stops the test here if the row is missing, since `at` below would throw.
    ASSERT_TRUE(shown.contains("quorvel.group.System"));
    EXPECT_EQ(shown.at("quorvel.group.System"), "System");
    EXPECT_EQ(shown.at("quorvel.group.Network Shares"), "Network Shares");
    for (const auto& [id, name] : shown) EXPECT_FALSE(name.startsWith("quorvel.group.")) << id;
}

TEST_F(ProfilesPaneTest, DroppedDesktopEntriesAddTheirProgramAndOtherFilesNothing) {
    test::TempFolder folder;
    const std::string tool = folder / "tool";
    // The temporary stream closes at the end of the statement, so the script is on disk before its
    // permissions are set.
    std::ofstream(tool) << "#!/bin/sh\n";
    std::filesystem::permissions(tool, std::filesystem::perms(0755));
    // `%F` is a desktop entry's placeholder for files and must not end up in the program's path.
    std::ofstream(folder / "tool.desktop") << "[Desktop Entry]\nType=Application\nName=Tool\nExec=" << tool << " %F\n";
    std::ofstream(folder / "readme.txt") << "not a program\n";
    // The id is expected in canonical form, which matters where the temporary folder is reached
    // through a symbolic link.
    const std::string program = std::filesystem::canonical(tool).string();

    selectProfile(travelID);
    pane->showDetail(1);
    auto& table = pane->appsView().table();
    const auto drop = [&](const QList<QUrl>& urls) {
        // As a drag arrives: it enters (which picks the target), then it is dropped.
        QMimeData mime;
        mime.setUrls(urls);
        // Sent to the viewport, which is where item views receive drag events. If the entry is
        // refused, no drop follows and the result is false.
        QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(table.viewport(), &enter);
        if (!enter.isAccepted()) return false;
        QDropEvent event(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(table.viewport(), &event);
        return event.isAccepted();
    };
    EXPECT_TRUE(drop({QUrl::fromLocalFile(QString::fromStdString(folder / "tool.desktop")),
                      QUrl::fromLocalFile(QString::fromStdString(folder / "readme.txt"))}));
    const TrafficProfile& travel = *pane->draft().selected();
    // Exactly one id: the desktop entry stands for its program, and the text file dropped with it
    // adds nothing.
    EXPECT_EQ(travel.manuallyAddedAppIDs, (std::set<std::string>{program}));
    EXPECT_TRUE(travel.allowedAppIDs.contains(program));
    EXPECT_FALSE(drop({QUrl("https://example.org/tool")}));  // no local file: refused
    bool listed = false;
    // The listed name is "tool", after the program's file, and not "Tool" from the desktop entry.
    for (const auto& e : pane->appsView().model().entries()) listed |= e.id == program && e.name == "tool";
    EXPECT_TRUE(listed);
}

// The chooser starts among the desktop entries, the user's first, and offers every place where
// programs are in its side bar.
TEST_F(ProfilesPaneTest, TheChooserStartsWhereApplicationsAre) {
    test::TempFolder folder;
    const QString user = QString::fromStdString(folder / "home/applications");
    const QString system = QString::fromStdString(folder / "system/applications");
    QDir().mkpath(user);
    QDir().mkpath(system);
    // Kept so the environment can be put back; it belongs to the process and would otherwise leak
    // into later tests.
    const QByteArray home = qgetenv("XDG_DATA_HOME"), dirs = qgetenv("XDG_DATA_DIRS");
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(folder / "home"));
    qputenv("XDG_DATA_DIRS", QByteArray::fromStdString(folder / "system"));

    selectProfile(travelID);
    pane->showDetail(1);
    child<QToolButton>("addAppBtn")->click();
    EXPECT_EQ(prompter.chooserFolder, user);
    const QList<QUrl> places = programPlaces();
    // At least three, since only the first three places are compared and more may follow.
    ASSERT_GE(places.size(), 3);
    EXPECT_EQ(places.mid(0, 3), (QList<QUrl>{QUrl::fromLocalFile(user), QUrl::fromLocalFile(system),
                                             QUrl::fromLocalFile("/usr/bin")}));

    QDir(user).removeRecursively();
    // The folder is looked up on each call: with the user's gone the system's is next, and with
    // both gone `/usr/bin` remains.
    EXPECT_EQ(applicationsFolder(), system);
    QDir(system).removeRecursively();
    EXPECT_EQ(applicationsFolder(), "/usr/bin");

    qputenv("XDG_DATA_HOME", home);
    qputenv("XDG_DATA_DIRS", dirs);
}

TEST_F(ProfilesPaneTest, AChooserAnsweringAfterTheProfileWentAddsNothing) {
    selectProfile(travelID);
    pane->showDetail(1);
    child<QToolButton>("addAppBtn")->click();
    ASSERT_TRUE(prompter.filesChosen);
    // The page is reloaded while the chooser is open, and Travel is gone from the store by then.
    auto profiles = store().profiles;
    // Travel was added last in the fixture, so this removes exactly that profile.
    profiles.pop_back();
    store().updateProfiles(profiles, ProfileSwitchMode::automatic);
    pane->reloadFromStore();
    // The callback was made for Travel, before the reload. It must notice that its profile is gone
    // and not add the program to whichever profile is selected now.
    prompter.filesChosen({"/bin/sh"});
    for (const auto& p : pane->draft().profiles()) EXPECT_TRUE(p.manuallyAddedAppIDs.empty()) << p.name;
}

/// The palettes of the pictures: a light desktop and a dark one, every role a widget reads.
QPalette picturePalette(bool dark) {
    if (!dark) return QApplication::style()->standardPalette();
    QPalette p;
    const QColor window(0x2b, 0x2b, 0x2b), base(0x1f, 0x1f, 0x1f), text(0xee, 0xee, 0xee);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(0x26, 0x26, 0x26));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Highlight, QColor(0x2a, 0x6f, 0xd6));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::PlaceholderText, QColor(0x90, 0x90, 0x90));
    p.setColor(QPalette::Mid, QColor(0x50, 0x50, 0x50));
    p.setColor(QPalette::Light, QColor(0x55, 0x55, 0x55));
    p.setColor(QPalette::Dark, QColor(0x18, 0x18, 0x18));
    // Must come after the calls above: setColor without a group sets the role for all groups, and
    // would overwrite these greys.
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x77, 0x77, 0x77));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x77, 0x77, 0x77));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x77, 0x77, 0x77));
    return p;
}

TEST_F(ProfilesPaneTest, PictureOfThePageInLightAndDark) {
    // Not a check: the page filled from the fixture, to look at.
    store().activeProfileID = homeID;
    for (const bool dark : {false, true}) {
        ProfilesPreferencesPane page(store(), prompter, time.clock(), fakeIcon);
        page.setPalette(picturePalette(dark));
        page.resize(680, 470);
        page.reloadFromStore();
        // Two page widths: the first detail goes at x = 0 and the second at x = 680.
        QImage sheet(680 * 2, 470, QImage::Format_ARGB32);
        QPainter painter(&sheet);
        auto* list = page.findChild<QListView*>("sidebarTable");
        auto* model = static_cast<ProfileSidebarModel*>(list->model());
        list->selectionModel()->select(model->index(model->rowOf(homeID)), QItemSelectionModel::ClearAndSelect);
        painter.drawImage(0, 0, page.grab().toImage());
        page.showDetail(1);
        painter.drawImage(680, 0, page.grab().toImage());
        // Ends painting on the sheet before it is saved.
        painter.end();
        sheet.save(test::picturePath(dark ? "profiles-pane-dark.png" : "profiles-pane-light.png"));
    }
}

// The page keeps a copy of the profiles from when it was shown; what a profile has used goes on
// counting while it stays open.
TEST_F(ProfilesPaneTest, UsedSoFarFollowsTheTrafficWhileThePageIsOpen) {
    selectProfile(homeID);
    // Finds the label by the start of its text and gives an empty string if there is none, so a
    // missing label fails the comparison.
    const auto usedLabel = [&]() -> QString {
        for (auto* label : pane->findChildren<QLabel*>()) {
            if (label->text().startsWith("Used so far")) return label->text();
        }
        return {};
    };
    // Decimal units: 7,340,000,000 bytes are 7.34 GB, where units of 1024 would give 6.84.
    EXPECT_EQ(usedLabel(), "Used so far: 7.34 GB");
    auto profiles = store().profiles;
    for (auto& profile : profiles) {
        if (profile.id == homeID) profile.usedBytes = 7'900'000'000;
    }
    store().profiles = profiles;
    // Refreshes the shown count from the store without reloading the page, so edits waiting in the
    // draft are not lost.
    pane->followUsage();
    EXPECT_EQ(usedLabel(), "Used so far: 7.90 GB");
    EXPECT_EQ(pane->draft().selected()->usedBytes, 7'340'000'000) << "the draft is not the place of the count";
}

}  // namespace
}  // namespace quorvel::preferences
