/*
 * Builds the General page once, connects its controls to the model and refills them from the
 * model's view. A user's action goes to the model, which stores it; where other controls depend on
 * it, the model calls back and reloadFromStore sets the whole page anew. That round trip must not
 * look like user input, so the connections use signals that stay silent on changes made by code,
 * and the slider, which has no such signal here, is blocked during a reload.
 */
#include "main/preferences/general/GeneralPreferencesPane.h"

#include <algorithm>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include "main/core/QuorvelStore.h"
#include "main/engines/NotificationEngine.h"
#include "main/preferences/PaneStyle.h"

namespace quorvel::preferences {

namespace {

// The length is passed along because a string_view need not end in a null character.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Each item carries its minutes as data, so the handlers read a number back instead of parsing "25
// min". Items keep the order of the options, which lets an index from durationIndex serve as the
// popup's index.
QComboBox* durationPopup(const char* name, std::span<const std::int64_t> options, QWidget* parent) {
    auto* popup = new QComboBox(parent);
    popup->setObjectName(name);
    for (const auto minutes : options) {
        popup->addItem(qs(durationTitle(minutes)), QVariant::fromValue<qlonglong>(minutes));
    }
    setDrawnMinimumWidth(popup, 96);
    return popup;
}

}  // namespace

GeneralPreferencesPane::GeneralPreferencesPane(QuorvelStore& store, engines::AlertPresenter& alerts,
                                               GeneralPaneServices services, QWidget* parent)
    : PreferencesPane(parent), model_(store, alerts, std::move(services)) {
    // The order matters: connecting and reloading both use the control pointers, which are null
    // until buildUI has run. The hook may capture the pane because the model is its member and
    // cannot outlive it.
    buildUI();
    connectControls();
    model_.onReloadNeeded = [this] { reloadFromStore(); };
    reloadFromStore();
}

void GeneralPreferencesPane::buildUI() {
    // Created before any label, since the loop over the tick labels below already adds to it.
    tint_ = new SecondaryTextTint(*this);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(20, 16, 20, 12);
    root->setSpacing(0);

    openAtLoginCheckbox_ = namedCheckbox("openAtLoginCheckbox", "Open Quorvel at login", this);
    showSpeedCheckbox_ = namedCheckbox("showSpeedCheckbox", "Show live speed in the tray icon's tooltip", this);
    globalHotkeyCheckbox_ = namedCheckbox("globalHotkeyCheckbox", kHotkeyTitle, this);
    hotkeyNoteLabel_ = new QLabel(this);
    hotkeyNoteLabel_->setObjectName("hotkeyNoteLabel");
    hotkeyNoteLabel_->setFont(paneFont(10.5));
    hotkeyNoteLabel_->setWordWrap(true);
    // Qt's check boxes and radio buttons carry more padding than the spacings were drawn for, so
    // the gaps between them are smaller to keep the page at its size.
    root->addWidget(openAtLoginCheckbox_);
    root->addSpacing(4);
    root->addWidget(showSpeedCheckbox_);
    root->addSpacing(4);
    root->addWidget(globalHotkeyCheckbox_);
    auto* noteRow = indentedRow(18);
    noteRow->addWidget(hotkeyNoteLabel_);
    root->addLayout(noteRow);
    root->addSpacing(12);
    root->addWidget(separatorLine(this));
    root->addSpacing(14);

    auto* signalTitle = new QLabel("When a disabled app tries to access the network:", this);
    signalTitle->setFont(paneFont(13));
    root->addWidget(signalTitle);
    root->addSpacing(10);
    flashIconCheckbox_ = namedCheckbox("flashIconCheckbox", "Flash the tray icon", this);
    auto* flashRow = indentedRow(12);
    flashRow->addWidget(flashIconCheckbox_);
    root->addLayout(flashRow);
    root->addSpacing(12);

    auto* box = new QGroupBox("Notification", this);
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(14, 6, 16, 8);
    boxLayout->setSpacing(0);
    modeGroup_ = new QButtonGroup(this);
    const auto radio = [&](const char* name, const char* title, BlockedNotificationMode mode) {
        auto* button = new QRadioButton(title, box);
        button->setObjectName(name);
        // The enumerator's number is the button's id, so a click leads back to the mode and a
        // reload finds the button by mode. No mode may have the number -1, which makes Qt assign
        // an id of its own.
        modeGroup_->addButton(button, static_cast<int>(mode));
        return button;
    };
    boxLayout->addWidget(radio("radioNone", "None", BlockedNotificationMode::none));
    boxLayout->addSpacing(2);
    auto* soundRow = new QHBoxLayout;
    soundRow->setSpacing(10);
    soundRow->addWidget(radio("radioSound", "Play sound:", BlockedNotificationMode::playSound));
    soundPopup_ = new QComboBox(box);
    soundPopup_->setObjectName("soundPopup");
    // The menu shows the theme's names; the setting stores the key.
    for (const auto name : engines::NotificationEngine::availableSystemSounds) {
        // Items follow the order of the offered sounds, the same order in which the view's
        // soundIndex counts.
        soundPopup_->addItem(qs(engines::NotificationEngine::soundTitle(name)), qs(name));
    }
    setDrawnMinimumWidth(soundPopup_, 140);
    soundRow->addWidget(soundPopup_);
    soundRow->addStretch();
    boxLayout->addLayout(soundRow);
    boxLayout->addSpacing(2);
    boxLayout->addWidget(radio("radioSay", "Say application name", BlockedNotificationMode::sayAppName));
    boxLayout->addSpacing(2);
    boxLayout->addWidget(radio("radioNotify", "Show a notification", BlockedNotificationMode::showNotification));
    boxLayout->addSpacing(10);

    // The slider with its tick labels below it, as wide as the slider.
    auto* timeoutGrid = new QGridLayout;
    timeoutGrid->setContentsMargins(20, 0, 0, 0);
    timeoutGrid->setHorizontalSpacing(10);
    timeoutGrid->setVerticalSpacing(2);
    timeoutGrid->addWidget(new QLabel("Timeout:", box), 0, 0);
    timeoutSlider_ = new QSlider(Qt::Horizontal, box);
    timeoutSlider_->setObjectName("timeoutSlider");
    // The slider's value is the step's index itself, from 0 to one less than the number of steps.
    // The range is set before the signals are connected, so it cannot write a setting.
    timeoutSlider_->setRange(0, static_cast<int>(AppSettings::timeoutSteps.size()) - 1);
    timeoutSlider_->setSingleStep(1);
    // Qt's default page step is 10, which would skip over steps on a click beside the handle.
    timeoutSlider_->setPageStep(1);
    timeoutSlider_->setTickInterval(1);
    timeoutSlider_->setTickPosition(QSlider::TicksBelow);
    timeoutGrid->addWidget(timeoutSlider_, 0, 1);
    auto* ticks = new QHBoxLayout;
    ticks->setContentsMargins(0, 0, 0, 0);
    for (std::size_t i = 0; i < AppSettings::timeoutSteps.size(); ++i) {
        // Stretches go only between labels, so the first label sits at the left end and the last
        // one at the right.
        if (i > 0) ticks->addStretch();
        auto* tick = new QLabel(qs(AppSettings::timeoutSteps[i].label), box);
        tick->setFont(paneFont(9.5));
        tint_->add(*tick);
        ticks->addWidget(tick);
    }
    timeoutGrid->addLayout(ticks, 1, 1);
    boxLayout->addLayout(timeoutGrid);
    boxLayout->addSpacing(8);
    timeoutExplainLabel_ = new QLabel(box);
    timeoutExplainLabel_->setObjectName("timeoutExplainLabel");
    timeoutExplainLabel_->setFont(paneFont(11));
    timeoutExplainLabel_->setAlignment(Qt::AlignHCenter);
    timeoutExplainLabel_->setWordWrap(true);
    timeoutExplainLabel_->setContentsMargins(0, 0, 0, 0);
    boxLayout->addWidget(timeoutExplainLabel_);
    root->addWidget(box);
    root->addSpacing(14);
    root->addWidget(separatorLine(this));
    root->addSpacing(12);

    auto* durations = new QHBoxLayout;
    durations->setSpacing(8);
    focusDurationPopup_ = durationPopup("focusDurationPopup", kFocusDurationOptions, this);
    bypassDurationPopup_ = durationPopup("bypassDurationPopup", kBypassDurationOptions, this);
    durations->addWidget(new QLabel("Focus duration:", this));
    durations->addWidget(focusDurationPopup_);
    durations->addSpacing(12);
    durations->addWidget(new QLabel("Bypass duration:", this));
    durations->addWidget(bypassDurationPopup_);
    durations->addStretch();
    root->addLayout(durations);
    root->addSpacing(12);
    root->addWidget(separatorLine(this));
    root->addSpacing(12);

    auto* billing = new QHBoxLayout;
    billing->setSpacing(8);
    billing->addWidget(new QLabel("Start monthly count on day", this));
    billDayField_ = new QLineEdit(this);
    billDayField_->setObjectName("billDayField");
    setDrawnMinimumWidth(billDayField_, 44);
    // The limit grows with the font: if four digits take 50 pixels the field may be 50 wide, and
    // with a smaller font it stays at 44.
    billDayField_->setMaximumWidth(std::max(44, billDayField_->fontMetrics().horizontalAdvance(QStringLiteral("3100"))));
    billDayField_->setAlignment(Qt::AlignLeft);
    billing->addWidget(billDayField_);
    billing->addStretch();
    auto* help = helpButton(this, [this] { model_.openHelp(); });
    billing->addWidget(help);
    root->addLayout(billing);
    root->addStretch();

    tint_->add(*hotkeyNoteLabel_);
    tint_->add(*timeoutExplainLabel_);
}

void GeneralPreferencesPane::connectControls() {
    // Only signals of the user's own actions write: a reload sets the controls without writing.
    connect(openAtLoginCheckbox_, &QCheckBox::clicked, this, [this](bool on) { model_.setOpenAtLogin(on); });
    connect(showSpeedCheckbox_, &QCheckBox::clicked, this, [this](bool on) { model_.setShowSpeedInMenuBar(on); });
    connect(globalHotkeyCheckbox_, &QCheckBox::clicked, this, [this](bool on) { model_.setGlobalHotkeyEnabled(on); });
    connect(flashIconCheckbox_, &QCheckBox::clicked, this, [this](bool on) { model_.setFlashMenuBarIcon(on); });
    connect(modeGroup_, &QButtonGroup::idClicked, this, [this](int id) {
        // The id is looked up among the known modes rather than cast, so an unknown id becomes
        // none instead of an invalid enumerator.
        const auto& modes = allCases<BlockedNotificationMode>();
        const auto found =
            std::find_if(modes.begin(), modes.end(), [id](auto mode) { return static_cast<int>(mode) == id; });
        model_.chooseMode(found == modes.end() ? BlockedNotificationMode::none : *found);
    });
    // activated comes only from a user's choice, and also when the current item is picked again,
    // so choosing the same sound once more plays it once more.
    connect(soundPopup_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0) model_.chooseSound(soundPopup_->itemData(index).toString().toStdString());
    });
    // The slider is set under a signal blocker on reload, so a value change is the user's.
    connect(timeoutSlider_, &QSlider::valueChanged, this, [this](int value) { model_.setTimeoutIndex(value); });
    connect(focusDurationPopup_, &QComboBox::activated, this, [this](int index) {
        // Data that is not a number reads as 0, which the model ignores.
        model_.chooseFocusDuration(focusDurationPopup_->itemData(index).toLongLong());
    });
    connect(bypassDurationPopup_, &QComboBox::activated, this, [this](int index) {
        model_.chooseBypassDuration(bypassDurationPopup_->itemData(index).toLongLong());
    });
    // textEdited is silent on setText, so neither a reload nor the settled text below comes back
    // as typing. The field has no validator; the model decides which texts count as a day.
    connect(billDayField_, &QLineEdit::textEdited, this,
            [this](const QString& text) { model_.billDayEdited(text.toStdString()); });
    connect(billDayField_, &QLineEdit::editingFinished, this, [this] {
        // Return and the loss of focus both end editing; only an edited text is settled.
        if (!billDayField_->isModified()) return;
        // setText also clears the modified flag, so losing the focus after Return does not settle
        // the same text twice.
        billDayField_->setText(qs(model_.billDayFinished(billDayField_->text().toStdString())));
    });
}

// Takes one view and fills every control from it, so the page shows a single state of the
// settings. It must write nothing, because the model calls it from within its own setters.
void GeneralPreferencesPane::reloadFromStore() {
    const GeneralPaneView view = model_.view();
    // Holds until the function returns. Only the slider needs it, as valueChanged also fires when
    // code sets the value.
    const QSignalBlocker sliderBlock(timeoutSlider_);

    openAtLoginCheckbox_->setChecked(view.openAtLogin);
    showSpeedCheckbox_->setChecked(view.showSpeedInMenuBar);
    globalHotkeyCheckbox_->setChecked(view.hotkeyChecked);
    // Checked and enabled are independent: with the setting on in a session without global grabs,
    // the box is checked, greyed out and followed by the note.
    globalHotkeyCheckbox_->setEnabled(view.hotkeyEnabled);
    hotkeyNoteLabel_->setText(qs(view.hotkeyNote));
    // Hiding the empty label keeps it from taking up a line in the layout.
    hotkeyNoteLabel_->setVisible(!view.hotkeyNote.empty());
    flashIconCheckbox_->setChecked(view.flashMenuBarIcon);

    // The group is exclusive, so checking one button clears the previous one. A mode without a
    // button leaves the selection as it was.
    if (auto* radio = modeGroup_->button(static_cast<int>(view.mode))) radio->setChecked(true);
    // Index -1 clears the selection. The unknown name stays in the settings until the user picks a
    // sound.
    soundPopup_->setCurrentIndex(view.soundIndex ? static_cast<int>(*view.soundIndex) : -1);
    soundPopup_->setEnabled(view.soundEnabled);

    // The value is already limited to the slider's range. With signals blocked, a corrected index
    // is only shown and not stored.
    timeoutSlider_->setValue(view.timeoutValue);
    timeoutSlider_->setEnabled(view.timeoutEnabled);
    timeoutExplainLabel_->setText(qs(view.timeoutCaption));

    // A duration that is not offered shows as its fallback without being changed: a stored 40
    // appears as "25 min" until the user picks an option.
    focusDurationPopup_->setCurrentIndex(static_cast<int>(view.focusIndex));
    bypassDurationPopup_->setCurrentIndex(static_cast<int>(view.bypassIndex));
    // Replaces whatever the field holds with the stored day and clears the modified flag, so a
    // following editingFinished does nothing.
    billDayField_->setText(qs(view.billDayText));
}

}  // namespace quorvel::preferences
