/*
 * Builds the Advanced page and ties its controls to the model. User actions go to the model, which
 * writes the store or calls the filter service and, where the page must change, calls back into
 * reloadFromStore. That method alone fills the controls with stored values, so they show what the
 * store holds after each reload. Files picked for the whitelist are first turned into the programs
 * they stand for.
 */
#include "main/preferences/advanced/AdvancedPreferencesPane.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "main/preferences/PaneStyle.h"
#include "main/preferences/ProgramChooser.h"
#include "main/preferences/profiles/AppFile.h"

namespace quorvel::preferences {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

QToolButton* squareButton(const char* name, const QString& title, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(title);
    button->setFixedSize(24, 20);
    return button;
}

/// A list whose frame stays whole on a screen scaled by a fraction: there its content, drawn up to
/// the frame's inner edge, can round onto the right and bottom lines of the frame and hide them;
/// a pixel of the list's own background keeps the two apart.
class FramedList final : public QListWidget {
public:
    // setViewportMargins is protected in Qt, which is why this takes a subclass. The one-pixel
    // strip it leaves lies outside the viewport, so the list itself has to paint it: without the
    // Base role and the automatic fill, the strip would show the window's background.
    explicit FramedList(QWidget* parent) : QListWidget(parent) {
        setViewportMargins(0, 0, 1, 1);
        setBackgroundRole(QPalette::Base);
        setAutoFillBackground(true);
    }
};

QPushButton* smallButton(const char* name, const char* title, QWidget* parent) {
    // In the desktop's own font, as every other button of the window.
    auto* button = new QPushButton(title, parent);
    button->setObjectName(name);
    return button;
}

}  // namespace

// The order matters: buildUI creates the widgets that connectControls and the first reload use,
// and it reads services_ for the help button. The reload callback may capture this, since the
// model is a member and goes with the pane.
AdvancedPreferencesPane::AdvancedPreferencesPane(QuorvelStore& store, FilterServiceControl& filterService,
                                                 engines::AlertPresenter& alerts, AdvancedPaneServices services,
                                                 QWidget* parent)
    : PreferencesPane(parent), model_(store, filterService, alerts), services_(std::move(services)) {
    buildUI();
    connectControls();
    model_.onReloadNeeded = [this] { reloadFromStore(); };
    reloadFromStore();
}

void AdvancedPreferencesPane::buildUI() {
    // Made before the first note, which registers its label here. The pane is its parent and frees
    // it.
    tint_ = new SecondaryTextTint(*this);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(20, 16, 20, 12);
    root->setSpacing(0);
    // A note under a checkbox, aligned with the checkbox's text.
    const auto note = [&](const char* text) {
        auto* label = new QLabel(text, this);
        // Sizes are relative to a body text of 13: with a 10-point desktop font, 10.5 gives 10 *
        // 10.5 / 13, about 8.1 points.
        label->setFont(paneFont(10.5));
        label->setWordWrap(true);
        tint_->add(*label);
        // The 18 points of indent are also the left margin of the whitelist column, so notes and
        // list line up.
        auto* row = indentedRow(18);
        row->addWidget(label);
        root->addSpacing(3);
        root->addLayout(row);
    };

    treatLocalCheckbox_ = namedCheckbox("treatLocalCheckbox", "Treat local as loopback", this);
    root->addWidget(treatLocalCheckbox_);
    note("If this option is checked, local network traffic will follow the same rules as loopback traffic below and "
         "will not count in data consumption totals.");
    root->addSpacing(12);
    blockLoopbackCheckbox_ = namedCheckbox("blockLoopbackCheckbox", "Block loopback traffic", this);
    root->addWidget(blockLoopbackCheckbox_);
    note("Enable this option to allow Quorvel to block traffic if you use a local proxy or web filtering application.");
    root->addSpacing(10);

    auto* listColumn = new QVBoxLayout;
    listColumn->setContentsMargins(18, 0, 0, 0);
    listColumn->setSpacing(0);
    auto* listTitle = new QLabel("Loopback applications whitelist:", this);
    listTitle->setFont(paneFont(12, QFont::Medium));
    listColumn->addWidget(listTitle);
    listColumn->addSpacing(4);
    whitelistTable_ = new FramedList(this);
    whitelistTable_->setObjectName("whitelistTable");
    // Rows are 22 high, so three fit whole and part of a fourth shows; longer lists scroll
    // vertically.
    whitelistTable_->setFixedHeight(86);
    whitelistTable_->setFont(paneFont(11.5));
    // A row holds a name and then an identifier that may be a long path. Cutting the middle keeps
    // the name and the end of the path readable, which matters because the horizontal scroll bar
    // is off.
    whitelistTable_->setTextElideMode(Qt::ElideMiddle);
    whitelistTable_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets the view measure one row and use it for the rest, which holds as long as
    // reloadFromStore gives every item the same size hint.
    whitelistTable_->setUniformItemSizes(true);
    // The remove button acts on the first selected row alone, so more than one selected row would
    // mislead the user.
    whitelistTable_->setSelectionMode(QAbstractItemView::SingleSelection);
    listColumn->addWidget(whitelistTable_);
    auto* listButtons = new QHBoxLayout;
    listButtons->setSpacing(0);
    addWhitelistButton_ = squareButton("addWhitelistButton", "+", this);
    // U+2212 is the true minus sign, which matches the plus in width; a hyphen would look shorter.
    removeWhitelistButton_ = squareButton("removeWhitelistButton", QString(QChar(0x2212)), this);
    listButtons->addWidget(addWhitelistButton_);
    listButtons->addWidget(removeWhitelistButton_);
    listButtons->addStretch();
    listColumn->addLayout(listButtons);
    root->addLayout(listColumn);
    root->addSpacing(12);

    showLoopbackCheckbox_ =
        namedCheckbox("showLoopbackCheckbox", "Show loopback traffic in the applications list", this);
    root->addWidget(showLoopbackCheckbox_);
    root->addSpacing(10);
    suspendSessionCheckbox_ = namedCheckbox("suspendSessionCheckbox", "Suspend on user session switch", this);
    root->addWidget(suspendSessionCheckbox_);
    note("Allows having multiple Quorvel instances open as long as only one user session is active.");
    root->addSpacing(14);
    root->addWidget(separatorLine(this));
    root->addSpacing(12);

    // The status gets a line of its own: beside the buttons its longer texts would wrap into a
    // narrow column.
    firewallStatusLabel_ = new QLabel(this);
    firewallStatusLabel_->setObjectName("firewallStatusLabel");
    firewallStatusLabel_->setFont(paneFont(11.5));
    firewallStatusLabel_->setWordWrap(true);
    // The status may carry the system's own error text.
    firewallStatusLabel_->setTextFormat(Qt::PlainText);
    tint_->add(*firewallStatusLabel_);
    root->addWidget(firewallStatusLabel_);
    root->addSpacing(8);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(8);
    clearStatsButton_ = smallButton("clearStatsButton", "Clear Statistics...", this);
    // Starts without a title, because the text depends on the service's status; the reload at the
    // end of the constructor sets it.
    authorizeFirewallButton_ = smallButton("authorizeFirewallButton", "", this);
    uninstallHelperButton_ = smallButton("uninstallHelperButton", "Uninstall Filter Service", this);
    buttonRow->addWidget(clearStatsButton_);
    buttonRow->addWidget(authorizeFirewallButton_);
    buttonRow->addWidget(uninstallHelperButton_);
    buttonRow->addStretch();
    auto* help = helpButton(this, services_.openHelp);
    buttonRow->addWidget(help);
    root->addLayout(buttonRow);
    // Takes up the spare height, so the controls stay together at the top of the page.
    root->addStretch();
}

void AdvancedPreferencesPane::connectControls() {
    // `clicked` is the user's alone: a reload sets the checkboxes without writing.
    for (QCheckBox* box :
         {treatLocalCheckbox_, blockLoopbackCheckbox_, showLoopbackCheckbox_, suspendSessionCheckbox_}) {
        // By the time the signal arrives the clicked box has its new state. All four boxes are
        // read because applySwitches overwrites all four settings; sending one alone would reset
        // the others to false.
        connect(box, &QCheckBox::clicked, this, [this] {
            model_.applySwitches({
                .treatLocalAsLoopback = treatLocalCheckbox_->isChecked(),
                .blockLoopbackTraffic = blockLoopbackCheckbox_->isChecked(),
                .showLoopbackTraffic = showLoopbackCheckbox_->isChecked(),
                .suspendOnUserSessionSwitch = suspendSessionCheckbox_->isChecked(),
            });
        });
    }
    connect(addWhitelistButton_, &QToolButton::clicked, this, &AdvancedPreferencesPane::addWhitelistClicked);
    connect(removeWhitelistButton_, &QToolButton::clicked, this, [this] {
        // The row number is valid for the model because each reload fills the table in the order
        // of the model's identifiers. With nothing selected, the button does nothing.
        const auto selected = whitelistTable_->selectionModel()->selectedRows();
        if (!selected.isEmpty()) model_.removeWhitelistRow(selected.front().row());
    });
    connect(clearStatsButton_, &QPushButton::clicked, this, [this] { model_.clearStatistics(); });
    connect(authorizeFirewallButton_, &QPushButton::clicked, this, [this] { model_.authorizeFilterService(); });
    connect(uninstallHelperButton_, &QPushButton::clicked, this, [this] { model_.uninstallFilterService(); });
}

void AdvancedPreferencesPane::addWhitelistClicked() {
    // The chooser answers later, perhaps after the pane is gone. QPointer turns null when the pane
    // is deleted, and the callback below then returns without touching it.
    const QPointer<AdvancedPreferencesPane> pane(this);
    // Each file stands for the program it is or starts, as in the Profiles pane: a desktop entry
    // names its program, and a file that is no program adds nothing.
    const auto add = [pane](const std::vector<std::string>& files) {
        if (!pane) return;
        std::vector<std::string> programs;
        for (const auto& file : files) {
            // Two files may name the same program, such as a desktop entry and its executable; the
            // repeat is harmless, because the model adds each identifier once.
            if (auto program = executableForFile(QString::fromStdString(file))) programs.push_back(std::move(*program));
        }
        pane->model_.addToWhitelist(programs);
    };
    // A chooser supplied by the caller replaces the built-in dialog entirely; both paths end in
    // the same callback, so files are treated alike.
    if (services_.chooseFiles) {
        services_.chooseFiles(add);
        return;
    }
    // The callback is captured by copy, since this function returns while the dialog is still
    // open.
    chooseProgramFiles(this, QStringLiteral("Choose Applications"), QString::fromLatin1(kProgramsFolder),
                       [add](const QStringList& files) {
                           std::vector<std::string> paths;
                           for (const QString& file : files) paths.push_back(file.toStdString());
                           add(paths);
                       });
}

// Runs at construction, when the page is selected, and after changes or finished service requests.
// It may set the checkboxes freely: setChecked does not emit clicked, so filling the page neither
// writes to the store nor starts another reload.
void AdvancedPreferencesPane::reloadFromStore() {
    const AdvancedPaneView view = model_.reload();
    treatLocalCheckbox_->setChecked(view.switches.treatLocalAsLoopback);
    blockLoopbackCheckbox_->setChecked(view.switches.blockLoopbackTraffic);
    showLoopbackCheckbox_->setChecked(view.switches.showLoopbackTraffic);
    suspendSessionCheckbox_->setChecked(view.switches.suspendOnUserSessionSwitch);

    // Clearing also drops the selection, so after a removal the next row has to be selected before
    // the button acts again.
    whitelistTable_->clear();
    for (const auto& row : view.whitelistRows) {
        // Passing the table as parent appends the item and makes the table its owner.
        auto* item = new QListWidgetItem(qs(row), whitelistTable_);
        // The height fixes the row at 22. The zero width lets the row take the width of the view;
        // a hint as wide as the text would stretch the row past the edge and keep the text from
        // being shortened.
        item->setSizeHint(QSize(0, 22));
    }
    for (QWidget* control :
         std::initializer_list<QWidget*>{whitelistTable_, addWhitelistButton_, removeWhitelistButton_}) {
        // While loopback blocking is off the list stays readable but cannot be edited.
        control->setEnabled(view.whitelistEnabled);
    }

    firewallStatusLabel_->setText(qs(view.filterService.statusText));
    authorizeFirewallButton_->setText(qs(view.filterService.authorizeTitle));
    // Both buttons are children of the pane, so making them visible before the window is shown
    // does not open them as windows of their own.
    authorizeFirewallButton_->setVisible(view.filterService.authorizeVisible);
    uninstallHelperButton_->setVisible(view.filterService.uninstallVisible);
}

}  // namespace quorvel::preferences
