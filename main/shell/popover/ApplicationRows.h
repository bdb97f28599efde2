#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "main/core/AppEntry.h"
#include "main/core/OptionEnums.h"

namespace quorvel {
class QuorvelStore;
struct AppSettings;
}  // namespace quorvel

namespace quorvel::shell {

/// How a row's second line is coloured.
enum class SublineStyle {
    none,
    /// An allowed application's live speed: the download part blue, the upload part green.
    liveSpeed,
    /// A blocked application's live speed, all red.
    blockedSpeed,
    /// The live speed of an application the policy would block while the filter does not enforce:
    /// its traffic passes, so it is drawn like any passing traffic, only fainter.
    unenforcedSpeed,
    /// The loopback line, faint.
    loopback,
};

/// The file an application entry stands for, when its path names one.
std::optional<std::string> fileOf(const AppEntry& entry);

/// One row of the popover's application list, worked out from one entry of the store. The texts
/// are made when asked for, so a refresh formats only the rows on screen.
struct AppRow {
    AppEntry entry;
    /// The live decision (active profile and preset).
    bool allowed = true;
    /// The blocked-attempt dot: a recent attempt of an application that is not allowed.
    bool showsBlockedDot = false;
    /// The filter stops what the decision blocks; without it nothing is shown as blocked.
    bool enforced = true;
    CounterTimeframe timeframe = CounterTimeframe::session;
    bool showsLoopback = false;

    const std::string& id() const { return entry.id; }
    /// The file the application is (its full path, shown as the row's tooltip); none for one known
    /// only by a name, which has no file to show in the file manager.
    std::optional<std::string> filePath() const { return fileOf(entry); }
    /// The check box works only for applications that may be blocked.
    bool canToggle() const { return entry.allowBlocking; }
    std::string counterText() const;
    /// "↓1.5K ↑512B" while the application moves at least 1 B/s; empty otherwise.
    std::string speedLine() const;
    /// The loopback line when it is shown, else the speed line.
    std::string sublineText() const;
    SublineStyle sublineStyle() const;
    /// Says that a not-allowed application's traffic passes while the filter does not enforce;
    /// empty otherwise.
    std::string unenforcedNote() const;
    /// Where the upload part of a live speed line starts (the byte offset of "↑").
    static std::size_t uploadPartStart(const std::string& speedLine);
};

/// The figures around the list: the footer's total and the speed strip's labels.
struct ListFigures {
    std::string totalText;
    std::string downloadText;
    std::string uploadText;
};

/// The list's rules, without widgets: which rows, in which order, with which marks; and what each
/// action of the list asks of the store. Main queue only, like the store.
class ApplicationRows {
public:
    /// How long after a blocked attempt the red dot stays.
    static constexpr double kBlockedDotSeconds = 10;

    /// Rows are taller while they carry the loopback line.
    static int rowHeight(const AppSettings& settings);
    static std::vector<AppRow> rows(const QuorvelStore& store, const std::string& searchQuery, Date now);
    static AppRow row(const QuorvelStore& store, AppEntry entry, Date now);
    static ListFigures figures(const QuorvelStore& store);

    // Actions. Each names its application by identifier and does nothing when the store no longer
    // lists it, so a list that changed under an open menu never acts on another application.

    /// The check box: allows or blocks; nothing for an application that may never be blocked.
    static void setAllowed(QuorvelStore& store, const std::string& appID, bool allowed);
    /// "Toggle Allow / Block": the opposite of the live decision.
    static void toggle(QuorvelStore& store, const std::string& appID);
    static void addToLoopbackWhitelist(QuorvelStore& store, const std::string& appID);
    static void resetCounter(QuorvelStore& store, const std::string& appID);
    /// The file to show in the file manager; none without one (see `AppRow::filePath`).
    static std::optional<std::string> revealPath(const QuorvelStore& store, const std::string& appID);

    /// The menus' choices, by raw value; an unknown value changes nothing.
    static void chooseSortMode(QuorvelStore& store, const std::string& rawValue);
    static void chooseTimeframe(QuorvelStore& store, const std::string& rawValue);
};

}  // namespace quorvel::shell
