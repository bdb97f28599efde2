/*
 * Maps the option enumerations to fixed texts, colours and byte factors. The stringValue overloads
 * give the stored spelling, which json::fromEnum writes and fromStringValue compares against on
 * reading, so changing one of these strings makes data saved with the old one unreadable. The
 * title, hint, descriptionText and shortTitle functions give display text, which can be reworded
 * without touching stored data. The functions share no state, and the views they return point at
 * string literals, so they stay valid for the whole run.
 */
#include "main/core/OptionEnums.h"

namespace quorvel {

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// case added to the enumeration but not here. The other switches are built alike.
std::string_view stringValue(AppSortMode value) {
    switch (value) {
        case AppSortMode::dataUsage: return "dataUsage";
        case AppSortMode::name: return "name";
        case AppSortMode::recentActivity: return "recentActivity";
        case AppSortMode::stateThenUsage: return "stateThenUsage";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast. The empty view
    // equals no stored string, so json::asEnum would refuse it on reading.
    return {};
}

std::string_view stringValue(CounterTimeframe value) {
    switch (value) {
        case CounterTimeframe::session: return "session";
        case CounterTimeframe::day: return "day";
        case CounterTimeframe::month: return "month";
    }
    return {};
}

// A stored string has to be unique within its own enumeration, not across them: "none" also
// belongs to BlockedNotificationMode and "automatic" to ProfileOrigin, and the type given to
// fromStringValue decides which cases are searched.
std::string_view stringValue(ProfileSwitchMode value) {
    switch (value) {
        case ProfileSwitchMode::none: return "none";
        case ProfileSwitchMode::automatic: return "automatic";
        case ProfileSwitchMode::manual: return "manual";
    }
    return {};
}

std::string_view stringValue(RenewalPeriod value) {
    switch (value) {
        case RenewalPeriod::manually: return "manually";
        case RenewalPeriod::daily: return "daily";
        case RenewalPeriod::weekly: return "weekly";
        case RenewalPeriod::monthly: return "monthly";
    }
    return {};
}

std::string_view stringValue(DataLimitUnit value) {
    switch (value) {
        // Upper case, unlike the enumerator; the comparison on reading is case-sensitive, so "mb"
        // names no case.
        case DataLimitUnit::mb: return "MB";
        case DataLimitUnit::gb: return "GB";
    }
    return {};
}

std::string_view stringValue(BlockedNotificationMode value) {
    switch (value) {
        case BlockedNotificationMode::none: return "none";
        case BlockedNotificationMode::playSound: return "playSound";
        case BlockedNotificationMode::sayAppName: return "sayAppName";
        case BlockedNotificationMode::showNotification: return "showNotification";
    }
    return {};
}

std::string_view stringValue(ProfileOrigin value) {
    switch (value) {
        case ProfileOrigin::defaultProfile: return "defaultProfile";
        case ProfileOrigin::automatic: return "automatic";
        case ProfileOrigin::userCreated: return "userCreated";
    }
    return {};
}

std::string_view stringValue(QuickPresetMode value) {
    switch (value) {
        case QuickPresetMode::normal: return "normal";
        case QuickPresetMode::deepWork: return "deepWork";
        case QuickPresetMode::ultraLowData: return "ultraLowData";
        case QuickPresetMode::blockAll: return "blockAll";
        case QuickPresetMode::allowAllBypass: return "allowAllBypass";
    }
    return {};
}

std::string_view title(AppSortMode value) {
    switch (value) {
        case AppSortMode::dataUsage: return "Data usage";
        case AppSortMode::name: return "Name";
        case AppSortMode::recentActivity: return "Recent activity";
        case AppSortMode::stateThenUsage: return "State then usage";
    }
    return {};
}

std::string_view title(ProfileSwitchMode value) {
    switch (value) {
        case ProfileSwitchMode::none: return "No";
        case ProfileSwitchMode::automatic: return "Automatically";
        case ProfileSwitchMode::manual: return "Manually";
    }
    return {};
}

std::string_view hint(ProfileSwitchMode value) {
    switch (value) {
        case ProfileSwitchMode::none:
            return "Quorvel won't use profiles and the selected applications list will remain the same regardless of "
                   "the network.";
        case ProfileSwitchMode::automatic:
            return "Automatic selection uses your current network connectivity to automatically create and select "
                   "profiles based on your usage.";
        case ProfileSwitchMode::manual:
            return "Quorvel will use the profile you manually specify in the main window. No automatic switching will "
                   "take place.";
    }
    return {};
}

std::string_view title(RenewalPeriod value) {
    switch (value) {
        case RenewalPeriod::manually: return "Manually";
        case RenewalPeriod::daily: return "Daily";
        case RenewalPeriod::weekly: return "Weekly";
        case RenewalPeriod::monthly: return "Monthly";
    }
    return {};
}

std::string_view descriptionText(RenewalPeriod value) {
    switch (value) {
        case RenewalPeriod::manually: return "Traffic counter is only reset manually";
        case RenewalPeriod::daily: return "Traffic will be reset every day at midnight";
        case RenewalPeriod::weekly: return "Traffic will be reset every week";
        case RenewalPeriod::monthly: return "Traffic will be reset every month";
    }
    return {};
}

std::string_view shortTitle(QuickPresetMode value) {
    switch (value) {
        case QuickPresetMode::normal: return "Standard";
        case QuickPresetMode::deepWork: return "Focus";
        case QuickPresetMode::ultraLowData: return "Low Data";
        case QuickPresetMode::blockAll: return "Block All";
        case QuickPresetMode::allowAllBypass: return "Bypass";
    }
    return {};
}

SystemColor accentColor(QuickPresetMode value) {
    switch (value) {
        case QuickPresetMode::normal: return SystemColor::label;
        case QuickPresetMode::deepWork: return SystemColor::purple;
        case QuickPresetMode::ultraLowData: return SystemColor::orange;
        case QuickPresetMode::blockAll: return SystemColor::red;
        case QuickPresetMode::allowAllBypass: return SystemColor::green;
    }
    // A value outside the enumerators gets the same colour as normal.
    return SystemColor::label;
}

// Units are decimal: 1 GB is 1,000,000,000 bytes, not 1,073,741,824. A limit of 5 GB comes to
// 5,000,000,000, which no longer fits 32 bits, so the 64-bit result type matters to a caller that
// multiplies by it.
std::int64_t bytesPerUnit(DataLimitUnit value) {
    return value == DataLimitUnit::gb ? 1000000000 : 1000000;
}

// Returns an owned string, unlike the other title overloads, because the month caption can contain
// a number. isFiltering matters only for session and billStartDay only for month.
std::string title(CounterTimeframe value, bool isFiltering, std::int64_t billStartDay) {
    switch (value) {
        case CounterTimeframe::session: return isFiltering ? "This Session" : "Last Session";
        case CounterTimeframe::day: return "Today";
        case CounterTimeframe::month:
            // Day 1, like zero or a negative number, gives the plain caption: 1 yields "This
            // Month", 2 yields "Since day 2".
            if (billStartDay < 2) return "This Month";
            return "Since day " + std::to_string(billStartDay);
    }
    return {};
}

}  // namespace quorvel
