#pragma once

#include <QWidget>
#include <array>
#include <functional>

#include "main/preferences/scheduler/ActivationEditor.h"

class QComboBox;

namespace quorvel::preferences {

/// The small popup beside a block with five choices for its activation: Day, Begin, End, Profile
/// and Repeat. Every change hands the whole activation to the owner at once; there is no OK. The
/// owner may refuse a change; the choices then keep showing what the user chose, and the next
/// change sends them again. Drawn as a popover: a framed panel over the grid.
class ActivationDetailsPopover : public QWidget {
public:
    /// Its size as drawn; a larger font or longer profile names make it larger.
    static constexpr QSize kSize{250, 185};
    using Commit = std::function<void(const ScheduledActivation&, bool repeatEveryDay)>;

    ActivationDetailsPopover(ScheduledActivation activation, std::vector<TrafficProfile> profiles, Commit onCommit,
                             QWidget* parent = nullptr);

    /// Opens beside `rect` of `anchor` (right of it, or left when the screen ends), centred on it.
    void showBeside(QWidget* anchor, const QRectF& rect);

    enum Row { day, begin, end, profile, repeat };
    QComboBox* popup(Row row) const { return popups_[row]; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void valueChanged();

    ActivationEditor editor_;
    Commit onCommit_;
    std::array<QComboBox*, 5> popups_{};
};

}  // namespace quorvel::preferences
