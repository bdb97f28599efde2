/*
 * Gives each page of the preferences window its label and fixed content size, and finds the page
 * for a label by comparing it with what rawValue returns, so the texts stand in one place.
 */
#include "main/preferences/PreferencesTab.h"

namespace quorvel::preferences {

std::string_view rawValue(PreferencesTab tab) {
    switch (tab) {
        case PreferencesTab::general: return "General";
        case PreferencesTab::profiles: return "Profiles";
        case PreferencesTab::scheduler: return "Scheduler";
        case PreferencesTab::advanced: return "Advanced";
    }
    // Reached only by a value outside the enumerators, such as a cast integer, which counts as
    // General here and in contentSize.
    return "General";
}

std::optional<PreferencesTab> preferencesTabFrom(std::string_view raw) {
    for (const auto tab : kAllPreferencesTabs) {
        if (rawValue(tab) == raw) return tab;
    }
    return std::nullopt;
}

QSize contentSize(PreferencesTab tab) {
    switch (tab) {
        case PreferencesTab::general: return {480, 486};
        case PreferencesTab::profiles: return {680, 470};
        case PreferencesTab::scheduler: return {720, 520};
        case PreferencesTab::advanced: return {520, 460};
    }
    return {480, 486};
}

}  // namespace quorvel::preferences
