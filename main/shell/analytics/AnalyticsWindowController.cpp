/*
 * Builds the analytics window once, fills it from the store, and runs the clear and export
 * dialogs. Store announcements and `show` both lead to `refresh`, which takes one AnalyticsContent
 * and hands its parts to the card labels and the two charts. The controller owns the window, and
 * the labels and charts become its descendants, so the plain pointers kept to them are valid only
 * while the window lives. Dialogs open without blocking: what follows an answer sits in a handler
 * of `finished`, which also disposes of the dialog.
 */
#include "main/shell/analytics/AnalyticsWindowController.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <optional>

#include "main/core/QuorvelStore.h"
#include "main/shell/analytics/AnalyticsContent.h"
#include "main/shell/analytics/ChartStyle.h"
#include "main/shell/analytics/DailyHistoryChartView.h"
#include "main/shell/analytics/TopAppsBarChartView.h"
#include "main/shell/analytics/UsageMessageBox.h"
#include "main/shell/screen/TextScale.h"
#include "main/shell/screen/WindowOnScreen.h"

namespace quorvel::shell {

namespace {

constexpr int kCardHeight = 66;
constexpr int kTopChartHeight = 175;
constexpr int kDailyChartLeastHeight = 120;

// The label is returned without a parent; the layout it is added to gives it one. Plain text keeps
// Qt from reading a title as markup.
QLabel* titleLabel(const QString& text, double pixels, QFont::Weight weight) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(TextScale::font(pixels, weight));
    return label;
}

// Qt may name a documents folder that was never created, or return no name at all; the home folder
// stands in for both cases.
QString exportFolder() {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return !documents.isEmpty() && QDir(documents).exists() ? documents : QDir::homePath();
}

}  // namespace

/// One summary card: a rounded panel with a small title above a large value in its accent colour,
/// or in the title's colour without one. Colours follow the palette, so the card reads the same
/// on a light and a dark desktop.
class UsageCard final : public QWidget {
public:
    // The caller creates `value` and keeps its pointer to change the text later, while adding it
    // to the layout here makes the card its parent and owner.
    UsageCard(const QString& title, QLabel* value, std::optional<AccentColor> accent)
        : title_(new QLabel(title)), value_(value), accent_(accent) {
        title_->setTextFormat(Qt::PlainText);
        title_->setFont(TextScale::font(10.5, QFont::Medium));
        value_->setTextFormat(Qt::PlainText);
        value_->setFont(TextScale::font(18, QFont::Bold));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(TextScale::px(12), TextScale::px(10), TextScale::px(12), 0);
        layout->setSpacing(TextScale::px(4));
        layout->addWidget(title_);
        layout->addWidget(value_);
        layout->addStretch();
        // The scaled design height is only a lower bound: if the fonts need more, the layout's own
        // minimum plus a small gap below wins, so the value is not cut off.
        setFixedHeight(std::max(TextScale::px(kCardHeight), layout->minimumSize().height() + TextScale::px(4)));
        applyColors();
    }

    void setAccent(std::optional<AccentColor> accent) {
        // `refresh` calls this on every announcement, so an unchanged accent returns before any
        // palette is touched.
        if (accent == accent_) return;
        accent_ = accent;
        applyColors();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath box;
        // The outline is stroked half to each side of its path. At a width of 0.75 that is 0.375
        // outwards, which the inset of 0.5 keeps inside the widget.
        box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        painter.fillPath(box, palette().color(QPalette::Base));
        painter.strokePath(box, QPen(ChartStyle::withAlpha(palette().color(QPalette::Mid), 0.5), 0.75));
    }
    void changeEvent(QEvent* event) override {
        QWidget::changeEvent(event);
        // This sets the palettes of the two child labels and not the card's own, so it does not
        // trigger another change event here.
        if (event->type() == QEvent::PaletteChange) applyColors();
    }

private:
    // A colour set on a label no longer follows the card's palette, so both are worked out again
    // from the card's palette whenever that or the accent changes.
    void applyColors() {
        QPalette titlePalette = title_->palette();
        titlePalette.setColor(QPalette::WindowText, ChartStyle::secondaryText(palette()));
        title_->setPalette(titlePalette);
        QPalette valuePalette = value_->palette();
        valuePalette.setColor(QPalette::WindowText, accent_ ? ChartStyle::accent(*accent_, ChartStyle::isDark(palette()))
                                                            : ChartStyle::secondaryText(palette()));
        value_->setPalette(valuePalette);
    }

    QLabel* title_;
    QLabel* value_;
    std::optional<AccentColor> accent_;
};

AnalyticsWindowController::AnalyticsWindowController(QuorvelStore& store, NotificationCenter& center,
                                                     const dispatch::Clock& clock, files::FileWriter& writer)
    : store_(store), center_(center), clock_(clock), writer_(writer) {
    // The widgets must exist before the observers are registered, because `refresh` writes to them
    // without checking. The values stay at their initial texts until the first announcement or
    // `show`.
    buildWindow();
    appsToken_ = center_.observe(NotificationName::quorvelAppsDidUpdate, [this](const auto&) { refresh(); });
    stateToken_ = center_.observe(NotificationName::quorvelStateDidChange, [this](const auto&) { refresh(); });
}

AnalyticsWindowController::~AnalyticsWindowController() {
    // Both callbacks capture `this`, so they have to be gone before the members they use are
    // destroyed.
    center_.remove(appsToken_);
    center_.remove(stateToken_);
}

void AnalyticsWindowController::buildWindow() {
    // The value labels and charts are made first because the cards and layouts below take them in.
    // Widgets created here without a parent get one once their layout belongs to a widget.
    sessionCardVal_ = new QLabel("0 B");
    todayCardVal_ = new QLabel("0 B");
    monthCardVal_ = new QLabel("0 B");
    blockedCardVal_ = new QLabel("0");
    topAppsChart_ = new TopAppsBarChartView;
    dailyChart_ = new DailyHistoryChartView;

    window_ = std::make_unique<QWidget>();
    window_->setWindowTitle("Quorvel Usage Analytics");
    auto* content = new QWidget;

    auto* clear = new QPushButton("Clear Data...");
    auto* exportCsv = new QPushButton("Export CSV...");
    auto* exportJson = new QPushButton("Export JSON...");
    connect(clear, &QPushButton::clicked, this, &AnalyticsWindowController::clearStatisticsClicked);
    connect(exportCsv, &QPushButton::clicked, this, &AnalyticsWindowController::exportCSV);
    connect(exportJson, &QPushButton::clicked, this, &AnalyticsWindowController::exportJSON);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(titleLabel("Usage Analytics & Reports", 17, QFont::Bold));
    header->addStretch();
    for (auto* button : {clear, exportCsv, exportJson}) header->addWidget(button);

    auto* cards = new QHBoxLayout;
    cards->setSpacing(10);
    cards->addWidget(new UsageCard("This Session", sessionCardVal_, AccentColor::blue), 1);
    cards->addWidget(new UsageCard("Today", todayCardVal_, AccentColor::teal), 1);
    cards->addWidget(new UsageCard("This Month", monthCardVal_, AccentColor::indigo), 1);
    // The only card kept in a member, since its accent changes with the filter's state; the other
    // three keep the accent given here.
    blockedCard_ = new UsageCard("Blocked Attempts", blockedCardVal_, std::nullopt);
    cards->addWidget(blockedCard_, 1);

    // With this height fixed, extra window height goes to the daily chart, the one item in the
    // column added with a stretch factor.
    topAppsChart_->setFixedHeight(kTopChartHeight);
    // Never squeezed to a sliver by larger type above it: the window scrolls instead.
    dailyChart_->setMinimumHeight(TextScale::px(kDailyChartLeastHeight));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 18, 20, 20);
    layout->setSpacing(0);
    layout->addLayout(header);
    layout->addSpacing(16);
    layout->addLayout(cards);
    layout->addSpacing(18);
    layout->addWidget(titleLabel("Top Applications (This Month)", 13, QFont::DemiBold));
    layout->addSpacing(8);
    layout->addWidget(topAppsChart_);
    layout->addSpacing(16);
    layout->addWidget(titleLabel("Daily Traffic History (Last 14 Days)", 13, QFont::DemiBold));
    layout->addSpacing(8);
    layout->addWidget(dailyChart_, 1);

    auto* frame = new QVBoxLayout(window_.get());
    frame->setContentsMargins(0, 0, 0, 0);
    frame->addWidget(scrollingContent(content));
    // Never narrower than the title beside its buttons needs, whatever the desktop's font; on a
    // screen with less room than that the content scrolls.
    const QSize least = layout->minimumSize().expandedTo(QSize(580, 460));
    window_->setMinimumSize(least);
    // The opening size gives way to the minimum. If the header row needs 700 across and the scaled
    // width is 660, the window opens 700 wide.
    window_->resize(QSize(TextScale::px(660), TextScale::px(520)).expandedTo(least));
    WindowOnScreen::keep(*window_);
}

void AnalyticsWindowController::show() {
    refresh();
    // Clears just the minimized flag, so a window that was maximized comes back maximized. Showing
    // alone would leave a minimized window in the taskbar.
    window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void AnalyticsWindowController::refresh() {
    // One snapshot feeds all the widgets. Its two lists are moved into the charts at the end, so
    // `content.topApps` and `content.days` must not be read after that.
    AnalyticsContent content = AnalyticsContent::of(store_);
    sessionCardVal_->setText(QString::fromStdString(content.sessionText));
    todayCardVal_->setText(QString::fromStdString(content.todayText));
    monthCardVal_->setText(QString::fromStdString(content.monthText));
    blockedCardVal_->setText(QString::fromStdString(content.blockedText));
    // Red only where something can be blocked: a monitor-only count is no alarm.
    blockedCard_->setAccent(content.blocking ? std::optional(AccentColor::red) : std::nullopt);
    topAppsChart_->setItems(std::move(content.topApps));
    dailyChart_->setDays(std::move(content.days));
}

void AnalyticsWindowController::clearStatisticsClicked() {
    auto* alert = usageMessageBox(window_.get(), QMessageBox::Warning, "Clear All Usage Statistics?",
                                  "This will reset Session, Today, Monthly, and 14-day traffic history as well as "
                                  "blocked attempt counters to zero. Your firewall rules and profiles will not be "
                                  "affected.");
    QPushButton* clear = alert->addButton("Clear Statistics", QMessageBox::AcceptRole);
    QPushButton* cancel = alert->addButton("Cancel", QMessageBox::RejectRole);
    alert->setDefaultButton(clear);
    // Escape and the alert's close button count as Cancel, so dismissing the alert leaves the
    // statistics as they are.
    alert->setEscapeButton(cancel);
    // The code passed by `finished` is not a dependable answer for buttons added by hand, so the
    // handler compares the clicked button itself.
    connect(alert, &QMessageBox::finished, this, [this, alert, clear] {
        // Deletion waits for the event loop, so the alert and its buttons can still be used in the
        // rest of this handler.
        alert->deleteLater();
        if (alert->clickedButton() != clear) return;
        store_.resetAllUsageStatistics();
        refresh();
    });
    alert->open();
}

// Both export buttons come here; the format picks the title, filter, suffix and suggested name,
// and is captured by value for the handler that runs after this method has returned.
void AnalyticsWindowController::exportDocument(ExportFormat format) {
    const bool csv = format == ExportFormat::csv;
    auto* dialog = new QFileDialog(window_.get(), csv ? "Export CSV" : "Export JSON", exportFolder());
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(csv ? "CSV files (*.csv)" : "JSON files (*.json)");
    // Added when the typed name has no extension, so "usage" is saved as "usage.csv" in a CSV
    // export.
    dialog->setDefaultSuffix(csv ? "csv" : "json");
    dialog->selectFile(QString::fromStdString(UsageExport::defaultFileName(format, store_)));
    dialog->setWindowModality(Qt::WindowModal);
    WindowOnScreen::keep(*dialog);
    connect(dialog, &QFileDialog::finished, this, [this, dialog, format](int result) {
        dialog->deleteLater();
        const QStringList chosen = dialog->selectedFiles();
        // A cancelled dialog ends here, before the writer is reached.
        if (result != QDialog::Accepted || chosen.isEmpty() || chosen.front().isEmpty()) return;
        // Converts the name to the byte encoding Qt uses for file names, which a path in a
        // std::string needs to keep its non-ASCII characters.
        const std::string path = QFile::encodeName(chosen.front()).toStdString();
        // The clock is read once the destination is accepted, so time spent in the dialog does not
        // make the export's date stale. A returned text is the reason for a failure and is shown
        // to the user.
        const std::string error = UsageExport::save(format, store_, clock_.now(), path, writer_);
        if (!error.empty()) showExportFailure(error);
    });
    dialog->open();
}

void AnalyticsWindowController::showExportFailure(const std::string& error) {
    auto* alert = usageMessageBox(window_.get(), QMessageBox::Warning, "Could Not Export Usage Data",
                                  QString::fromStdString(error));
    alert->addButton(QMessageBox::Ok);
    // The alert is its own receiver: nothing depends on the answer, so closing it merely schedules
    // its deletion.
    connect(alert, &QMessageBox::finished, alert, &QObject::deleteLater);
    alert->open();
}

}  // namespace quorvel::shell
