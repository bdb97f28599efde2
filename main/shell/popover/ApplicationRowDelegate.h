#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QStyledItemDelegate>
#include <functional>
#include <string>

namespace quorvel::shell {

class AppIconCache;
class ApplicationTableModel;

/// The text colours of the list, from the widget's palette: the label colour, its faded
/// secondary and tertiary forms, and the vivid colours, a shade lighter on a dark palette.
struct ListColors {
    static QColor label(const QPalette& palette);
    static QColor secondaryLabel(const QPalette& palette);
    static QColor tertiaryLabel(const QPalette& palette);
    static QColor red(const QPalette& palette);
    static QColor green(const QPalette& palette);
    static QColor blue(const QPalette& palette);
};

/// `base` at `points` typographic points drawn one device-independent pixel each, whatever the
/// screen's logical dpi.
QFont fontOfPoints(QFont base, double points, QFont::Weight weight, int logicalDpiY);

/// Paints the rows of the application list: in the application column a check box, the icon
/// (faded and grey when blocked) with the blocked-attempt dot on its corner, and the name; in the
/// traffic column the counter over the speed or loopback line. Names are drawn as plain text.
///
/// A click on the check box toggles the application it was pressed on, and only if it is released
/// on that same application's box: the rows may move under the pointer between press and release.
class ApplicationRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    /// Room between rows, taken from each row's pitch.
    static constexpr int kRowSpacing = 2;

    ApplicationRowDelegate(const ApplicationTableModel& model, AppIconCache& icons, QObject* parent = nullptr);

    /// Called with the application and the wanted state when its check box is clicked.
    std::function<void(const std::string& appID, bool allowed)> onToggle;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    /// The check box's place in an application cell of `cell` (tests click there).
    static QRect checkBoxRect(const QRect& cell);

private:
    void paintApplication(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    void paintTraffic(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;

    const ApplicationTableModel& model_;
    AppIconCache& icons_;
    std::string pressedID_;
};

}  // namespace quorvel::shell
