/*
 * Builds the Profiles page and passes edits between its controls, the draft and the store.
 * Controls change the draft; afterwards a changed list goes through `refreshAfterListChange` and a
 * changed setting through `refreshDetailPanel`. The store is written in `applyClicked` alone,
 * which then reloads the draft, as Revert does without writing. While the page is visible, a timer
 * reads the selected profile's usage straight from the store, because the draft's own counters
 * stand still.
 */
#include "main/preferences/profiles/ProfilesPreferencesPane.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "main/core/QuorvelStore.h"
#include "main/preferences/PaneStyle.h"
#include "main/preferences/profiles/PaneStyle.h"
#include "main/preferences/profiles/ProfileMonitoringView.h"
#include "main/preferences/profiles/ProfileSidebar.h"
#include "main/preferences/profiles/ProfilesPrompter.h"

namespace quorvel::preferences {

ProfilesPreferencesPane::ProfilesPreferencesPane(QuorvelStore& store, ProfilesPrompter& prompter,
                                                 const dispatch::Clock& clock, AppIcon icon,
                                                 std::function<void()> openHelp, QWidget* parent)
    : PreferencesPane(parent), store_(store), prompter_(prompter), clock_(clock), openHelp_(std::move(openHelp)) {
    const auto now = [this] { return clock_.now(); };
    // The two views come first because `buildUI` puts them into the page stack, which also becomes
    // their parent. The load comes last, since it fills widgets that `buildUI` creates.
    monitoringView_ = new ProfileMonitoringView(draft_, prompter_, now);
    appsView_ = new ProfileAppsView(draft_, store_, prompter_, std::move(icon), now);
    usageTimer_ = new QTimer(this);
    // Only the interval is set here. The timer starts when the page is shown, so a hidden page
    // does no work.
    usageTimer_->setInterval(1000);
    connect(usageTimer_, &QTimer::timeout, this, &ProfilesPreferencesPane::followUsage);
    buildUI();
    reloadFromStore();
}

ProfilesPreferencesPane::~ProfilesPreferencesPane() = default;

void ProfilesPreferencesPane::buildUI() {
    auto* intro = style::secondaryLabel(QStringLiteral("Profiles allow you to activate a specific application set."), 12);

    switchModePopup_ = new QComboBox;
    switchModePopup_->setObjectName("switchModePopup");
    // Items are added in `allCases` order, so the pop-up's index is the one `setSwitchMode`
    // expects.
    for (auto mode : allCases<ProfileSwitchMode>()) switchModePopup_->addItem(style::qs(title(mode)));
    setDrawnMinimumWidth(switchModePopup_, 140);
    auto* modeRow = new QHBoxLayout;
    modeRow->setSpacing(8);
    modeRow->addWidget(new QLabel(QStringLiteral("Switch profiles:")));
    modeRow->addWidget(switchModePopup_);
    modeRow->addStretch();

    switchHintLabel_ = style::secondaryLabel({}, 11);
    switchHintLabel_->setObjectName("switchHintLabel");
    switchHintLabel_->setWordWrap(true);
    // Two lines of the hint, whichever mode is shown, so the list below does not jump.
    switchHintLabel_->setFixedHeight(2 * switchHintLabel_->fontMetrics().lineSpacing() + 2);
    auto* hintRow = new QHBoxLayout;
    hintRow->setContentsMargins(12, 0, 0, 0);
    hintRow->addWidget(switchHintLabel_);

    sidebarModel_ = new ProfileSidebarModel(draft_, store_, this);
    sidebarTable_ = new QListView;
    sidebarTable_->setObjectName("sidebarTable");
    // The view has a selection model only once a model is set, and the connection to it further
    // down relies on this one. Setting another model later would create a new selection model and
    // leave that connection behind.
    sidebarTable_->setModel(sidebarModel_);
    sidebarTable_->setItemDelegate(new ProfileSidebarDelegate(sidebarTable_));
    sidebarTable_->setSelectionMode(QAbstractItemView::SingleSelection);
    sidebarTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sidebarTable_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sidebarTable_->setFixedWidth(style::scaled(204));

    addProfileBtn_ = style::squareButton(QStringLiteral("+"), "addProfileBtn", 26);
    removeProfileBtn_ = style::squareButton(QStringLiteral("\u2212"), "removeProfileBtn", 26);
    profileGearBtn_ = style::squareButton({}, "profileGearBtn", 28);
    profileGearBtn_->setIcon(QIcon::fromTheme(QStringLiteral("emblem-system")));
    // Icon themes differ between desktops; where the theme has no such icon, a gear character
    // stands in for it.
    if (profileGearBtn_->icon().isNull()) profileGearBtn_->setText(QStringLiteral("\u2699"));
    profileGearBtn_->setToolTip(QStringLiteral("Profile actions"));
    profileGearBtn_->setAccessibleName(QStringLiteral("Profile actions"));
    auto* listButtons = new QHBoxLayout;
    listButtons->setSpacing(0);
    listButtons->addWidget(addProfileBtn_);
    listButtons->addWidget(removeProfileBtn_);
    listButtons->addWidget(profileGearBtn_);
    listButtons->addStretch();
    auto* leftColumn = new QVBoxLayout;
    leftColumn->setSpacing(0);
    leftColumn->addWidget(sidebarTable_, 1);
    leftColumn->addLayout(listButtons);

    // A button group is exclusive by default, so checking one segment unchecks the other. The ids
    // 0 and 1 match the order in which the pages are added to the stack.
    detailSegment_ = new QButtonGroup(this);
    auto* segmentRow = new QHBoxLayout;
    segmentRow->setSpacing(0);
    segmentRow->addStretch();
    int id = 0;
    for (const char* label : {"Monitoring", "Applications"}) {
        auto* button = new QPushButton(QString::fromUtf8(label));
        button->setObjectName(QStringLiteral("segment%1").arg(id));
        button->setCheckable(true);
        setDrawnMinimumWidth(button, 96);
        detailSegment_->addButton(button, id++);
        segmentRow->addWidget(button);
    }
    // Checked before the first load, because `refreshDetailPanel` chooses the page by the checked
    // id.
    detailSegment_->button(0)->setChecked(true);
    segmentRow->addStretch();

    detailBox_ = new QFrame;
    detailBox_->setFrameShape(QFrame::StyledPanel);
    auto* pages = new QStackedWidget;
    // `refreshDetailPanel` finds the stack by this object name, so the two strings have to change
    // together.
    pages->setObjectName("detailPages");
    pages->addWidget(monitoringView_);
    pages->addWidget(appsView_);
    auto* boxLayout = new QVBoxLayout(detailBox_);
    boxLayout->setContentsMargins(12, 10, 12, 10);
    boxLayout->addWidget(pages);
    auto* rightColumn = new QVBoxLayout;
    rightColumn->setSpacing(6);
    rightColumn->addLayout(segmentRow);
    rightColumn->addWidget(detailBox_, 1);

    auto* middle = new QHBoxLayout;
    middle->setSpacing(14);
    middle->addLayout(leftColumn);
    middle->addLayout(rightColumn, 1);

    helpBtn_ = new QToolButton;
    helpBtn_->setObjectName("helpBtn");
    helpBtn_->setText(QStringLiteral("?"));
    helpBtn_->setFixedSize(24, 24);
    // Without a help callback the button is shown but cannot be pressed.
    helpBtn_->setEnabled(static_cast<bool>(openHelp_));
    revertBtn_ = new QPushButton(QStringLiteral("Revert"));
    revertBtn_->setObjectName("revertBtn");
    revertBtn_->setFixedWidth(78);
    applyBtn_ = new QPushButton(QStringLiteral("Apply"));
    applyBtn_->setObjectName("applyBtn");
    applyBtn_->setFixedWidth(78);
    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(10);
    bottom->addWidget(helpBtn_);
    bottom->addStretch();
    bottom->addWidget(revertBtn_);
    bottom->addWidget(applyBtn_);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(20, 14, 20, 14);
    root->setSpacing(0);
    root->addWidget(intro);
    root->addSpacing(8);
    root->addLayout(modeRow);
    root->addSpacing(4);
    root->addLayout(hintRow);
    root->addSpacing(8);
    root->addLayout(middle, 1);
    root->addSpacing(12);
    root->addLayout(bottom);

    // `activated` reports a choice by the user and not `setCurrentIndex`, so loading the store's
    // mode does not come back here as an edit. The panel is refreshed because "Show in selection
    // menu" depends on the mode.
    connect(switchModePopup_, &QComboBox::activated, this, [this](int index) {
        if (!draft_.setSwitchMode(index)) return;
        switchHintLabel_->setText(style::qs(hint(draft_.switchMode())));
        refreshDetailPanel();
    });
    // Runs for selections made in code as well as for clicks. The nested call ends by itself: it
    // selects a profile row, which takes the second path and does not select again.
    connect(sidebarTable_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        const QModelIndexList rows = sidebarTable_->selectionModel()->selectedRows();
        const auto id = rows.isEmpty() ? std::nullopt : sidebarModel_->profileAt(rows.front().row());
        if (!id) {
            // A title row takes no selection; the profile shown stays selected.
            selectCurrentProfileRow();
            return;
        }
        // The draft has to follow the list before the panel is refreshed, since the panel shows
        // the draft's selection.
        if (draft_.select(*id)) refreshDetailPanel();
    });
    connect(addProfileBtn_, &QToolButton::clicked, this, &ProfilesPreferencesPane::addProfileClicked);
    connect(removeProfileBtn_, &QToolButton::clicked, this, &ProfilesPreferencesPane::removeProfileClicked);
    connect(profileGearBtn_, &QToolButton::clicked, this, [this] {
        // Built anew on each click so that its enabled states fit the current selection. As the
        // menu is a child of the page, closed menus would pile up until the page goes if they did
        // not delete themselves.
        QMenu* menu = buildGearMenu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(profileGearBtn_->mapToGlobal(QPoint(0, profileGearBtn_->height())));
    });
    connect(detailSegment_, &QButtonGroup::idClicked, this, &ProfilesPreferencesPane::showDetail);
    connect(monitoringView_, &ProfileMonitoringView::needsRefresh, this, &ProfilesPreferencesPane::refreshDetailPanel);
    connect(appsView_, &ProfileAppsView::needsRefresh, this, &ProfilesPreferencesPane::refreshDetailPanel);
    connect(helpBtn_, &QToolButton::clicked, this, [this] {
        if (openHelp_) openHelp_();
    });
    connect(revertBtn_, &QPushButton::clicked, this, &ProfilesPreferencesPane::revertClicked);
    connect(applyBtn_, &QPushButton::clicked, this, &ProfilesPreferencesPane::applyClicked);
}

void ProfilesPreferencesPane::reloadFromStore() {
    // The selection is kept across the load when its profile still exists, so Apply and Revert
    // leave the user on the same profile.
    draft_.load(store_.profiles, store_.settings.profileSwitchMode, store_.activeProfileID);
    const auto& modes = allCases<ProfileSwitchMode>();
    switchModePopup_->setCurrentIndex(
        static_cast<int>(std::find(modes.begin(), modes.end(), draft_.switchMode()) - modes.begin()));
    switchHintLabel_->setText(style::qs(hint(draft_.switchMode())));
    refreshAfterListChange();
}

// The order matters: `rowOf` searches the model's rows, so they must be current before the
// selection is restored. The closing refresh also covers the case in which no row could be
// selected.
void ProfilesPreferencesPane::refreshAfterListChange() {
    sidebarModel_->rebuild();
    selectCurrentProfileRow();
    refreshDetailPanel();
}

void ProfilesPreferencesPane::selectCurrentProfileRow() {
    const auto id = draft_.selectedID();
    const int row = id ? sidebarModel_->rowOf(*id) : -1;
    if (row < 0) return;
    const QModelIndex index = sidebarModel_->index(row);
    // Leaving early when the row is already selected avoids moving the current index for nothing.
    if (sidebarTable_->selectionModel()->isSelected(index)) return;
    sidebarTable_->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
    // Moves the keyboard position to the same row, so the arrow keys go on from there; `NoUpdate`
    // leaves the selection just made alone.
    sidebarTable_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
}

void ProfilesPreferencesPane::refreshDetailPanel() {
    auto* pages = findChild<QStackedWidget*>("detailPages");
    // Anything but id 1, including the -1 of a group with nothing checked, shows the monitoring
    // page.
    pages->setCurrentIndex(detailSegment_->checkedId() == 1 ? 1 : 0);
    const TrafficProfile* profile = draft_.selected();
    // With no selected draft there is nothing to fill in, and the controls keep what they last
    // showed.
    if (!profile) return;
    removeProfileBtn_->setEnabled(draft_.canRemoveSelected(store_.activeProfileID));
    monitoringView_->refresh(*profile, draft_.switchMode());
    appsView_->refresh(*profile);
    // Row texts and the status dot are read at drawing time, so a repaint brings them up to date
    // without a model reset that would cost the selection.
    sidebarTable_->viewport()->update();
    // Shows the live usage at once; otherwise it could lag up to a second behind, until the next
    // timer tick.
    followUsage();
}

void ProfilesPreferencesPane::followUsage() {
    // The draft is a copy made when the page was shown; the traffic goes on counting in the store.
    const auto id = draft_.selectedID();
    if (!id) return;
    const auto live = std::find_if(store_.profiles.begin(), store_.profiles.end(),
                                   [&](const TrafficProfile& profile) { return profile.id == *id; });
    // A profile added or duplicated here is not in the store before Apply, so it has no live usage
    // to show.
    if (live != store_.profiles.end()) monitoringView_->showUsage(*live);
}

void ProfilesPreferencesPane::showEvent(QShowEvent* event) {
    PreferencesPane::showEvent(event);
    // The first tick comes one second later. Until then the usage shown is that of the latest
    // refresh.
    usageTimer_->start();
}

void ProfilesPreferencesPane::hideEvent(QHideEvent* event) {
    PreferencesPane::hideEvent(event);
    usageTimer_->stop();
}

void ProfilesPreferencesPane::showDetail(int segment) {
    // Keeps the segment in step when the page is chosen in code. `setChecked` does not emit
    // `idClicked`, so this does not call itself.
    if (auto* button = detailSegment_->button(segment)) button->setChecked(true);
    refreshDetailPanel();
}

void ProfilesPreferencesPane::addProfileClicked() {
    const auto name = prompter_.askText(this, QStringLiteral("New Profile"),
                                        QStringLiteral("Enter a unique name for the new profile:"), QString());
    if (!name) return;
    // A name already taken gives a beep, an empty one is dropped silently, and neither touches the
    // list. An added profile is already selected in the draft, so the refresh moves the list to
    // it.
    const auto result =
        draft_.addProfile(name->toStdString(), store_.coalescing.defaultWhitelist(), Uuid::random(), clock_.now());
    if (result == ProfilesDraft::AddResult::duplicateName) prompter_.beep();
    if (result == ProfilesDraft::AddResult::added) refreshAfterListChange();
}

void ProfilesPreferencesPane::removeProfileClicked() {
    // The draft repeats the check behind the button's enabled state, because the active profile
    // may have changed since the last refresh.
    if (draft_.removeSelected(store_.activeProfileID)) refreshAfterListChange();
}

void ProfilesPreferencesPane::renameSelectedProfile() {
    if (!draft_.canRenameSelected()) return;
    // Name and id are copied before the prompt opens, since a reload behind it would replace the
    // drafts and leave a pointer into them invalid.
    const QString current = QString::fromStdString(draft_.selected()->name);
    const Uuid id = *draft_.selectedID();
    const auto name = prompter_.askText(this, QStringLiteral("Rename Profile"),
                                        QStringLiteral("Enter a new name for the profile \"") + current +
                                            QStringLiteral("\":"),
                                        current);
    // The prompt is modal, but the page may have been reloaded behind it all the same.
    if (!name || draft_.selectedID() != id) return;
    // Renaming alters neither the number nor the order of the rows, so a repaint is enough and the
    // selection stays.
    if (draft_.renameSelected(name->toStdString())) sidebarTable_->viewport()->update();
}

void ProfilesPreferencesPane::duplicateSelectedProfile() {
    // Refused only when no profile is selected. The copy becomes the selected profile, and the
    // refresh moves the list to it.
    if (draft_.duplicateSelected(Uuid::random(), clock_.now())) refreshAfterListChange();
}

void ProfilesPreferencesPane::keyPressEvent(QKeyEvent* event) {
    // Return applies as a dialog's default button does: only a Return that no control took for
    // itself comes up to the page. A shortcut would also fire on the Return that ends a choice in
    // a pop-up's list, applying that choice at once.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    // Enter on the keypad carries the keypad modifier, which is masked out above so that it
    // applies too. Ctrl+Return or Shift+Return goes on to the base class.
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        applyClicked();
        return;
    }
    PreferencesPane::keyPressEvent(event);
}

// Loading afresh is all that Revert takes, because edits have not left the draft.
void ProfilesPreferencesPane::revertClicked() { reloadFromStore(); }

void ProfilesPreferencesPane::applyClicked() {
    // The edit has to end first, so that the limit on screen reaches the draft before the profiles
    // are merged.
    monitoringView_->concludeEditing();
    // Sets the limit once more when the text is a positive number; any other text leaves the
    // draft's value as it is.
    if (draft_.selected()) draft_.limitTextEdited(monitoringView_->limitText().toStdString());
    // Merges with the store's profiles as they are at this moment, so traffic counted and profiles
    // created while the page was open are kept.
    store_.updateProfiles(draft_.merged(store_.profiles), draft_.switchMode());
    // The reload makes the applied profiles count as loaded and forgets the resets. Without it, a
    // profile added, applied and then removed would pass for one the store had created and come
    // back, and an old reset would overwrite the counters again at the next Apply.
    reloadFromStore();
}

QMenu* ProfilesPreferencesPane::buildGearMenu() {
    auto* menu = new QMenu(this);
    QAction* rename = menu->addAction(QStringLiteral("Rename..."), this, &ProfilesPreferencesPane::renameSelectedProfile);
    // The state is fixed when the menu is built. `renameSelectedProfile` checks again, since it
    // can also be reached once the selection has changed.
    rename->setEnabled(draft_.canRenameSelected());
    menu->addAction(QStringLiteral("Duplicate"), this, &ProfilesPreferencesPane::duplicateSelectedProfile);
    return menu;
}

}  // namespace quorvel::preferences
