#include "main/preferences/window/PreferencesWindow.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolBar>
#include <algorithm>
#include <cmath>

#include "main/preferences/window/TabIcons.h"
#include "main/shell/screen/ScreenFit.h"
#include "main/shell/screen/WindowOnScreen.h"

namespace quorvel::preferences {

namespace {
std::size_t slot(PreferencesTab tab) { return static_cast<std::size_t>(tab); }

/// Measures `page` as it will be shown: polished by the style (a widget takes the font a desktop
/// theme gives its kind only then), and afresh, since a font or text that changed while the page
/// was hidden reaches none of the sizes its layouts keep.
void remeasure(PreferencesPane& page) {
    page.ensurePolished();
    for (QWidget* widget : page.findChildren<QWidget*>()) widget->updateGeometry();
    for (QLayout* layout : page.findChildren<QLayout*>()) layout->invalidate();
}

/// The page's drawn size, or more where its content needs more (a larger desktop font, longer
/// texts): wide enough for every row, then tall enough for the page at that width. Where `room`
/// is smaller, down to the least the page needs (its own lists and grids scroll); below that the
/// window scrolls the page.
QSize pageSize(const PreferencesPane& page, PreferencesTab tab, QSize room) {
    const QSize drawn = contentSize(tab);
    const QSize least = page.minimumSizeHint();
    const int width = std::max(least.width(), std::min(drawn.width(), room.width()));
    const int height = page.hasHeightForWidth() ? page.heightForWidth(width) : least.height();
    return {width, std::max(height, std::min(drawn.height(), room.height()))};
}
}  // namespace

PreferencesWindow::PreferencesWindow(PreferencesPanes panes, QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Quorvel Preferences"));
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    // The tool bar is the only way between pages: its menu must not offer to hide it.
    setContextMenuPolicy(Qt::PreventContextMenu);

    stack_ = new QStackedWidget;
    const std::array<std::unique_ptr<PreferencesPane>*, 4> given{&panes.general, &panes.profiles, &panes.scheduler,
                                                                &panes.advanced};
    for (const auto tab : kAllPreferencesTabs) {
        auto& owned = *given[slot(tab)];
        if (!owned) owned = std::make_unique<PlaceholderPane>();
        panes_[slot(tab)] = owned.get();
        owned->installEventFilter(this);
        stack_->addWidget(owned.release());  // the stack owns its pages from here on
    }
    QScrollArea* scroll = shell::scrollingContent(stack_);
    // The stack takes each page's size itself; a scroll area that resized it would also weigh the
    // page's height for its width and keep its scroll bars where the page fits.
    scroll->setWidgetResizable(false);
    setCentralWidget(scroll);

    toolbar_ = new QToolBar;
    toolbar_->setObjectName(QStringLiteral("QuorvelPrefsToolbar"));
    toolbar_->setMovable(false);
    toolbar_->setFloatable(false);
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    toolbar_->setIconSize(QSize(28, 28));
    tabGroup_ = new QActionGroup(this);
    tabGroup_->setExclusive(true);
    for (const auto tab : kAllPreferencesTabs) {
        const QString raw = QString::fromUtf8(rawValue(tab).data(), static_cast<int>(rawValue(tab).size()));
        auto* action = new QAction(raw, tabGroup_);
        action->setData(raw);
        action->setCheckable(true);
        action->setToolTip(raw);
        actions_[slot(tab)] = action;
        toolbar_->addAction(action);
    }
    updateIcons();
    addToolBar(Qt::TopToolBarArea, toolbar_);
    connect(tabGroup_, &QActionGroup::triggered, this, &PreferencesWindow::tabItemTriggered);

    onScreen_ = &shell::WindowOnScreen::keep(*this, [this](QSize room) { return sizeFor(room); });
    actions_[slot(PreferencesTab::general)]->setChecked(true);
    selectTab(PreferencesTab::general);
}

PreferencesWindow::~PreferencesWindow() = default;

PreferencesPane& PreferencesWindow::pane(PreferencesTab tab) const { return *panes_[slot(tab)]; }

QAction* PreferencesWindow::tabAction(PreferencesTab tab) const { return actions_[slot(tab)]; }

void PreferencesWindow::show(PreferencesTab tab) {
    selectTab(tab);
    actions_[slot(tab)]->setChecked(true);
    QMainWindow::show();
    raise();
    activateWindow();
}

void PreferencesWindow::selectTab(PreferencesTab tab) {
    if (navigator_.select(tab)) pane(PreferencesTab::scheduler).commitPendingEdits();
    PreferencesPane& page = pane(tab);
    stack_->setCurrentWidget(&page);
    page.reloadFromStore();
    remeasure(page);
    // A resize keeps the window's position, which is its top-left corner: the top edge stays and
    // the window grows or shrinks downwards, as far as the screen has room.
    setFixedSize(sizeFor(onScreen_->room()));
    onScreen_->fit();
}

QSize PreferencesWindow::sizeFor(QSize room) {
    // The tool bar's line with whatever the window's layout puts around it, above the page.
    const int above = layout()->minimumSize().height() - centralWidget()->minimumSizeHint().height();
    // On a screen scaled by a fraction the window's size in device pixels can round a pixel short
    // of the page's, which would scroll it for that pixel: the window keeps one to spare.
    const qreal ratio = devicePixelRatioF();
    const int spare = ratio == std::floor(ratio) ? 0 : 1;
    const QSize pageRoom = room - QSize(spare, above + spare);
    const QSize page = pageSize(pane(currentTab()), currentTab(), pageRoom);
    stack_->setFixedSize(page);
    const int scrollBar = static_cast<QScrollArea*>(centralWidget())->verticalScrollBar()->sizeHint().width();
    const QSize shown = shell::ScreenFit::scrolling(page, pageRoom, scrollBar) + QSize(spare, spare);
    return {std::max(shown.width(), toolbar_->sizeHint().width()), shown.height() + above};
}

bool PreferencesWindow::eventFilter(QObject* watched, QEvent* event) {
    // The page shown asks for another size (a longer text, a font that reached it as it was first
    // shown): the window follows, as when the page was chosen.
    if (event->type() == QEvent::LayoutRequest && watched == &pane(currentTab()) && !resizing_) {
        resizing_ = true;
        setFixedSize(sizeFor(onScreen_->room()));
        onScreen_->fit();
        resizing_ = false;
    }
    return QMainWindow::eventFilter(watched, event);
}

void PreferencesWindow::commitPendingEdits() {
    // Once closed the draft was written already, and nothing edits it while the window is hidden.
    if (isVisible() && navigator_.commitOnClose()) pane(PreferencesTab::scheduler).commitPendingEdits();
}

void PreferencesWindow::tabItemTriggered(QAction* action) {
    const auto tab = preferencesTabFrom(action->data().toString().toStdString());
    if (tab) selectTab(*tab);
}

void PreferencesWindow::closeEvent(QCloseEvent* event) {
    if (navigator_.commitOnClose()) pane(PreferencesTab::scheduler).commitPendingEdits();
    event->accept();  // hidden, not deleted: the window and its pages live on
}

void PreferencesWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) updateIcons();
}

void PreferencesWindow::updateIcons() {
    const QColor ink = palette().color(QPalette::WindowText);
    for (const auto tab : kAllPreferencesTabs) actions_[slot(tab)]->setIcon(tabIcon(tab, ink));
}

PreferencesWindowController::PreferencesWindowController(std::function<PreferencesPanes()> makePanes)
    : makePanes_(std::move(makePanes)) {}

PreferencesWindowController::~PreferencesWindowController() = default;

void PreferencesWindowController::show(PreferencesTab tab) { window().show(tab); }

PreferencesWindow& PreferencesWindowController::window() {
    if (!window_) window_ = std::make_unique<PreferencesWindow>(makePanes_ ? makePanes_() : PreferencesPanes{});
    return *window_;
}

}  // namespace quorvel::preferences
