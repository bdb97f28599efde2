/*
 * Edits a profile's traffic monitoring, data limit, renewal period, warning threshold and colour.
 * build() creates the controls once and connects them; from then on refresh() copies a profile
 * into them, and the user's actions go straight to the draft. Actions that affect other controls
 * also emit needsRefresh, so that refresh() can be called again. The limit field is the exception:
 * while the user types, only the warning label follows, and editingLimit_ records that an edit is
 * open until editingFinished or concludeEditing() closes it.
 */
#include "main/preferences/profiles/ProfileMonitoringView.h"

#include <QCheckBox>
#include <algorithm>
#include <cmath>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <variant>

#include "main/core/ByteFormatter.h"
#include "main/preferences/profiles/LimitText.h"
#include "main/preferences/PaneStyle.h"
#include "main/preferences/profiles/PaneStyle.h"
#include "main/preferences/profiles/ProfilesPrompter.h"

namespace quorvel::preferences {

namespace {

// The slider works in thousandths: 100 ... 1000 is a ratio of 0.1 ... 1.0.
constexpr int kSliderScale = 1000;

// A colour that does not hold RGB values falls back to the system red, so the swatch and the
// colour chooser have something to start from.
QColor qColor(const DisplayColor& color) {
    if (const auto* rgb = std::get_if<RgbColor>(&color)) return {rgb->red, rgb->green, rgb->blue};
    return style::systemRed();
}

QIcon swatch(const QColor& color) {
    QPixmap pixmap(36, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QColor(0, 0, 0, 90));
    painter.setBrush(color);
    // The half-pixel offset puts the one-pixel outline on whole pixels: from 0.5, a width of 35
    // ends at 35.5, so the line fills the first and last of the 36 columns without being cut off.
    painter.drawRoundedRect(QRectF(0.5, 0.5, 35, 15), 3, 3);
    return QIcon(pixmap);
}

QLabel* rowLabel(const char* text) {
    auto* label = new QLabel(QString::fromUtf8(text));

    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

}  // namespace

ProfileMonitoringView::ProfileMonitoringView(ProfilesDraft& draft, ProfilesPrompter& prompter,
                                             std::function<Date()> now, QWidget* parent)
    : QWidget(parent), draft_(draft), prompter_(prompter), now_(std::move(now)) {
    build();
}

// Runs once, from the constructor. The connections come last so that setting up the controls
// reaches no handler: setRange() alone moves the slider from 0 to 100, which would otherwise be
// written to the draft as a ratio.
void ProfileMonitoringView::build() {
    monitorCheckbox_ = new QCheckBox;
    monitorCheckbox_->setObjectName("monitorCheckbox");
    // Starts empty; showUsage() supplies the text.
    monitorSubHint_ = style::secondaryLabel({}, 11);
    monitorSubHint_->setObjectName("monitorSubHint");
    // The default profile's hint is a long sentence: wrapped, it never widens the page.
    monitorSubHint_->setWordWrap(true);
    showInMenuCheckbox_ = new QCheckBox(QStringLiteral("Show in selection menu"));
    showInMenuCheckbox_->setObjectName("showInMenuCheckbox");

    limitBox_ = new QFrame;
    limitBox_->setFrameShape(QFrame::StyledPanel);
    limitField_ = new QLineEdit;
    limitField_->setObjectName("limitField");
    limitField_->setAlignment(Qt::AlignRight);
    setDrawnMinimumWidth(limitField_, 74);
    // As wide as the longest limit a user types, not as wide as the row.
    limitField_->setMaximumWidth(
        std::max(limitField_->minimumWidth(), limitField_->fontMetrics().horizontalAdvance(QStringLiteral("99999.9")) +
                                                  2 * limitField_->fontMetrics().averageCharWidth()));
    limitUnitPopup_ = new QComboBox;
    limitUnitPopup_->setObjectName("limitUnitPopup");
    // The popup lists the units in the order of allCases. The handler passes the bare index to the
    // draft and refresh() selects by position in the same list, so sorting or filtering the items
    // here would break both. The renewal popup follows the same rule.
    for (auto unit : allCases<DataLimitUnit>()) limitUnitPopup_->addItem(style::qs(stringValue(unit)));
    setDrawnMinimumWidth(limitUnitPopup_, 64);
    renewalPopup_ = new QComboBox;
    renewalPopup_->setObjectName("renewalPopup");
    for (auto period : allCases<RenewalPeriod>()) renewalPopup_->addItem(style::qs(title(period)));
    setDrawnMinimumWidth(renewalPopup_, 112);
    resetNowBtn_ = new QPushButton(QStringLiteral("Reset now"));
    resetNowBtn_->setObjectName("resetNowBtn");
    renewalDescLabel_ = style::secondaryLabel({}, 10);
    renewalDescLabel_->setObjectName("renewalDescLabel");
    warningSlider_ = new QSlider(Qt::Horizontal);
    warningSlider_->setObjectName("warningSlider");
    warningSlider_->setRange(kSliderScale / 10, kSliderScale);
    warningSlider_->setTickPosition(QSlider::TicksBelow);
    // One tick for every tenth of the limit: 100, 200 and so on up to 1000.
    warningSlider_->setTickInterval(kSliderScale / 10);
    setDrawnMinimumWidth(warningSlider_, 140);
    warningValueLabel_ = new QLabel;
    warningValueLabel_->setObjectName("warningValueLabel");
    warningValueLabel_->setTextFormat(Qt::PlainText);

    // Being the layout of limitBox_, the grid makes the widgets of its rows children of that
    // frame. The single setEnabled() in refresh() relies on this to reach them all.
    auto* grid = new QGridLayout(limitBox_);
    grid->setContentsMargins(10, 10, 10, 10);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    grid->setColumnMinimumWidth(0, 126);  // as drawn; wider where the labels' font needs it
    grid->addWidget(rowLabel("Block all after:"), 0, 0);
    auto* limitRow = new QHBoxLayout;
    limitRow->setSpacing(6);
    limitRow->addWidget(limitField_);
    limitRow->addWidget(limitUnitPopup_);
    limitRow->addStretch();
    grid->addLayout(limitRow, 0, 1);
    grid->addWidget(rowLabel("Renewal period:"), 1, 0);
    auto* renewalRow = new QHBoxLayout;
    renewalRow->setSpacing(8);
    renewalRow->addWidget(renewalPopup_);
    renewalRow->addWidget(resetNowBtn_);
    renewalRow->addStretch();
    grid->addLayout(renewalRow, 1, 1);
    grid->addWidget(renewalDescLabel_, 2, 1);
    grid->addWidget(rowLabel("Show warning after:"), 3, 0);
    auto* warningRow = new QHBoxLayout;
    warningRow->setSpacing(8);
    warningRow->addWidget(warningSlider_);
    warningRow->addWidget(warningValueLabel_);
    warningRow->addStretch();
    grid->addLayout(warningRow, 3, 1);

    colorWell_ = new QToolButton;
    colorWell_->setObjectName("colorWell");
    colorWell_->setFixedSize(44, 24);
    // The same size as the pixmap swatch() draws, so the icon is not scaled.
    colorWell_->setIconSize(QSize(36, 16));
    auto* colorRow = new QHBoxLayout;
    colorRow->setContentsMargins(14, 0, 0, 0);
    colorRow->setSpacing(10);
    colorRow->addWidget(new QLabel(QStringLiteral("Color:")));
    colorRow->addWidget(colorWell_);
    colorRow->addWidget(style::secondaryLabel(QStringLiteral("Timeslot color in the Scheduler"), 10));
    colorRow->addStretch();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(monitorCheckbox_);
    column->addSpacing(1);
    auto* hintRow = new QHBoxLayout;
    hintRow->setContentsMargins(20, 0, 0, 0);
    hintRow->addWidget(monitorSubHint_);
    column->addLayout(hintRow);
    column->addSpacing(4);
    column->addWidget(showInMenuCheckbox_);
    column->addSpacing(6);
    column->addWidget(limitBox_);
    column->addSpacing(10);
    column->addLayout(colorRow);
    column->addStretch();

    // Only the user's own actions write into the draft; refreshing sets the controls silently.
    connect(monitorCheckbox_, &QCheckBox::clicked, this, [this](bool on) {
        draft_.setMonitorTraffic(on);
        // The limit box is enabled and disabled only in refresh(), so the new state has to be
        // followed by one.
        emit needsRefresh();
    });
    connect(showInMenuCheckbox_, &QCheckBox::clicked, this, [this](bool on) { draft_.setShowInSelectionMenu(on); });
    connect(limitField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        editingLimit_ = true;
        // No refresh is requested while typing, because refresh() rewrites the field through
        // LimitText::format: with a limit of 1, a typed "1." would turn back into "1" before the
        // next digit could follow.
        if (draft_.limitTextEdited(text.toStdString())) updateWarningLabel();
    });
    connect(limitField_, &QLineEdit::editingFinished, this, [this] {
        // Cleared first, so that code run by the draft or the signal sees the edit as finished.
        editingLimit_ = false;
        draft_.limitEditingEnded(limitField_->text().toStdString());
        emit needsRefresh();
    });
    // activated is sent only when the user picks an item, not by setCurrentIndex(). The draft's
    // return value decides whether a refresh is worth asking for.
    connect(limitUnitPopup_, &QComboBox::activated, this, [this](int index) {
        if (draft_.setLimitUnit(index)) emit needsRefresh();
    });
    connect(renewalPopup_, &QComboBox::activated, this, [this](int index) {
        if (draft_.setRenewalPeriod(index)) emit needsRefresh();
    });
    connect(resetNowBtn_, &QPushButton::clicked, this, [this] {
        draft_.resetUsage(now_());
        emit needsRefresh();
    });
    // Unlike clicked and activated, valueChanged is also sent when code sets the value. It is used
    // because it covers dragging, keys and the wheel alike, and it is why refresh() has to block
    // the slider's signals. A value of 650 is stored as the ratio 0.65.
    connect(warningSlider_, &QSlider::valueChanged, this, [this](int value) {
        draft_.setWarningRatio(static_cast<double>(value) / kSliderScale);
        // Comes after the ratio is stored, since the label is computed from the draft and not from
        // the slider.
        updateWarningLabel();
    });
    connect(colorWell_, &QToolButton::clicked, this, [this] {
        const TrafficProfile* p = draft_.selected();
        if (!p) return;
        // Only the id is kept for the callback; the profile pointer may no longer be valid when
        // the chooser answers.
        const Uuid id = p->id;
        prompter_.chooseColor(this, qColor(p->color()), [this, id](const QColor& color) {
            // The chooser may answer after the drafts were reloaded or another profile chosen.
            if (!color.isValid() || draft_.selectedID() != id) return;
            // QColor reports each component as an int from 0 to 255, so the narrowing loses
            // nothing.
            draft_.setColor(RgbColor{static_cast<std::uint8_t>(color.red()), static_cast<std::uint8_t>(color.green()),
                                     static_cast<std::uint8_t>(color.blue())});
            // No refresh is requested for a new colour, so the button is repainted here.
            colorWell_->setIcon(swatch(color));
        });
    });
}

// Copies the profile into every control without writing to the draft. The warning label is the one
// part that reads the draft's selected profile and not the argument, so the two must be the same
// profile for the page to agree with itself.
void ProfileMonitoringView::refresh(const TrafficProfile& profile, ProfileSwitchMode mode) {
    const bool isDefault = profile.origin == ProfileOrigin::defaultProfile;
    monitorCheckbox_->setText(isDefault ? QStringLiteral("Monitor data usage when no profile is in use")
                                        : QStringLiteral("Monitor data usage for this profile"));
    // setChecked() does not send clicked, so the handler that writes to the draft stays quiet.
    monitorCheckbox_->setChecked(profile.monitorTraffic);
    showUsage(profile);
    showInMenuCheckbox_->setVisible(mode == ProfileSwitchMode::manual);
    showInMenuCheckbox_->setChecked(profile.showInSelectionMenu);
    // The whole limit box follows monitoring, its labels too, so that what is off looks off.
    limitBox_->setEnabled(profile.monitorTraffic);
    // Replaces whatever the user has typed so far and leaves editingLimit_ as it was, since
    // setText() does not send textEdited. An open edit that should be kept has to be concluded
    // before a refresh.
    limitField_->setText(QString::fromStdString(LimitText::format(profile.limitValue)));
    const auto& units = allCases<DataLimitUnit>();
    limitUnitPopup_->setCurrentIndex(
        static_cast<int>(std::find(units.begin(), units.end(), profile.limitUnit) - units.begin()));
    const auto& periods = allCases<RenewalPeriod>();
    renewalPopup_->setCurrentIndex(
        static_cast<int>(std::find(periods.begin(), periods.end(), profile.renewalPeriod) - periods.begin()));
    renewalDescLabel_->setText(style::qs(descriptionText(profile.renewalPeriod)));
    {
        const QSignalBlocker silent(warningSlider_);
        // Rounded, not truncated, because the product can land just below a whole thousandth. The
        // slider also clamps to its range: a ratio of 0.05 gives 50 and is shown as 100, and with
        // the signals blocked the draft still holds 0.05.
        warningSlider_->setValue(static_cast<int>(std::lround(profile.warningRatio * kSliderScale)));
    }
    // The blocked slider did not trigger this, so the label is updated by hand.
    updateWarningLabel();
    colorWell_->setIcon(swatch(qColor(profile.color())));
}

// Touches nothing but the hint, so the usage shown can be brought up to date without disturbing a
// limit being typed.
void ProfileMonitoringView::showUsage(const TrafficProfile& live) {
    monitorSubHint_->setText(
        live.origin == ProfileOrigin::defaultProfile
            ? QStringLiteral("This applies when either no profile is in use or if profile switching is disabled")
            : QStringLiteral("Used so far: ") + QString::fromStdString(ByteFormatter::string(live.usedBytes)));
}

// Closes an open edit of the limit so that the typed text reaches the draft. Normally clearFocus()
// makes the field send editingFinished, whose handler resets editingLimit_, and the block below is
// then skipped. With no edit open and no focus on the field, nothing happens.
void ProfileMonitoringView::concludeEditing() {
    if (!editingLimit_ && !limitField_->hasFocus()) return;
    if (limitField_->hasFocus()) limitField_->clearFocus();
    // Clearing the focus of a field in a hidden window sends no end of editing.
    if (editingLimit_) {
        editingLimit_ = false;
        draft_.limitEditingEnded(limitField_->text().toStdString());
        emit needsRefresh();
    }
}

QString ProfileMonitoringView::limitText() const { return limitField_->text(); }

// Shows the warning threshold as an amount of data, or nothing when no profile is selected.
void ProfileMonitoringView::updateWarningLabel() {
    const TrafficProfile* p = draft_.selected();
    warningValueLabel_->setText(p ? QString::fromStdString(ByteFormatter::string(p->warningBytes())) : QString());
}

}  // namespace quorvel::preferences
