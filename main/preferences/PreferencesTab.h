#pragma once

#include <QSize>
#include <array>
#include <optional>
#include <string_view>

namespace quorvel::preferences {

/// The window's pages, in the order of its tab bar.
enum class PreferencesTab { general, profiles, scheduler, advanced };

inline constexpr std::array kAllPreferencesTabs{PreferencesTab::general, PreferencesTab::profiles,
                                                PreferencesTab::scheduler, PreferencesTab::advanced};

/// "General", "Profiles", "Scheduler", "Advanced": the tab's label and identifier.
std::string_view rawValue(PreferencesTab tab);

/// Exactly one of the four labels (case-sensitive), else nothing.
std::optional<PreferencesTab> preferencesTabFrom(std::string_view raw);

/// The fixed size of the page's content.
QSize contentSize(PreferencesTab tab);

}  // namespace quorvel::preferences
