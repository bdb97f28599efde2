#include "main/shell/popover/PopoverWindow.h"

#include <QApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QKeySequence>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <optional>

#include "main/core/ByteFormatter.h"
#include "main/core/QuorvelStore.h"
#include "main/engines/AlertPresenter.h"
#include "main/shell/popover/ApplicationList.h"
#include "main/shell/popover/PillToggleSwitch.h"
#include "main/shell/popover/PopoverCommands.h"
#include "main/shell/popover/PopoverPlacement.h"
#include "main/shell/popover/PopoverStyle.h"
#include "main/shell/popover/PresetControl.h"
#include "main/shell/popover/SparklineView.h"

namespace quorvel::shell {

namespace {

// Sizes as drawn; `px` gives them at the popover's scale.
constexpr int kInset = 12;
constexpr int kActiveTop = 48;
constexpr int kFooterHeight = 36;
constexpr int kPresetControlHeight = 22;
constexpr int kSpeedLabelWidth = 82;
constexpr int kBannerButtonMargin = 8;
const QString kListHeader = QStringLiteral("Internet Access Allowed For:");
// The widest the speed strip's texts get.
const QString kWidestSpeed = QStringLiteral("\u2193 999.9 MB/s");

int px(double designed) { return PopoverStyle::px(designed); }

QString qs(const std::string& text) { return QString::fromStdString(text); }

/// Tool tips render text that looks like markup; a profile name must show as written.
QString plainToolTip(const std::string& text) {
    return "<p style='white-space:pre'>" + qs(text).toHtmlEscaped() + "</p>";
}

QLabel* plainLabel(const QString& text, QWidget* parent, const QFont& font, Qt::Alignment alignment = Qt::AlignLeft) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setAlignment(alignment | Qt::AlignVCenter);
    return label;
}

void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    widget->setPalette(palette);
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    return line;
}

/// The clock remembers which modifiers its click came with: Alt-click opens the preferences.
class ClockToolButton final : public QToolButton {
public:
    using QToolButton::QToolButton;
    Qt::KeyboardModifiers clickModifiers() const {
        return mouseModifiers_.value_or(QGuiApplication::keyboardModifiers());
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        mouseModifiers_ = event->modifiers();
        QToolButton::mouseReleaseEvent(event);
        mouseModifiers_.reset();
    }

private:
    std::optional<Qt::KeyboardModifiers> mouseModifiers_;
};

/// The banner's tinted, rounded background.
class BannerView final : public QWidget {
public:
    using QWidget::QWidget;
    QColor fill;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), 6, 6);
    }
};

}  // namespace

PopoverWindow::PopoverWindow(Dependencies dependencies)
    : QWidget(nullptr, Qt::Popup),
      store_(dependencies.store),
      center_(dependencies.center),
      engines_(std::move(dependencies.engines)),
      didClose_(std::move(dependencies.didClose)),
      list_(new ApplicationList(store_, dependencies.icons, this)) {
    setWindowTitle("Quorvel");
    setFixedSize(px(PopoverMetrics::width), px(PopoverMetrics::inactiveHeight));
    buildHeader();
    buildActiveContainer();
    footerDivider_ = divider(this);
    list_->footer()->setParent(this);
    list_->setOpenAnalytics(nullptr);

    observers_.push_back(center_.observe(NotificationName::quorvelStateDidChange, [this](const auto&) { refreshUI(); }));
    observers_.push_back(
        center_.observe(NotificationName::quorvelAppsDidUpdate, [this](const auto&) { list_->refreshAppsOnly(); }));
    refreshUI();
}

PopoverWindow::~PopoverWindow() {
    if (qApp) qApp->removeEventFilter(this);
    for (const auto& token : observers_) center_.remove(token);
}

void PopoverWindow::buildHeader() {
    toggle_ = new PillToggleSwitch(this);
    toggle_->onToggle = [this](bool on) { store_.setFilteringEnabled(on, true, true); };

    auto* clock = new ClockToolButton(this);
    clock_ = clock;
    clock_->setAutoRaise(true);
    clock_->setAccessibleName("Schedule");
    connect(clock_, &QToolButton::clicked, this, [this] { schedulerButtonClicked(); });

    title_ = plainLabel("Quorvel", this, PopoverStyle::font(15, QFont::DemiBold), Qt::AlignHCenter);
    profileLabel_ = plainLabel("", this, PopoverStyle::font(11), Qt::AlignHCenter);
    // Names may be cut short; each shows whole in its tool tip.
    profileLabel_->setProperty("elidesName", true);

    profileMenuButton_ = new QToolButton(this);
    profileMenuButton_->setProperty("elidesName", true);
    profileMenuButton_->setAutoRaise(true);
    profileMenuButton_->setFont(PopoverStyle::font(11, QFont::Medium));
    profileMenuButton_->setPopupMode(QToolButton::InstantPopup);
    profileMenuButton_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    profileMenu_ = new QMenu(profileMenuButton_);
    profileMenuButton_->setMenu(profileMenu_);
    connect(profileMenu_, &QMenu::triggered, this, [this](QAction* action) {
        if (const auto id = Uuid::parse(action->data().toString().toStdString())) store_.selectManualProfile(*id);
    });

    gear_ = new QToolButton(this);
    gear_->setAutoRaise(true);
    gear_->setAccessibleName("Action Menu");
    connect(gear_, &QToolButton::clicked, this, [this] { showActionMenu(); });
}

void PopoverWindow::buildActiveContainer() {
    active_ = new QWidget(this);

    speedStrip_ = new QWidget(active_);
    downloadLabel_ = plainLabel("\u2193 0 KB/s", speedStrip_, PopoverStyle::font(11, QFont::DemiBold));
    uploadLabel_ = plainLabel("\u2191 0 KB/s", speedStrip_, PopoverStyle::font(11, QFont::Medium));
    sparkline_ = new SparklineView(speedStrip_);
    list_->attachSpeedStrip(downloadLabel_, uploadLabel_, sparkline_);

    QStringList presetTitles;
    for (QuickPresetMode mode : allCases<QuickPresetMode>()) presetTitles << qs(std::string(shortTitle(mode)));
    presetControl_ = new PresetControl(presetTitles, active_);
    presetControl_->setFont(PopoverStyle::font(10.5, QFont::Medium));
    // Every click counts, on the running preset too: choosing Focus again restarts its time.
    connect(presetControl_, &PresetControl::segmentClicked, this, [this](int index) { presetSegmentChanged(index); });

    presetLine_ = plainLabel("", active_, PopoverStyle::font(10.5, QFont::Medium), Qt::AlignHCenter);
    presetLine_->setWordWrap(true);
    listHeader_ = plainLabel(kListHeader, active_, PopoverStyle::font(11.5, QFont::Medium));
    list_->sortMenu()->setParent(active_);
    topDivider_ = divider(active_);
    list_->searchRow()->setParent(active_);

    progress_ = new QWidget(active_);
    progressBar_ = new QProgressBar(progress_);
    progressBar_->setRange(0, 1000);
    progressBar_->setTextVisible(false);
    progressLabel_ = plainLabel("", progress_, PopoverStyle::font(10), Qt::AlignRight);

    auto* banner = new BannerView(active_);
    banner_ = banner;
    bannerTitle_ = plainLabel("Profile data limit reached", banner_, PopoverStyle::font(11.5, QFont::DemiBold));
    bannerText_ = plainLabel("Lockdown mode is active to prevent further usage.", banner_, PopoverStyle::font(10));
    bannerText_->setWordWrap(true);
    bannerText_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    bannerButton_ = new QPushButton("Allow", banner_);
    bannerButton_->setFont(PopoverStyle::font(11));
    connect(bannerButton_, &QPushButton::clicked, this, [this] { bannerButtonClicked(); });

    list_->tableArea()->setParent(active_);
}

void PopoverWindow::setActions(PopoverActions actions) {
    actions_ = std::move(actions);
    list_->setOpenAnalytics(actions_.openAnalytics ? std::function<void()>([this] { runAction(actions_.openAnalytics); })
                                                   : nullptr);
    list_->setOpenFolder(actions_.openFolder);
}

engines::FirewallEnforcementStatus PopoverWindow::firewallStatus() const {
    return engines_.firewallStatus ? engines_.firewallStatus() : engines::FirewallEnforcementStatus::monitoringOnly();
}

void PopoverWindow::refreshUI() {
    shown_ = PopoverPresentation::of(store_, firewallStatus(),
                                     !engines_.canActivateFilter || engines_.canActivateFilter());
    toggle_->setOn(shown_.isOn);
    active_->setVisible(shown_.isOn);
    applyClock();
    presetControl_->setSelected(static_cast<int>(shown_.presetIndex));
    presetLine_->setVisible(shown_.presetLine.has_value());
    presetLine_->setText(shown_.presetLine ? qs(shown_.presetLine->text) : QString());
    applyProfileArea();
    applyProgressAndBanner();
    list_->searchRow()->setVisible(list_->isSearchVisible());
    list_->syncMenus(shown_.isOn);
    applyColors();
    QSize wanted = wantedSize();
    // Never taller than its screen: the list, which scrolls, gives up the difference.
    if (const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
        const int frame = windowMode_ && isVisible() ? std::max(0, frameGeometry().height() - height()) : 0;
        wanted.setHeight(std::min(wanted.height(), screen->availableGeometry().height() - frame));
    }
    if (size() != wanted) {
        setFixedSize(wanted);
        if (isVisible()) windowMode_ ? keepOnScreen() : place();
    }
    list_->refreshAppsOnly();
}

void PopoverWindow::applyClock() {
    const auto& clock = shown_.clock;
    clock_->setVisible(clock.visible);
    if (!clock.visible) return;
    clock_->setAccessibleName(qs(clock.accessibleName));
    clock_->setToolTip(plainToolTip(clock.toolTip));
}

void PopoverWindow::applyProfileArea() {
    const auto& area = shown_.profile;
    profileLabel_->setVisible(area.label.has_value());
    if (area.label) {
        // A profile (or network) name may be cut short; the whole of it is in the tool tip.
        const QString name = qs(*area.label);
        profileLabel_->setText(profileLabel_->fontMetrics().elidedText(name, Qt::ElideRight, px(150)));
        profileLabel_->setToolTip(plainToolTip(*area.label));
    }
    profileMenuButton_->setVisible(area.menuShown);
    if (!area.menuShown) return;
    // Rebuilt only when the profiles changed: state announcements come every second while a preset
    // counts down, and a rebuild would close the menu under the user's pointer.
    if (area.menu != profileMenuItems_) {
        profileMenu_->clear();
        for (const auto& item : area.menu) {
            QAction* action = profileMenu_->addAction(qs(menuText(item.name)));
            action->setCheckable(true);
            action->setData(qs(item.id.string()));
        }
        profileMenuItems_ = area.menu;
    }
    const auto actions = profileMenu_->actions();
    for (qsizetype i = 0; i < actions.size(); ++i) actions[i]->setChecked(area.selected == std::size_t(i));
    // The profile's (or network's) name, cut short where it is long, whole in the tool tip.
    const std::string name = area.selected ? area.menu[*area.selected].name : std::string();
    const int room = px(150) - px(24);  // less the button's menu arrow and margins
    QString shownName = profileMenuButton_->fontMetrics().elidedText(qs(name), Qt::ElideRight, room);
    profileMenuButton_->setText(shownName.replace(u'&', QStringLiteral("&&")));
    profileMenuButton_->setToolTip(name.empty() ? QString() : plainToolTip(name));
}

void PopoverWindow::applyProgressAndBanner() {
    progress_->setVisible(shown_.progress.has_value());
    if (const auto& row = shown_.progress) {
        progressBar_->setValue(static_cast<int>(std::lround(std::clamp(row->fraction, 0.0, 1.0) * 1000)));
        progressLabel_->setText(qs(row->label.text));
        progressLabel_->setFont(PopoverStyle::font(10, row->emphasised ? QFont::DemiBold : QFont::Normal));
    }
    banner_->setVisible(shown_.banner.has_value());
    if (const auto& banner = shown_.banner) {
        bannerTitle_->setText(qs(banner->title.text));
        bannerText_->setText(qs(banner->text));
        bannerButton_->setText(qs(menuText(banner->button)));
        bannerButton_->setVisible(!banner->button.empty());
    }
}

void PopoverWindow::applyColors() {
    const QPalette& palette = this->palette();
    const auto color = [&](PopoverColor role) { return PopoverStyle::color(role, palette); };
    setTextColor(title_, color(PopoverColor::label));
    setTextColor(profileLabel_, color(PopoverColor::secondaryLabel));
    setTextColor(downloadLabel_, color(PopoverColor::blue));
    setTextColor(uploadLabel_, color(PopoverColor::green));
    setTextColor(listHeader_, color(PopoverColor::label));
    setTextColor(bannerText_, color(PopoverColor::secondaryLabel));
    // A plain line in a faint text colour reads as a separator on light and dark windows alike.
    for (QFrame* line : {topDivider_, footerDivider_}) setTextColor(line, PopoverStyle::color(PopoverColor::label, palette, 0.15));
    if (shown_.presetLine) setTextColor(presetLine_, color(shown_.presetLine->color));
    if (shown_.progress) setTextColor(progressLabel_, color(shown_.progress->label.color));
    if (const auto& banner = shown_.banner) {
        setTextColor(bannerTitle_, color(banner->title.color));
        static_cast<BannerView*>(banner_)->fill = PopoverStyle::color(banner->title.color, palette, 0.14);
        banner_->update();
    }
    gear_->setIcon(PopoverStyle::symbol(PopoverSymbol::gear, color(PopoverColor::secondaryLabel)));
    static constexpr PopoverSymbol kClockSymbols[] = {PopoverSymbol::clock, PopoverSymbol::clockFilled,
                                                      PopoverSymbol::clockSuspended};
    if (shown_.clock.visible) {
        clock_->setIcon(PopoverStyle::symbol(kClockSymbols[static_cast<int>(shown_.clock.symbol)],
                                             color(shown_.clock.tint)));
    }
}

int PopoverWindow::speedLabelWidth() const {
    return std::max(px(kSpeedLabelWidth), downloadLabel_->fontMetrics().horizontalAdvance(kWidestSpeed) + px(2));
}

int PopoverWindow::wantedWidth() const {
    int width = px(PopoverMetrics::width);
    // The list's header line holds the whole header and the sort menu beside it.
    width = std::max(width, px(14) + listHeader_->sizeHint().width() + px(6) + list_->sortMenu()->sizeHint().width() +
                                px(10));
    width = std::max(width, 2 * px(kInset) + presetControl_->minimumSizeHint().width());
    width = std::max(width, list_->footer()->sizeHint().width());
    // The speeds, and beside them a sparkline of at least a hundred points.
    width = std::max(width, 2 * px(kInset) + px(2) + speedLabelWidth() + px(6) + px(100));
    // The header: the switch and the clock on the left, the gear on the right, the title between.
    width = std::max(width, 2 * (px(14) + px(54) + px(6) + px(22) + px(6)) + title_->sizeHint().width());
    return width;
}

int PopoverWindow::presetLineHeight(int width) const {
    if (!shown_.presetLine) return 0;
    const int inner = width - 2 * px(kInset);
    return std::max(px(PopoverMetrics::presetLineHeight), presetLine_->heightForWidth(inner));
}

int PopoverWindow::bannerHeight(int width) const {
    if (!shown_.banner) return 0;
    const int inner = width - 2 * px(kInset);
    const int button = bannerButton_->isVisibleTo(banner_) ? bannerButton_->sizeHint().width() + px(6) : 0;
    const int text = inner - px(10) - px(kBannerButtonMargin) - button;
    const int needed = px(6) + bannerTitle_->sizeHint().height() + px(2) + bannerText_->heightForWidth(text) + px(6);
    return std::max(px(PopoverMetrics::bannerHeight), needed);
}

QSize PopoverWindow::wantedSize() const {
    const int width = wantedWidth();
    if (!shown_.isOn) return {width, px(PopoverMetrics::inactiveHeight)};
    int height = px(PopoverMetrics::activeHeight);
    // The list keeps its room when the wrapping rows need more than their drawn line.
    if (shown_.presetLine) height += presetLineHeight(width) - px(PopoverMetrics::presetLineHeight);
    if (shown_.banner) height += bannerHeight(width) - px(PopoverMetrics::bannerHeight);
    return {width, height};
}

void PopoverWindow::layoutViews() {
    const int w = width();
    const int h = height();
    // Header
    toggle_->setGeometry(px(14), px(12), px(54), px(24));
    clock_->setGeometry(toggle_->geometry().right() + 1 + px(6), px(12) + px(12) - px(11), px(22), px(22));
    clock_->setIconSize(QSize(px(16), px(16)));
    gear_->setGeometry(w - px(14) - px(24), px(12), px(24), px(24));
    gear_->setIconSize(QSize(px(16), px(16)));
    const int titleWidth = title_->sizeHint().width();
    title_->setGeometry((w - titleWidth) / 2, px(10), titleWidth, title_->sizeHint().height());
    const int profileWidth = std::min(px(150), profileLabel_->sizeHint().width());
    profileLabel_->setGeometry((w - profileWidth) / 2, title_->geometry().bottom() + 2, profileWidth,
                               profileLabel_->sizeHint().height());
    const QSize menuSize(std::min(px(150), profileMenuButton_->sizeHint().width()),
                         profileMenuButton_->sizeHint().height());
    profileMenuButton_->setGeometry((w - menuSize.width()) / 2, title_->geometry().bottom(), menuSize.width(),
                                    menuSize.height());

    // Footer
    const int dividerY = h - px(kFooterHeight);
    footerDivider_->setGeometry(px(12), dividerY, w - px(24), 1);
    list_->footer()->setGeometry(0, dividerY + 1, w, px(kFooterHeight) - 1);

    // The middle, top to bottom; a collapsed row keeps its gaps and gives its height to the list.
    active_->setGeometry(0, px(kActiveTop), w, std::max(0, dividerY - px(2) - px(kActiveTop)));
    const int inset = px(kInset);
    const int inner = w - 2 * inset;
    int y = px(2);
    const int stripHeight = px(36);
    speedStrip_->setGeometry(inset, y, inner, stripHeight);
    const int speedHeight = downloadLabel_->sizeHint().height();
    const int speedWidth = speedLabelWidth();
    downloadLabel_->setGeometry(px(2), px(2), speedWidth, speedHeight);
    uploadLabel_->setGeometry(px(2), px(2) + speedHeight + px(2), speedWidth, speedHeight);
    const int sparkLeft = px(2) + speedWidth + px(6);
    sparkline_->setGeometry(sparkLeft, 0, inner - sparkLeft, stripHeight);
    y += stripHeight + px(6);
    const int presetHeight = std::max(px(kPresetControlHeight), presetControl_->minimumSizeHint().height());
    presetControl_->setGeometry(inset, y, inner, presetHeight);
    y += presetHeight + px(2);
    const int presetLineHeight = this->presetLineHeight(w);
    presetLine_->setGeometry(inset, y, inner, presetLineHeight);
    y += presetLineHeight + px(4);
    const int headerHeight = std::max(listHeader_->sizeHint().height(), list_->sortMenu()->sizeHint().height());
    const QSize sortSize = list_->sortMenu()->sizeHint();
    const int sortLeft = w - px(10) - sortSize.width();
    list_->sortMenu()->setGeometry(sortLeft, y, sortSize.width(), headerHeight);
    // The popover is as wide as the header needs beside the sort menu: it is never cut short.
    listHeader_->setGeometry(px(14), y, std::max(0, sortLeft - px(6) - px(14)), headerHeight);
    y += headerHeight + px(5);
    topDivider_->setGeometry(inset, y, inner, 1);
    y += 1 + px(4);
    const int searchHeight = list_->isSearchVisible() ? px(PopoverMetrics::searchRowHeight) : 0;
    list_->searchRow()->setGeometry(inset, y, inner, searchHeight);
    y += searchHeight + px(2);
    const int progressHeight = shown_.progress ? px(PopoverMetrics::progressRowHeight) : 0;
    const int progressWidth = w - 2 * px(14);
    progress_->setGeometry(px(14), y, progressWidth, progressHeight);
    progressBar_->setGeometry(0, px(4), progressWidth, px(6));
    progressLabel_->setGeometry(0, px(4) + px(6) + px(2), progressWidth, progressLabel_->sizeHint().height());
    y += progressHeight + px(2);
    const int bannerHeight = this->bannerHeight(w);
    banner_->setGeometry(inset, y, inner, bannerHeight);
    const bool hasButton = bannerButton_->isVisibleTo(banner_);
    const QSize button = hasButton ? bannerButton_->sizeHint() : QSize(0, 0);
    bannerButton_->setGeometry(inner - px(kBannerButtonMargin) - button.width(), (bannerHeight - button.height()) / 2,
                               button.width(), button.height());
    const int textWidth = inner - px(10) - px(kBannerButtonMargin) - (hasButton ? button.width() + px(6) : 0);
    bannerTitle_->setGeometry(px(10), px(6), textWidth, bannerTitle_->sizeHint().height());
    bannerText_->setGeometry(px(10), bannerTitle_->geometry().bottom() + 1 + px(2), textWidth,
                             bannerText_->heightForWidth(textWidth));
    y += bannerHeight + px(4);
    list_->tableArea()->setGeometry(px(6), y, w - 2 * px(6), std::max(0, active_->height() - y));
    list_->fitColumns(w - 2 * px(6));
}

void PopoverWindow::showAt(const QRect& anchor) {
    setWindowMode(false);
    anchor_ = anchor;
    refreshUI();
    place();
    show();
    raise();
    activateWindow();
}

void PopoverWindow::showAsWindow() {
    setWindowMode(true);
    refreshUI();
    if (!placedAsWindow_) {
        placedAsWindow_ = true;
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
        }
    }
    showNormal();
    raise();
    activateWindow();
}

void PopoverWindow::keepOnScreen() {
    // A window that grew (filtering switched on) moves up as far as it must to stay on its screen.
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const QRect frame = frameGeometry();
    const int overflow = frame.bottom() - area.bottom();
    if (overflow > 0) move(x(), std::max(area.top(), y() - overflow));
}

void PopoverWindow::setWindowMode(bool windowMode) {
    if (windowMode == windowMode_) return;
    // A new kind of window: the native one is made again, hidden.
    if (isVisible()) hide();
    windowMode_ = windowMode;
    setWindowFlags(windowMode ? Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                    Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint
                              : Qt::Popup);
}

void PopoverWindow::place() {
    const QRect anchor = anchor_.value_or(QRect(pos(), QSize()));
    QScreen* screen = QGuiApplication::screenAt(anchor.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, width(), height());
    const auto placed = popoverPlacement({anchor.x(), anchor.y(), anchor.width(), anchor.height()}, width(), height(),
                                         {area.x(), area.y(), area.width(), area.height()});
    move(placed.x, placed.y);
}

void PopoverWindow::schedulerButtonClicked() {
    if (static_cast<ClockToolButton*>(clock_)->clickModifiers() & Qt::AltModifier) {
        openPreferences(preferences::PreferencesTab::scheduler);
    } else if (engines_.toggleSchedulerSuspend) {
        engines_.toggleSchedulerSuspend();
    }
}

void PopoverWindow::presetSegmentChanged(int index) {
    const auto& presets = allCases<QuickPresetMode>();
    if (index >= 0 && std::size_t(index) < presets.size()) store_.activatePreset(presets[std::size_t(index)]);
}

void PopoverWindow::bannerButtonClicked() {
    if (!shown_.banner) return;
    switch (shown_.banner->action) {
        case BannerAction::allowLockdownOverride: store_.overrideLockdown(); break;
        case BannerAction::approveFilterService:
        case BannerAction::authorizeFilterService: authorizeFirewall(); break;
        case BannerAction::none: break;
    }
}

void PopoverWindow::authorizeFirewall() {
    if (!engines_.requestAuthorization) return;
    QPointer<PopoverWindow> self(this);
    engines_.requestAuthorization([self](bool success, std::optional<std::string> message) {
        if (!self) return;
        self->refreshUI();
        if (success || !message || message->empty() || !self->engines_.alerts) return;
        self->engines_.alerts->runModal({.style = engines::Alert::Style::warning,
                                         .messageText = "Filter Service Authorization",
                                         .informativeText = *message,
                                         .buttons = {"OK"}});
    });
}

QMenu* PopoverWindow::makeActionMenu() {
    auto* menu = new QMenu(this);
    for (const auto& item : gearMenuItems(actions_)) {
        if (item.command == GearCommand::separator) {
            menu->addSeparator();
            continue;
        }
        if (item.command == GearCommand::sortBy) {
            list_->fillSortMenu(*menu->addMenu(qs(menuText(item.title))));
            continue;
        }
        QAction* action = menu->addAction(qs(menuText(item.title)));
        action->setEnabled(item.enabled);
        if (!item.shortcut.empty()) action->setShortcut(QKeySequence(qs(item.shortcut)));
        connect(action, &QAction::triggered, this, [this, command = item.command] {
            switch (command) {
                case GearCommand::about: runAction(actions_.openAbout); break;
                case GearCommand::checkForUpdates: runAction(actions_.checkForUpdates); break;
                case GearCommand::preferences: openPreferences(preferences::PreferencesTab::general); break;
                case GearCommand::analytics: runAction(actions_.openAnalytics); break;
                case GearCommand::help: runAction(actions_.openHelp); break;
                case GearCommand::quit: runAction(actions_.quit); break;
                case GearCommand::sortBy:
                case GearCommand::separator: break;
            }
        });
    }
    return menu;
}

void PopoverWindow::showActionMenu() {
    QMenu* menu = makeActionMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(gear_->mapToGlobal(QPoint(0, gear_->height() + 4)));
}

void PopoverWindow::runAction(const std::function<void()>& action) {
    if (!action) return;
    // A popover gives way to the window it opens; an ordinary window stays beside it.
    if (!windowMode_) hide();
    action();
}

void PopoverWindow::openPreferences(preferences::PreferencesTab tab) {
    if (!actions_.openPreferences) return;
    if (!windowMode_) hide();
    actions_.openPreferences(tab);
}

void PopoverWindow::setSearchVisible(bool visible) {
    list_->setSearchVisible(visible);
    refreshUI();
    if (visible) list_->focusSearch();
}

bool PopoverWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !isVisible()) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != this) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const KeyDecision decision =
        decideKey(key->key(), key->modifiers(), key->text(), list_->isSearchVisible(), store_.isFilteringEnabled);
    switch (decision.command) {
        case KeyCommand::passOn: return false;
        case KeyCommand::toggleSearch: setSearchVisible(!list_->isSearchVisible()); return true;
        case KeyCommand::openPreferences: openPreferences(preferences::PreferencesTab::general); return true;
        case KeyCommand::quit: runAction(actions_.quit); return true;
        case KeyCommand::closeSearch: setSearchVisible(false); return true;
        case KeyCommand::typeAhead: list_->typeAheadSelect(decision.character); return true;
    }
    return false;
}

void PopoverWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Keys reach whichever control has the focus first; the popover's own keys must win.
    qApp->removeEventFilter(this);
    qApp->installEventFilter(this);
}

void PopoverWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    qApp->removeEventFilter(this);
    if (didClose_) didClose_();
}

void PopoverWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (footerDivider_) layoutViews();
}

void PopoverWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && footerDivider_) applyColors();
}

void PopoverWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace quorvel::shell
