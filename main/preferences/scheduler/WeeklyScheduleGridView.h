#pragma once

#include <QWidget>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "main/core/TrafficProfile.h"
#include "main/preferences/scheduler/WeeklyScheduleGridModel.h"
#include "platform/calendar/LocalCalendar.h"

namespace quorvel::preferences {

/// The editable week: seven day columns of 288 five-minute rows beside a time axis, the
/// activations drawn as blocks in their profile's colour. The rules live in the model; this view
/// feeds it the pointer and the keys, and paints what it holds.
class WeeklyScheduleGridView : public QWidget {
public:
    struct Sources {
        /// The profiles that colour and name the blocks, read at every paint.
        std::function<const std::vector<TrafficProfile>&()> profiles;
        /// The local time of the now line.
        std::function<LocalDateTime()> localNow;
    };

    explicit WeeklyScheduleGridView(Sources sources, QWidget* parent = nullptr);

    /// The callbacks are the owner's to install.
    WeeklyScheduleGridModel& model() { return model_; }
    const WeeklyScheduleGridModel& model() const { return model_; }

    /// Shows a new list, repainting only the blocks that changed when the list kept its order.
    void setSchedules(std::vector<ScheduledActivation> schedules);
    void setSelectedID(std::optional<Uuid> id);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    /// The pixels a block's drawing may touch: a one-slot block's label reaches below it.
    QRect paintedArea(const ScheduledActivation& activation) const;
    void repaintSelection(const std::optional<Uuid>& before);
    void paintBlock(QPainter& painter, const ScheduledActivation& activation,
                    const std::vector<TrafficProfile>& profiles) const;

    /// A profile's name as it fits a block of the current width; names are shortened once.
    const QString& fittedName(const std::string& name, double room) const;

    Sources sources_;
    WeeklyScheduleGridModel model_;
    mutable std::unordered_map<std::string, QString> fittedNames_;
    mutable double fittedRoom_ = -1;
};

/// The weekday names above the grid's columns.
class WeekHeaderView : public QWidget {
public:
    static constexpr int kHeight = 24;
    explicit WeekHeaderView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace quorvel::preferences
