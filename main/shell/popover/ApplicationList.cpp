/*
 * Builds the application list as four separate pieces (sort menu, search row, table, footer) that
 * the popover places in its own layout. The store holds the data: a user's action changes it
 * through ApplicationRows, and refreshAppsOnly then reads the figures and rows back into the
 * widgets. Menu selections and titles are not part of that refresh; syncMenus brings them in line
 * with the settings. The icon cache calls back once its index is ready, which triggers the same
 * refresh.
 */
#include "main/shell/popover/ApplicationList.h"

#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QTableView>
#include <QToolButton>
#include <QUrl>
#include <memory>

#include "main/core/QuorvelStore.h"
#include "main/shell/popover/AppIconCache.h"
#include "main/shell/popover/ApplicationRowDelegate.h"
#include "main/shell/popover/ApplicationTableModel.h"
#include "main/shell/popover/PopoverStyle.h"
#include "main/shell/popover/SparklineView.h"
#include "platform/filemanager/FileManagerReveal.h"

namespace quorvel::shell {

namespace {

// Unscaled sizes; each passes through PopoverStyle::px where it is used.
constexpr int kAppColumnWidth = 218;
constexpr int kTrafficColumnWidth = 96;
constexpr int kSearchRowHeight = 26;

/// A label in the faint tertiary colour of whatever palette it is shown with.
class FaintLabel final : public QLabel {
public:
    using QLabel::QLabel;

protected:
    // Replaces QLabel's own drawing, so the colour follows the palette in force at each paint.
    // Only a single line of plain text is drawn: rich text, pixmaps and wrapping have no effect
    // here.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setFont(font());
        painter.setPen(ListColors::tertiaryLabel(palette()));
        painter.drawText(contentsRect(), static_cast<int>(alignment()) | Qt::TextSingleLine, text());
    }
};

/// The footer's analytics button: a small bar chart over an axis, in the secondary label colour.
class AnalyticsButton final : public QToolButton {
public:
    using QToolButton::QToolButton;

protected:
    void paintEvent(QPaintEvent* event) override {
        QToolButton::paintEvent(event);  // the raised frame under the pointer
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor ink = ListColors::secondaryLabel(palette());
        const QRectF box = QRectF(rect()).adjusted(4, 4, -4, -4);
        painter.setPen(QPen(ink, 1.2, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(box.left(), box.bottom()), QPointF(box.right(), box.bottom()));
        painter.setPen(Qt::NoPen);
        // When disabled, only the bars fade; the axis keeps the secondary colour.
        painter.setBrush(isEnabled() ? ink : ListColors::tertiaryLabel(palette()));
        // The width is split into fifths: bars in the first, third and fifth, gaps between. In a
        // 20-pixel button the box is 12 wide and a fifth is 2.4, so the bars start at 0.24, 5.04
        // and 9.84, and the last ends at 12.
        const double bar = box.width() / 5;
        const double heights[] = {0.45, 0.9, 0.65};
        for (int i = 0; i < 3; ++i) {
            // Two pixels are kept free between the bars and the axis; a box 12 high leaves 10, for
            // bars of 4.5, 9 and 6.5.
            const double h = (box.height() - 2) * heights[i];
            painter.drawRoundedRect(QRectF(box.left() + bar * (2 * i) + bar * 0.1, box.bottom() - 2 - h, bar * 0.9, h), 1, 1);
        }
    }
};

// Plain text format keeps a text that looks like markup from being rendered as such. A label made
// here has no parent until a layout takes it.
QLabel* plainLabel(const QString& text, QLabel* label = nullptr) {
    if (!label) label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

void setPointFont(QWidget* widget, double points, QFont::Weight weight) {
    widget->setFont(fontOfPoints(widget->font(), points, weight, widget->logicalDpiY()));
}

/// A menu text shows `&` itself, not a mnemonic.
QString menuText(const QString& text) {
    QString escaped = text;
    return escaped.replace(u'&', QStringLiteral("&&"));
}

// The length is passed along because a string_view need not end in a null character.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

// The widgets, the model and the state behind the public class. Callbacks capture `this`, and
// their connections use the owner as context, so they are cut when the owner goes.
struct ApplicationList::Impl {
    Impl(ApplicationList& owner, QuorvelStore& store, AppIconCache& icons, const dispatch::Clock& clock)
        : owner(owner), store(store), icons(icons), clock(clock), delegate(model, icons) {}
    ~Impl() {
        // A table that outlives the list (its popover goes later) must not keep our model.
        if (table) {
            // The destructor's body runs before the members are destroyed, so the model and the
            // delegate still exist while the table lets go of them.
            table->setItemDelegate(nullptr);
            table->setModel(nullptr);
        }
        // The popover's layout takes the pieces over; those never placed are ours to delete.
        for (QWidget* w : {static_cast<QWidget*>(sortMenu.data()), searchRow.data(), tableArea.data(), footer.data()}) {
            // A piece with a parent is left to that parent; deleting an unplaced one takes its
            // child widgets along.
            if (w && !w->parent()) delete w;
        }
    }

    void buildSortMenu();
    void buildSearchRow();
    void buildTable();
    void buildFooter();
    void showRowMenu(const QPoint& position);
    void afterAction() { owner.refreshAppsOnly(); }

    ApplicationList& owner;
    QuorvelStore& store;
    AppIconCache& icons;
    const dispatch::Clock& clock;
    // Declared before the delegate, which is constructed with it.
    ApplicationTableModel model;
    ApplicationRowDelegate delegate;
    std::unique_ptr<filemanager::FileManagerReveal> reveal;  // made on first use: its worker is a thread

    // The pieces may be deleted by the popover before this object goes, and a QPointer then reads
    // null. The raw pointers among them name children of a piece and are valid only as long as
    // that piece.
    QPointer<QComboBox> sortMenu;
    QPointer<QWidget> searchRow;
    QLineEdit* searchField = nullptr;
    QPointer<QWidget> tableArea;
    QPointer<QTableView> table;
    QLabel* emptyLabel = nullptr;
    QPointer<QWidget> footer;
    QComboBox* timeframeMenu = nullptr;
    QToolButton* analyticsButton = nullptr;
    QLabel* totalCounter = nullptr;
    // These three belong to whoever called attachSpeedStrip, and each may be null.
    QPointer<QLabel> downloadLabel;
    QPointer<QLabel> uploadLabel;
    QPointer<SparklineView> sparkline;

    // The text of the search field as UTF-8, empty while the search row is hidden.
    std::string searchQuery;
    bool searchVisible = false;
    // The unscaled height last applied; it starts at 0 so that the first refresh sets the real
    // one.
    int rowHeight = 0;
    std::function<void()> openAnalytics;
    std::function<void(const std::string& folder)> openFolder;
};

void ApplicationList::Impl::buildSortMenu() {
    sortMenu = new QComboBox;
    sortMenu->setObjectName("sortMenu");
    sortMenu->setFrame(false);
    setPointFont(sortMenu, 10.5, QFont::Medium);
    for (const AppSortMode mode : allCases<AppSortMode>()) {
        // The item's data carries the mode's string value. Choosing and syncing go by that, so the
        // shown text can change freely.
        sortMenu->addItem("Sort: " + qs(title(mode)), qs(stringValue(mode)));
    }
    sortMenu->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // `activated` fires for the user's choice only, not when syncMenus sets the index.
    QObject::connect(sortMenu, &QComboBox::activated, &owner, [this](int index) {
        ApplicationRows::chooseSortMode(store, sortMenu->itemData(index).toString().toStdString());
        afterAction();
    });
}

void ApplicationList::Impl::buildSearchRow() {
    searchRow = new QWidget;
    searchRow->setObjectName("searchRow");
    searchRow->setFixedHeight(PopoverStyle::px(kSearchRowHeight));
    auto* layout = new QHBoxLayout(searchRow);
    layout->setContentsMargins(0, 0, 0, 0);
    searchField = new QLineEdit;
    searchField->setObjectName("searchField");
    searchField->setPlaceholderText("Filter applications...");
    searchField->setClearButtonEnabled(true);
    layout->addWidget(searchField);
    // Matches searchVisible starting as false. A widget hidden explicitly stays hidden when its
    // parent is shown.
    searchRow->hide();
    // Fires for each edit, including the clear button, so the rows narrow while the user types.
    // setSearchVisible blocks it when it empties the field itself.
    QObject::connect(searchField, &QLineEdit::textChanged, &owner, [this](const QString& text) {
        searchQuery = text.toStdString();
        owner.refreshAppsOnly();
    });
}

void ApplicationList::Impl::buildTable() {
    tableArea = new QWidget;
    tableArea->setObjectName("tableArea");
    auto* layout = new QGridLayout(tableArea);
    layout->setContentsMargins(0, 0, 0, 0);

    table = new QTableView;
    table->setObjectName("applicationTable");
    // The view owns neither the model nor the delegate. The model has to be set before the column
    // widths below, since the header has no columns to size without it.
    table->setModel(&model);
    table->setItemDelegate(&delegate);
    table->horizontalHeader()->hide();
    table->verticalHeader()->hide();
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->horizontalHeader()->setStretchLastSection(false);
    // Starting widths; fitColumns replaces them once the popover's width is known.
    table->setColumnWidth(ApplicationTableModel::appColumn, PopoverStyle::px(kAppColumnWidth));
    table->setColumnWidth(ApplicationTableModel::trafficColumn, PopoverStyle::px(kTrafficColumnWidth));
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->setShowGrid(false);
    table->setFrameShape(QFrame::NoFrame);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The popover owns the keyboard (search, type-ahead); the table only shows and takes clicks.
    table->setFocusPolicy(Qt::NoFocus);
    table->setWordWrap(false);
    table->setCornerButtonEnabled(false);
    table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table->setAutoFillBackground(false);
    table->viewport()->setAutoFillBackground(false);
    // The table paints no selection of its own: a solid highlight would leave the rows' coloured
    // texts (a red speed, a faded name) unreadable. The rows mark it themselves, faintly.
    QPalette noHighlight = table->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        noHighlight.setColor(group, QPalette::Highlight, Qt::transparent);
        // Selected text would otherwise switch to the highlight's text colour, which is chosen for
        // a solid background that is not painted here.
        noHighlight.setColor(group, QPalette::HighlightedText, noHighlight.color(group, QPalette::Text));
    }
    table->setPalette(noHighlight);
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(table, &QWidget::customContextMenuRequested, &owner,
                     [this](const QPoint& position) { showRowMenu(position); });
    delegate.onToggle = [this](const std::string& appID, bool allowed) {
        ApplicationRows::setAllowed(store, appID, allowed);
        afterAction();
    };

    emptyLabel = plainLabel("No active applications yet", new FaintLabel);
    emptyLabel->setObjectName("emptyLabel");
    emptyLabel->setAlignment(Qt::AlignCenter);
    // The label covers the table's cell, so without this it would take the clicks and wheel turns
    // meant for the table.
    emptyLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    setPointFont(emptyLabel, 12, QFont::Normal);

    // Both in one cell: the label lies centred over the (then empty) table.
    layout->addWidget(table, 0, 0);
    // Added after the table, so it is stacked above it.
    layout->addWidget(emptyLabel, 0, 0);
}

void ApplicationList::Impl::buildFooter() {
    footer = new QWidget;
    footer->setObjectName("listFooter");
    auto* layout = new QHBoxLayout(footer);
    layout->setContentsMargins(PopoverStyle::px(14), 0, PopoverStyle::px(14), 0);
    layout->setSpacing(0);

    QLabel* dataUsed = plainLabel("Data Used");
    dataUsed->setObjectName("dataUsedLabel");
    setPointFont(dataUsed, 12, QFont::Medium);

    // Left without items here: the titles depend on the filtering state and the billing day, so
    // syncMenus fills it.
    timeframeMenu = new QComboBox;
    timeframeMenu->setObjectName("timeframeMenu");
    timeframeMenu->setFrame(false);
    timeframeMenu->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    setPointFont(timeframeMenu, 12, QFont::Normal);
    QObject::connect(timeframeMenu, &QComboBox::activated, &owner, [this](int index) {
        ApplicationRows::chooseTimeframe(store, timeframeMenu->itemData(index).toString().toStdString());
        afterAction();
    });

    analyticsButton = new AnalyticsButton;
    analyticsButton->setObjectName("analyticsButton");
    analyticsButton->setAutoRaise(true);
    analyticsButton->setFixedSize(PopoverStyle::px(20), PopoverStyle::px(20));
    analyticsButton->setToolTip("Open Usage Analytics & Export");
    analyticsButton->setAccessibleName("Analytics");
    // Stays disabled until setOpenAnalytics supplies a handler.
    analyticsButton->setEnabled(false);
    QObject::connect(analyticsButton, &QToolButton::clicked, &owner, [this] {
        if (openAnalytics) openAnalytics();
    });

    totalCounter = plainLabel("0 B");
    totalCounter->setObjectName("totalCounter");
    totalCounter->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setPointFont(totalCounter, 12, QFont::Medium);

    layout->addWidget(dataUsed);
    layout->addSpacing(PopoverStyle::px(4));
    layout->addWidget(timeframeMenu);
    // Takes up the spare width, which pushes the button and the counter to the right edge.
    layout->addStretch(1);
    layout->addSpacing(PopoverStyle::px(6));
    layout->addWidget(analyticsButton);
    layout->addSpacing(PopoverStyle::px(6));
    layout->addWidget(totalCounter);
}

void ApplicationList::Impl::showRowMenu(const QPoint& position) {
    // The position is in the viewport's coordinates, as a scroll area reports it, so it fits
    // indexAt directly and is mapped through the viewport for the popup. The row pointer is used
    // only while the menu is built, because a refresh replaces the rows.
    const AppRow* row = model.rowAt(table->indexAt(position));
    if (!row) return;  // below the rows: nothing to act on
    // The rows move with every refresh; the menu acts on the application it was opened on.
    const std::string appID = row->id();
    auto* menu = new QMenu(table);
    menu->setObjectName("applicationRowMenu");
    // The menu is a child of the table, so without this each right-click would leave another one
    // behind until the table goes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* toggle = menu->addAction("Toggle Allow / Block", &owner, [this, appID] {
        ApplicationRows::toggle(store, appID);
        afterAction();
    });
    toggle->setEnabled(row->canToggle());
    QAction* show = menu->addAction("Show in File Manager", &owner, [this, appID] {
        // Looked up again at the click, as the application may have changed or gone since the menu
        // opened; without a path nothing happens.
        const auto path = ApplicationRows::revealPath(store, appID);
        if (!path) return;
        // The containing folder: /opt/foo/bin/foo gives /opt/foo/bin.
        const QString folder = QFileInfo(QString::fromStdString(*path)).absolutePath();
        if (!reveal) reveal = std::make_unique<filemanager::FileManagerReveal>(filemanager::FileManagerReveal::Options{});
        reveal->reveal(*path, [folder, list = QPointer<ApplicationList>(&owner)] {
            // The queued call moves the work to the application's thread, whichever thread the
            // callback runs on. The list is destroyed on that thread too, so the QPointer check
            // and the use after it cannot be split by its destruction.
            QMetaObject::invokeMethod(
                qApp,
                [folder, list] {
                    // Without a handler, or once the list is gone, the desktop opens the folder.
                    if (list && list->impl_->openFolder) list->impl_->openFolder(folder.toStdString());
                    else QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
                },
                Qt::QueuedConnection);
        });
    });
    show->setEnabled(row->filePath().has_value());
    menu->addAction("Add to Loopback Whitelist", &owner, [this, appID] {
        ApplicationRows::addToLoopbackWhitelist(store, appID);
        afterAction();
    });
    menu->addSeparator();
    menu->addAction("Reset Counter", &owner, [this, appID] {
        ApplicationRows::resetCounter(store, appID);
        afterAction();
    });
    // Returns at once, unlike exec, so refreshes go on while the menu is open.
    menu->popup(table->viewport()->mapToGlobal(position));
}

ApplicationList::ApplicationList(QuorvelStore& store, AppIconCache& icons, QObject* parent, const dispatch::Clock& clock)
    : QObject(parent), impl_(new Impl(*this, store, icons, clock)) {
    // All four pieces must exist before the first sync and refresh, which use the menus, the
    // counter and the table without a null check.
    impl_->buildSortMenu();
    impl_->buildSearchRow();
    impl_->buildTable();
    impl_->buildFooter();
    // The cache holds a single callback, so a second list on the same cache would replace this
    // one.
    icons.onIndexReady = [this] { refreshAppsOnly(); };
    // Fills the timeframe menu as if filtering were on, until the owner calls again with the real
    // state.
    syncMenus(true);
    refreshAppsOnly();
}

ApplicationList::~ApplicationList() {
    // The cache may outlive the list, and its callback captures `this`.
    impl_->icons.onIndexReady = nullptr;
    delete impl_;
}

QWidget* ApplicationList::sortMenu() const { return impl_->sortMenu; }
QWidget* ApplicationList::searchRow() const { return impl_->searchRow; }
QWidget* ApplicationList::tableArea() const { return impl_->tableArea; }
QWidget* ApplicationList::footer() const { return impl_->footer; }

// Takes no ownership and accepts null for each widget. The refresh puts figures in at once instead
// of at the next update.
void ApplicationList::attachSpeedStrip(QLabel* download, QLabel* upload, SparklineView* sparkline) {
    impl_->downloadLabel = download;
    impl_->uploadLabel = upload;
    impl_->sparkline = sparkline;
    refreshAppsOnly();
}

// The one path from the store to the widgets, run after each action, edit of the search text and
// icon scan. It needs the pieces alive, while the speed strip is optional.
void ApplicationList::refreshAppsOnly() {
    Impl& d = *impl_;
    const ListFigures figures = ApplicationRows::figures(d.store);
    d.totalCounter->setText(QString::fromStdString(figures.totalText));
    if (d.downloadLabel) d.downloadLabel->setText(QString::fromStdString(figures.downloadText));
    if (d.uploadLabel) d.uploadLabel->setText(QString::fromStdString(figures.uploadText));
    if (d.sparkline) {
        d.sparkline->setDownloadSamples(d.store.downloadSpeedHistory);
        d.sparkline->setUploadSamples(d.store.uploadSpeedHistory);
    }

    const int height = ApplicationRows::rowHeight(d.store.settings);
    // The default section size is set only when the setting changes, since setting it makes the
    // table lay out its rows again.
    if (height != d.rowHeight) {
        d.rowHeight = height;
        d.table->verticalHeader()->setDefaultSectionSize(PopoverStyle::px(height) + ApplicationRowDelegate::kRowSpacing);
    }
    d.model.update(ApplicationRows::rows(d.store, d.searchQuery, d.clock.now()));
    // Also shown when a search matches nothing, with the same text.
    d.emptyLabel->setVisible(d.model.rows().empty());
}

void ApplicationList::fitColumns(int width) {
    Impl& d = *impl_;
    const int traffic = PopoverStyle::px(kTrafficColumnWidth);
    // Room for the scroll bar is set aside even while it is hidden, so the columns do not shift
    // when it appears. With a width of 360, a traffic column of 96 and a bar of 16, the
    // application column gets 248; a width too small for both gives 0, not a negative size.
    const int scrollBar = d.table->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, d.table);
    d.table->setColumnWidth(ApplicationTableModel::trafficColumn, traffic);
    d.table->setColumnWidth(ApplicationTableModel::appColumn, std::max(0, width - traffic - scrollBar));
}

void ApplicationList::syncMenus(bool filteringOn) {
    Impl& d = *impl_;
    const AppSettings& settings = d.store.settings;
    {
        const QSignalBlocker blocker(d.sortMenu);
        // A value missing from the menu makes findData return -1, which clears the selection.
        d.sortMenu->setCurrentIndex(d.sortMenu->findData(qs(stringValue(settings.sortMode))));
    }
    // Rebuilt only when a title changed, so an open menu is not pulled from under the pointer.
    QStringList titles;
    for (const CounterTimeframe timeframe : allCases<CounterTimeframe>()) {
        titles.append(QString::fromStdString(title(timeframe, filteringOn, settings.billStartDay)));
    }
    // Covers the rebuild and the final selection, both of which change the current index.
    const QSignalBlocker blocker(d.timeframeMenu);
    // The counts are compared first, so the loop never reads past the items. On the first call the
    // menu is empty and is therefore filled.
    bool same = d.timeframeMenu->count() == titles.size();
    for (int i = 0; same && i < titles.size(); ++i) same = d.timeframeMenu->itemText(i) == titles[i];
    if (!same) {
        d.timeframeMenu->clear();
        int i = 0;
        for (const CounterTimeframe timeframe : allCases<CounterTimeframe>()) {
            d.timeframeMenu->addItem(titles[i++], qs(stringValue(timeframe)));
        }
    }
    // Needed without a rebuild too, as the chosen timeframe may have changed, and after one,
    // because clearing loses the selection.
    d.timeframeMenu->setCurrentIndex(d.timeframeMenu->findData(qs(stringValue(settings.counterTimeframe))));
}

bool ApplicationList::isSearchVisible() const { return impl_->searchVisible; }

// Hiding the row also ends the search, so no invisible filter stays on the rows. Showing it does
// not move the keyboard focus; focusSearch does that.
void ApplicationList::setSearchVisible(bool visible) {
    Impl& d = *impl_;
    d.searchVisible = visible;
    d.searchRow->setVisible(visible);
    if (visible) return;
    // Read before the query is cleared. With the field's signal blocked, the rows are refreshed
    // once here, and only if a filter was in force.
    const bool hadQuery = !d.searchQuery.empty();
    {
        const QSignalBlocker blocker(d.searchField);
        d.searchField->clear();
    }
    d.searchQuery.clear();
    if (hadQuery) refreshAppsOnly();
}

void ApplicationList::focusSearch() {
    // With the shortcut reason the line edit selects its text, so typing replaces an earlier
    // query.
    impl_->searchField->setFocus(Qt::ShortcutFocusReason);
}

// Selects the first shown row whose name starts with the character, ignoring case. The search
// begins at the top each time, so repeating a letter stays on the same row; without a match the
// selection is unchanged.
void ApplicationList::typeAheadSelect(QChar c) {
    Impl& d = *impl_;
    const QString prefix = QString(c).toLower();
    const auto& rows = d.model.rows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!QString::fromStdString(rows[i].entry.name).toLower().startsWith(prefix)) continue;
        const QModelIndex index = d.model.index(static_cast<int>(i), ApplicationTableModel::appColumn);
        d.table->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        d.table->scrollTo(index);
        return;
    }
}

void ApplicationList::fillSortMenu(QMenu& submenu) {
    // The submenu owns the group and the actions, so they go with it.
    auto* group = new QActionGroup(&submenu);
    group->setExclusive(true);
    for (const AppSortMode mode : allCases<AppSortMode>()) {
        QAction* action = submenu.addAction(menuText(qs(title(mode))));
        action->setCheckable(true);
        // The check mark shows the mode at the time of filling; a later change of the setting does
        // not move it.
        action->setChecked(mode == impl_->store.settings.sortMode);
        action->setData(qs(stringValue(mode)));
        group->addAction(action);
        // Refreshes the rows only; the list's own sort menu follows at the next syncMenus.
        connect(action, &QAction::triggered, this, [this, raw = stringValue(mode)] {
            ApplicationRows::chooseSortMode(impl_->store, std::string(raw));
            impl_->afterAction();
        });
    }
}

// An empty handler brings back opening the folder through the desktop.
void ApplicationList::setOpenFolder(std::function<void(const std::string& folder)> handler) {
    impl_->openFolder = std::move(handler);
}

void ApplicationList::setOpenAnalytics(std::function<void()> handler) {
    impl_->openAnalytics = std::move(handler);
    // An empty handler disables the button again.
    impl_->analyticsButton->setEnabled(static_cast<bool>(impl_->openAnalytics));
}

}  // namespace quorvel::shell
