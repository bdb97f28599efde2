#include "main/shell/popover/ApplicationList.h"

#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QWidget>

namespace quorvel::shell {

// Placeholder pieces until the list is built.
struct ApplicationList::Impl {
    // The popover's layout takes the pieces over; those never placed are ours to delete.
    QPointer<QWidget> sortMenu = new QWidget;
    QPointer<QWidget> searchRow = new QWidget;
    QPointer<QWidget> tableArea = new QLabel("No active applications yet");
    QPointer<QWidget> footer = new QWidget;
    ~Impl() {
        for (QWidget* w : {sortMenu.data(), searchRow.data(), tableArea.data(), footer.data()}) {
            if (w && !w->parent()) delete w;
        }
    }
    bool searchVisible = false;
    std::function<void()> openAnalytics;
};

ApplicationList::ApplicationList(QuorvelStore&, AppIconCache&, QObject* parent) : QObject(parent), impl_(new Impl) {}
ApplicationList::~ApplicationList() { delete impl_; }

QWidget* ApplicationList::sortMenu() const { return impl_->sortMenu; }
QWidget* ApplicationList::searchRow() const { return impl_->searchRow; }
QWidget* ApplicationList::tableArea() const { return impl_->tableArea; }
QWidget* ApplicationList::footer() const { return impl_->footer; }
void ApplicationList::attachSpeedStrip(QLabel*, QLabel*, SparklineView*) {}
void ApplicationList::refreshAppsOnly() {}
void ApplicationList::syncMenus(bool) {}
bool ApplicationList::isSearchVisible() const { return impl_->searchVisible; }
void ApplicationList::setSearchVisible(bool visible) { impl_->searchVisible = visible; }
void ApplicationList::focusSearch() {}
void ApplicationList::typeAheadSelect(QChar) {}
void ApplicationList::fillSortMenu(QMenu&) {}
void ApplicationList::setOpenAnalytics(std::function<void()> handler) { impl_->openAnalytics = std::move(handler); }

}  // namespace quorvel::shell
