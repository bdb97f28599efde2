/*
 * Builds the popover's controls once, then renders them again and again from a single snapshot.
 * refreshUI takes that snapshot from the store and the engines into shown_, the apply methods push
 * it into the widgets, and parts and layoutViews turn it into a window size and positions. Clicks
 * and keys run the other way, into the store, the engines or the actions, and the store's
 * announcements bring the result back through refreshUI. The same widget serves as a popup or as
 * an ordinary window; windowMode_ says which, and decides how it is placed and whether it hides
 * before an action runs.
 */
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
#include "main/shell/popover/PopoverGeometry.h"
#include "main/shell/popover/PopoverCommands.h"
#include "main/shell/popover/PopoverPlacement.h"
#include "main/shell/popover/PopoverStyle.h"
#include "main/shell/popover/PresetControl.h"
#include "main/shell/popover/SparklineView.h"

namespace quorvel::shell {

namespace {

const QString kListHeader = QStringLiteral("Internet Access Allowed For:");
// The widest the speed strip's texts get.
const QString kWidestSpeed = QStringLiteral("\u2193 999.9 MB/s");

// Sizes as drawn at the popover's scale.
int px(double designed) { return PopoverStyle::px(designed); }

QString qs(const std::string& text) { return QString::fromStdString(text); }

/// Tool tips render text that looks like markup; a profile name must show as written.
QString plainToolTip(const std::string& text) {
    // The paragraph makes the text rich on purpose, so Qt does not have to guess the format from a
    // name. Escaping then keeps a less-than sign or an ampersand literal, and the style keeps runs
    // of spaces and prevents wrapping.
    return "<p style='white-space:pre'>" + qs(text).toHtmlEscaped() + "</p>";
}

// The parent owns the label. Vertical centring is added to whatever alignment is passed, so a
// label whose text must start at the top sets its alignment again afterwards, as bannerText_ does.
QLabel* plainLabel(const QString& text, QWidget* parent, const QFont& font, Qt::Alignment alignment = Qt::AlignLeft) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setAlignment(alignment | Qt::AlignVCenter);
    return label;
}

// Labels and plain frames draw with WindowText and buttons with ButtonText, so both are set and
// one helper serves either. The other roles of the widget's palette are kept. The resulting
// PaletteChange goes to the child, not to the window, so applyColors can call this without setting
// itself off through changeEvent.
void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    widget->setPalette(palette);
}

// A Plain frame is drawn in the WindowText colour without shading, which is what lets applyColors
// tint it through setTextColor.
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
    // While a mouse release is being handled this gives that event's own modifiers. A click made
    // from the keyboard has none stored, so the current keyboard state stands in.
    Qt::KeyboardModifiers clickModifiers() const {
        return mouseModifiers_.value_or(QGuiApplication::keyboardModifiers());
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // The base class emits clicked from inside its release handler, so the modifiers must be
        // stored before that call. They are cleared after it, or a later keyboard click would be
        // judged by an old mouse click.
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
    // A plain field, so setting it repaints nothing; whoever changes it calls update as well.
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

// The controls are built before the observers are registered and before the first refreshUI, since
// both work on them. list_ already exists when the builders run, because they take several of its
// views and place them in the window.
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
    // Made after both builders. resizeEvent and changeEvent take a non-null footerDivider_ as the
    // sign that every control exists, so it must not move ahead of them.
    footerDivider_ = divider(this);
    // The list creates its footer but the window lays it out. It goes under the window rather than
    // active_, so it stays when filtering is switched off.
    list_->footer()->setParent(this);
    list_->setOpenAnalytics(nullptr);

    observers_.push_back(center_.observe(NotificationName::quorvelStateDidChange, [this](const auto&) { refreshUI(); }));
    // An apps update refreshes the list alone and skips the full render, the measuring and the
    // layout.
    observers_.push_back(
        center_.observe(NotificationName::quorvelAppsDidUpdate, [this](const auto&) { list_->refreshAppsOnly(); }));
    refreshUI();
}

// The event filter is installed while the window is shown, so it may still be in place here; qApp
// is null if the application object went first. The observers capture this, so they have to be
// removed before the window is gone.
PopoverWindow::~PopoverWindow() {
    if (qApp) qApp->removeEventFilter(this);
    for (const auto& token : observers_) center_.remove(token);
}

void PopoverWindow::buildHeader() {
    toggle_ = new PillToggleSwitch(this);
    // The click changes the store; the position the switch ends in is set by refreshUI from the
    // new snapshot.
    toggle_->onToggle = [this](bool on) { store_.setFilteringEnabled(on, true, true); };

    auto* clock = new ClockToolButton(this);
    // The member has the base type because the header does not know this class.
    // schedulerButtonClicked casts it back, which holds as long as the button is made here.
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
    // Each action carries its profile's id as text, put there by applyProfileArea. Data that does
    // not parse as an id is ignored.
    connect(profileMenu_, &QMenu::triggered, this, [this](QAction* action) {
        if (const auto id = Uuid::parse(action->data().toString().toStdString())) store_.selectManualProfile(*id);
    });

    gear_ = new QToolButton(this);
    gear_->setAutoRaise(true);
    gear_->setAccessibleName("Action Menu");
    connect(gear_, &QToolButton::clicked, this, [this] { showActionMenu(); });
}

void PopoverWindow::buildActiveContainer() {
    // Everything that shows only while filtering is on lives under this widget, so refreshUI hides
    // it all by hiding one parent.
    active_ = new QWidget(this);

    speedStrip_ = new QWidget(active_);
    downloadLabel_ = plainLabel("\u2193 0 KB/s", speedStrip_, PopoverStyle::font(11, QFont::DemiBold));
    uploadLabel_ = plainLabel("\u2191 0 KB/s", speedStrip_, PopoverStyle::font(11, QFont::Medium));
    sparkline_ = new SparklineView(speedStrip_);
    // From here on the window only colours, measures and places these three; it does not write the
    // speeds into them itself.
    list_->attachSpeedStrip(downloadLabel_, uploadLabel_, sparkline_);

    QStringList presetTitles;
    // Titles follow the order of allCases, and presetSegmentChanged turns a clicked index back
    // into a mode by the same order.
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
    // The wrapper sends the list's analytics request through runAction, so a popover hides first.
    // It looks up actions_ when it runs. A missing action is passed on as null rather than as a
    // wrapper that would do nothing.
    list_->setOpenAnalytics(actions_.openAnalytics ? std::function<void()>([this] { runAction(actions_.openAnalytics); })
                                                   : nullptr);
    list_->setOpenFolder(actions_.openFolder);
}

// Without a status engine the firewall counts as monitoring only.
engines::FirewallEnforcementStatus PopoverWindow::firewallStatus() const {
    return engines_.firewallStatus ? engines_.firewallStatus() : engines::FirewallEnforcementStatus::monitoringOnly();
}

// The order matters. The snapshot comes first because every later step reads shown_, and texts and
// fonts are set before parts measures them. A size taken earlier would belong to the previous
// state.
void PopoverWindow::refreshUI() {
    // A missing canActivateFilter counts as yes: the last argument is false only when the engine
    // is there and says so.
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
    // Placed afresh on every change: a row that appears or goes at the same size moves the others.
    const QSize wanted = PopoverGeometry(parts()).size();
    // A window already on screen must be moved when its size changes. The popover is placed at its
    // anchor again, while an ordinary window stays where the user put it unless it now runs off
    // the bottom.
    if (size() != wanted) {
        setFixedSize(wanted);
        if (isVisible()) windowMode_ ? keepOnScreen() : place();
    }
    // Called even after a resize, because a hidden widget gets its resize event only when shown,
    // and an unchanged size brings none at all.
    layoutViews();
    list_->refreshAppsOnly();
}

// The icon is left to applyColors, since it is drawn in a tint that changes with the palette.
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
        profileLabel_->setText(profileLabel_->fontMetrics().elidedText(name, Qt::ElideRight, px(PopoverGeometry::kNameWidth)));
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
            // The menu's triggered handler reads the id from here, so the choice does not depend
            // on the item's name or position.
            action->setData(qs(item.id.string()));
        }
        profileMenuItems_ = area.menu;
    }
    const auto actions = profileMenu_->actions();
    // Ticks are set on every pass, even when the menu was not rebuilt, because choosing a
    // checkable action flips its tick by itself. With nothing selected the comparison is false for
    // each index and no item is ticked. The actions must match area.menu one for one.
    for (qsizetype i = 0; i < actions.size(); ++i) actions[i]->setChecked(area.selected == std::size_t(i));
    // The profile's (or network's) name, cut short where it is long, whole in the tool tip.
    const std::string name = area.selected ? area.menu[*area.selected].name : std::string();
    const int room = px(PopoverGeometry::kNameWidth) - px(24);  // less the button's menu arrow and margins
    QString shownName = profileMenuButton_->fontMetrics().elidedText(qs(name), Qt::ElideRight, room);
    // A single ampersand would be taken as a shortcut mark, so R&D is stored as R&&D and shows as
    // R&D. Doubling comes after the cut, so the width is measured on the text as seen and a cut
    // cannot split a pair.
    profileMenuButton_->setText(shownName.replace(u'&', QStringLiteral("&&")));
    profileMenuButton_->setToolTip(name.empty() ? QString() : plainToolTip(name));
}

void PopoverWindow::applyProgressAndBanner() {
    progress_->setVisible(shown_.progress.has_value());
    if (const auto& row = shown_.progress) {
        // The bar counts in thousandths, so 0.4567 becomes 457. The clamp matters beyond 0 to 1:
        // QProgressBar ignores a value outside its range and would keep showing the old one,
        // whereas 1.2 now fills the bar at 1000.
        progressBar_->setValue(static_cast<int>(std::lround(std::clamp(row->fraction, 0.0, 1.0) * 1000)));
        progressLabel_->setText(qs(row->label.text));
        // The weight can change with each snapshot, so the font is set both ways, and before parts
        // takes the label's height.
        progressLabel_->setFont(PopoverStyle::font(10, row->emphasised ? QFont::DemiBold : QFont::Normal));
    }
    banner_->setVisible(shown_.banner.has_value());
    if (const auto& banner = shown_.banner) {
        bannerTitle_->setText(qs(banner->title.text));
        bannerText_->setText(qs(banner->text));
        bannerButton_->setText(qs(menuText(banner->button)));
        // An empty button text means a banner without a button; parts leaves the button out by the
        // same test, so the two must stay in step.
        bannerButton_->setVisible(!banner->button.empty());
    }
}

// Runs as part of refreshUI and also alone when the palette changes, in which case it colours the
// last snapshot. The icons are made again here because their colour is drawn into them.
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
        // The cast relies on buildActiveContainer having made banner_ a BannerView. The background
        // is the title's colour at 14 percent opacity.
        static_cast<BannerView*>(banner_)->fill = PopoverStyle::color(banner->title.color, palette, 0.14);
        banner_->update();
    }
    gear_->setIcon(PopoverStyle::symbol(PopoverSymbol::gear, color(PopoverColor::secondaryLabel)));
    // The snapshot's clock symbol is turned into a drawable one by its position, so this table
    // must keep the order of that enum; changing one alone would show the wrong icon.
    static constexpr PopoverSymbol kClockSymbols[] = {PopoverSymbol::clock, PopoverSymbol::clockFilled,
                                                      PopoverSymbol::clockSuspended};
    if (shown_.clock.visible) {
        clock_->setIcon(PopoverStyle::symbol(kClockSymbols[static_cast<int>(shown_.clock.symbol)],
                                             color(shown_.clock.tint)));
    }
}

// Members for things not on show are left unset. What shows is read from shown_ and not from
// isVisible on the controls, which is false for every child while the window is hidden, and
// refreshUI measures before the window is shown.
PopoverParts PopoverWindow::parts() const {
    PopoverParts parts{.scale = PopoverStyle::scale(), .isOn = shown_.isOn, .title = title_->sizeHint()};
    if (shown_.profile.label) parts.profileLabel = profileLabel_->sizeHint();
    if (shown_.profile.menuShown) parts.profileMenu = profileMenuButton_->sizeHint();
    // Measured on the widest text rather than the current one, so the strip does not shift as the
    // speeds change. The download label has the heavier font of the two, so its width serves both.
    parts.speedText = QSize(downloadLabel_->fontMetrics().horizontalAdvance(kWidestSpeed) + px(2),
                            downloadLabel_->sizeHint().height());
    parts.presetControl = presetControl_->minimumSizeHint();
    // A wrapped text's height depends on a width that the geometry decides, so a function is
    // handed over instead of a number. It captures this, so the parts must not outlive the window.
    if (shown_.presetLine) parts.presetLine = [this](int width) { return presetLine_->heightForWidth(width); };
    parts.listHeader = listHeader_->sizeHint();
    parts.sortMenu = list_->sortMenu()->sizeHint();
    parts.search = list_->isSearchVisible();
    if (shown_.progress) parts.progressLabel = progressLabel_->sizeHint().height();
    if (const auto& banner = shown_.banner) {
        parts.banner = PopoverParts::Banner{
            .titleHeight = bannerTitle_->sizeHint().height(),
            .text = [this](int width) { return bannerText_->heightForWidth(width); },
            .button = banner->button.empty() ? std::nullopt : std::optional(bannerButton_->sizeHint()),
        };
    }
    parts.footerWidth = list_->footer()->sizeHint().width();
    if (const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
        // An ordinary window's title bar takes some of the screen's height too. With 1040 pixels
        // available and a frame 30 taller than its content, 1010 remain. The frame is counted only
        // once the window is visible, and a popup has none.
        const int frame = windowMode_ && isVisible() ? std::max(0, frameGeometry().height() - height()) : 0;
        parts.maxHeight = screen->availableGeometry().height() - frame;
    }
    return parts;
}

void PopoverWindow::layoutViews() {
    // The parts are measured again here, so a resize event can lay out the controls without a
    // refreshUI. They have to describe the same snapshot that the widgets already show.
    const PopoverLayout l = PopoverGeometry(parts()).layout(size());
    toggle_->setGeometry(l.toggle);
    clock_->setGeometry(l.clock);
    clock_->setIconSize(QSize(px(16), px(16)));
    gear_->setGeometry(l.gear);
    gear_->setIconSize(QSize(px(16), px(16)));
    title_->setGeometry(l.title);
    profileLabel_->setGeometry(l.profileLabel);
    profileMenuButton_->setGeometry(l.profileMenu);
    footerDivider_->setGeometry(l.footerDivider);
    list_->footer()->setGeometry(l.footer);
    // With filtering off the rest is hidden and keeps its old geometry until refreshUI lays it out
    // again.
    if (!shown_.isOn) return;
    // Positions from here on are relative to each control's parent: the speed labels sit within
    // speedStrip_, and the progress bar within progress_.
    active_->setGeometry(l.active);
    speedStrip_->setGeometry(l.speedStrip);
    downloadLabel_->setGeometry(l.download);
    uploadLabel_->setGeometry(l.upload);
    sparkline_->setGeometry(l.sparkline);
    presetControl_->setGeometry(l.presetControl);
    presetLine_->setGeometry(l.presetLine);
    list_->sortMenu()->setGeometry(l.sortMenu);
    listHeader_->setGeometry(l.listHeader);
    topDivider_->setGeometry(l.topDivider);
    list_->searchRow()->setGeometry(l.search);
    progress_->setGeometry(l.progress);
    progressBar_->setGeometry(l.progressBar);
    progressLabel_->setGeometry(l.progressLabel);
    banner_->setGeometry(l.banner);
    bannerButton_->setGeometry(l.bannerButton);
    bannerTitle_->setGeometry(l.bannerTitle);
    bannerText_->setGeometry(l.bannerText);
    list_->tableArea()->setGeometry(l.table);
    list_->fitColumns(l.table.width());
}

void PopoverWindow::showAt(const QRect& anchor) {
    // Comes first because a change of window kind hides the window and makes the native one again.
    // The anchor is stored before refreshUI, which may already call place when the popover is
    // visible.
    setWindowMode(false);
    anchor_ = anchor;
    refreshUI();
    // Needed even after refreshUI, which moves the window only when it was visible and its size
    // changed.
    place();
    show();
    raise();
    activateWindow();
}

void PopoverWindow::showAsWindow() {
    setWindowMode(true);
    refreshUI();
    // Centred once, after refreshUI has settled the size; later calls leave it where the user
    // moved it. A 300 by 400 window around the centre 960, 540 gets its corner at 810, 340.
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
    // With the frame's bottom at 1079 and the screen's at 1039, the overflow is 40 and y goes from
    // 500 to 460. The maximum keeps the top edge, and so the title bar, on screen when the window
    // is taller than the room.
    if (overflow > 0) move(x(), std::max(area.top(), y() - overflow));
}

void PopoverWindow::setWindowMode(bool windowMode) {
    // Leaving early keeps a window that is already of this kind on screen, which is how
    // showAsWindow can just bring it to the front.
    if (windowMode == windowMode_) return;
    // A new kind of window: the native one is made again, hidden.
    if (isVisible()) hide();
    // Changed after the hide, so that didClose_, which hideEvent calls, still sees the kind of
    // window that is closing.
    windowMode_ = windowMode;
    setWindowFlags(windowMode ? Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                    Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint
                              : Qt::Popup);
}

// Before the first anchor is known the window's own position stands in for it. An anchor centre
// that lies on no screen falls back to the primary one, and with no screen at all the area is just
// the window's size at the origin.
void PopoverWindow::place() {
    const QRect anchor = anchor_.value_or(QRect(pos(), QSize()));
    QScreen* screen = QGuiApplication::screenAt(anchor.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, width(), height());
    const auto placed = popoverPlacement({anchor.x(), anchor.y(), anchor.width(), anchor.height()}, width(), height(),
                                         {area.x(), area.y(), area.width(), area.height()});
    move(placed.x, placed.y);
}

// With Alt the scheduler's preferences open; otherwise the suspend engine is called, and without
// one the click does nothing.
void PopoverWindow::schedulerButtonClicked() {
    if (static_cast<ClockToolButton*>(clock_)->clickModifiers() & Qt::AltModifier) {
        openPreferences(preferences::PreferencesTab::scheduler);
    } else if (engines_.toggleSchedulerSuspend) {
        engines_.toggleSchedulerSuspend();
    }
}

void PopoverWindow::presetSegmentChanged(int index) {
    const auto& presets = allCases<QuickPresetMode>();
    // An index outside the preset list is ignored. Otherwise the store starts the preset, and the
    // selected segment follows from the next snapshot.
    if (index >= 0 && std::size_t(index) < presets.size()) store_.activatePreset(presets[std::size_t(index)]);
}

// Acts on the banner of the last snapshot, the one the user saw, and both filter service actions
// lead to the same request.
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
    // The answer may arrive after the window has been destroyed. The QPointer turns null then, and
    // the callback stops before touching anything.
    QPointer<PopoverWindow> self(this);
    engines_.requestAuthorization([self](bool success, std::optional<std::string> message) {
        if (!self) return;
        self->refreshUI();
        // The view is refreshed before this, so it is current behind the modal alert. A success,
        // or a failure without a message, ends here without one.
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
        // The command is copied because item refers to the loop's list, which is gone by the time
        // the action is triggered. The function in actions_ is looked up at that moment, while the
        // enabled state dates from when the menu was built.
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
    // popup returns at once with the menu still open, so the menu deletes itself when it closes.
    // Each click builds a new one.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(gear_->mapToGlobal(QPoint(0, gear_->height() + 4)));
}

// An empty action leaves the popover open. Otherwise hiding a visible popover runs didClose_
// before the action itself starts.
void PopoverWindow::runAction(const std::function<void()>& action) {
    if (!action) return;
    // A popover gives way to the window it opens; an ordinary window stays beside it.
    if (!windowMode_) hide();
    action();
}

// The same order as runAction, for an action that also takes the tab to open.
void PopoverWindow::openPreferences(preferences::PreferencesTab tab) {
    if (!actions_.openPreferences) return;
    if (!windowMode_) hide();
    actions_.openPreferences(tab);
}

void PopoverWindow::setSearchVisible(bool visible) {
    list_->setSearchVisible(visible);
    refreshUI();
    // Focus goes in last, once refreshUI has made the search row visible and given it its place.
    if (visible) list_->focusSearch();
}

// Installed on the application, so it sees the events of every object. Anything but a key press on
// a widget inside this window is let through, which includes keys typed in an open menu, since a
// menu is a window of its own.
bool PopoverWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !isVisible()) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != this) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const KeyDecision decision =
        decideKey(key->key(), key->modifiers(), key->text(), list_->isSearchVisible(), store_.isFilteringEnabled);
    // Returning true swallows the key before the focused control gets it, so each command handled
    // here must not also be meant as typing.
    switch (decision.command) {
        case KeyCommand::passOn: return false;
        case KeyCommand::toggleSearch: setSearchVisible(!list_->isSearchVisible()); return true;
        case KeyCommand::openPreferences: openPreferences(preferences::PreferencesTab::general); return true;
        case KeyCommand::quit: runAction(actions_.quit); return true;
        case KeyCommand::close: hide(); return true;
        case KeyCommand::closeSearch: setSearchVisible(false); return true;
        case KeyCommand::typeAhead: list_->typeAheadSelect(decision.character); return true;
    }
    return false;
}

void PopoverWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Keys reach whichever control has the focus first; the popover's own keys must win.
    qApp->removeEventFilter(this);
    // The filter installed last runs first, so installing it again at each show puts it ahead of
    // filters added in the meantime.
    qApp->installEventFilter(this);
}

void PopoverWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    qApp->removeEventFilter(this);
    // Runs last, when the key filter is already off, and on every hide: a key, an action, a click
    // outside or a change of window kind.
    if (didClose_) didClose_();
}

void PopoverWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Skipped until the constructor has made the controls that layoutViews places.
    if (footerDivider_) layoutViews();
}

void PopoverWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A new palette changes colours but no sizes, so there is no need to measure or lay out again.
    if (event->type() == QEvent::PaletteChange && footerDivider_) applyColors();
}

void PopoverWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    painter.setPen(palette().color(QPalette::Mid));
    // A one-pixel outline extends one pixel past the rectangle's width and height. For a window
    // 300 wide the rectangle is therefore 299, which puts the right edge on the last column, 299,
    // instead of outside.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace quorvel::shell
