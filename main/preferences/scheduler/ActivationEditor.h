#pragma once

#include <optional>
#include <string>
#include <vector>

#include "main/core/ScheduledActivation.h"
#include "main/core/TrafficProfile.h"

namespace quorvel::preferences {

/// The rules of the details popover's five choices (Day, Begin, End, Profile, Repeat) for one
/// activation, without widgets. Every choice yields a valid activation: at least one slot long,
/// ending by midnight. The id and repeat group are passed back as they came.
class ActivationEditor {
public:
    /// The items' indexes. Begin item i is slot i; End item i is end slot i + 1 (the last item is
    /// the midnight at the end of the day); Profile 0 is "Automatic", then the profiles in list
    /// order; Repeat 0 is "None", 1 "Every day". Day is -1 (nothing chosen) for a weekday outside
    /// the week, which a damaged file can hold.
    struct Choices {
        int day = 0;
        int begin = 0;
        int end = 0;
        int profile = 0;
        int repeat = 0;
        friend bool operator==(const Choices&, const Choices&) = default;
    };
    struct Commit {
        ScheduledActivation activation;
        bool repeatEveryDay = false;
        /// The End index after the correction that keeps the end after the start.
        int endIndex = 0;
    };

    ActivationEditor(ScheduledActivation activation, std::vector<TrafficProfile> profiles);

    const ScheduledActivation& activation() const { return activation_; }
    const std::vector<TrafficProfile>& profiles() const { return profiles_; }

    /// The items of each choice, in order.
    static std::vector<std::string> dayItems();
    static std::vector<std::string> beginItems();
    static std::vector<std::string> endItems();
    std::vector<std::string> profileItems() const;
    static std::vector<std::string> repeatItems();

    /// What the popover selects when it opens. A profile that no longer exists shows "Automatic".
    Choices initialChoices() const;

    /// One change of any choice: the whole edited activation, kept for the next change. With no
    /// day chosen the activation keeps its weekday.
    Commit change(const Choices& choices);

private:
    ScheduledActivation activation_;
    std::vector<TrafficProfile> profiles_;
};

}  // namespace quorvel::preferences
