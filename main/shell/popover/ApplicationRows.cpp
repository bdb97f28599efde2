/*
 * Turns the store's application entries into rows ready to draw and carries the user's choices
 * back to the store. Each row holds its own entry with the filter state and timeframe read at that
 * moment, so its texts need no further look at the store. Actions first check that the application
 * is known or the chosen value parses, and otherwise change nothing.
 */
#include "main/shell/popover/ApplicationRows.h"

#include <algorithm>

#include "main/core/ByteFormatter.h"
#include "main/core/QuorvelStore.h"

namespace quorvel::shell {

namespace {

// Points into the store's own map, so use the result before changing the store; null means the id
// is unknown.
const AppEntry* find(const QuorvelStore& store, const std::string& appID) {
    const auto it = store.apps.find(appID);
    return it == store.apps.end() ? nullptr : &it->second;
}

}  // namespace

std::string AppRow::counterText() const { return ByteFormatter::string(entry.bytes(timeframe)); }

std::string AppRow::speedLine() const {
    // sublineStyle() uses the same limit of 1, so the style is none exactly when this text is
    // empty and loopback is off.
    if (entry.totalCurrentBps() < 1) return {};
    return "↓" + ByteFormatter::speedString(entry.currentDownloadBps, true) + " ↑" +
           ByteFormatter::speedString(entry.currentUploadBps, true);
}

std::string AppRow::sublineText() const {
    if (showsLoopback) return "Lo: " + ByteFormatter::string(entry.loopbackBytes(timeframe));
    return speedLine();
}

SublineStyle AppRow::sublineStyle() const {
    // Loopback comes first here as in sublineText(), which keeps the style matched to the text.
    if (showsLoopback) return SublineStyle::loopback;
    if (entry.totalCurrentBps() < 1) return SublineStyle::none;
    if (allowed) return SublineStyle::liveSpeed;
    return enforced ? SublineStyle::blockedSpeed : SublineStyle::unenforcedSpeed;
}

std::string AppRow::unenforcedNote() const {
    if (allowed || enforced) return {};
    return "Not allowed, but the filter is not active: this application's traffic passes.";
}

std::size_t AppRow::uploadPartStart(const std::string& speedLine) {
    // A byte offset at the start of the arrow, so no character is cut: in UTF-8 "↓1 ↑2" gives 3 +
    // 1 + 1 = 5. Without an arrow the whole text counts as download and the upload part is empty.
    const std::size_t at = speedLine.find("↑");
    return at == std::string::npos ? speedLine.size() : at;
}

int ApplicationRows::rowHeight(const AppSettings& settings) { return settings.showLoopbackTraffic ? 48 : 42; }

AppRow ApplicationRows::row(const QuorvelStore& store, AppEntry entry, Date now) {
    AppRow row;
    row.allowed = store.isAppAllowed(entry.id);
    row.enforced = store.isFilterEnforcing();
    // Needs a blocked application, an enforcing filter and a recorded attempt; one exactly
    // kBlockedDotSeconds old no longer counts.
    row.showsBlockedDot = !row.allowed && row.enforced && entry.lastBlockedAttemptDate &&
                          now.secondsSince(*entry.lastBlockedAttemptDate) < kBlockedDotSeconds;
    row.timeframe = store.settings.counterTimeframe;
    row.showsLoopback = store.settings.showLoopbackTraffic;
    // Moved last, because the id and the attempt date are read from entry above.
    row.entry = std::move(entry);
    return row;
}

std::vector<AppRow> ApplicationRows::rows(const QuorvelStore& store, const std::string& searchQuery, Date now) {
    std::vector<AppEntry> entries = store.visibleApps(searchQuery);
    std::vector<AppRow> rows;
    rows.reserve(entries.size());
    // Keeps the order visibleApps() returned; the entries are a local vector, so each can be moved
    // into its row.
    for (AppEntry& entry : entries) rows.push_back(row(store, std::move(entry), now));
    return rows;
}

ListFigures ApplicationRows::figures(const QuorvelStore& store) {
    return {ByteFormatter::string(store.totalTrafficBytes(store.settings.counterTimeframe)),
            "↓ " + ByteFormatter::speedString(store.totalDownloadBps), "↑ " + ByteFormatter::speedString(store.totalUploadBps)};
}

void ApplicationRows::setAllowed(QuorvelStore& store, const std::string& appID, bool allowed) {
    const AppEntry* entry = find(store, appID);
    // toggle() comes through here too, so neither way changes an entry whose allowBlocking is off.
    if (!entry || !entry->allowBlocking) return;
    store.setAppAllowed(appID, allowed);
}

void ApplicationRows::toggle(QuorvelStore& store, const std::string& appID) {
    setAllowed(store, appID, !store.isAppAllowed(appID));
}

void ApplicationRows::addToLoopbackWhitelist(QuorvelStore& store, const std::string& appID) {
    if (!find(store, appID)) return;
    const auto& list = store.settings.loopbackWhitelistAppIDs;
    // Adding an application twice leaves one entry, and the second call skips the settings update.
    if (std::find(list.begin(), list.end(), appID) != list.end()) return;
    store.updateSettings([&](AppSettings& settings) { settings.loopbackWhitelistAppIDs.push_back(appID); });
}

void ApplicationRows::resetCounter(QuorvelStore& store, const std::string& appID) {
    if (find(store, appID)) store.resetAppCounter(appID);
}

std::optional<std::string> fileOf(const AppEntry& entry) {
    if (!entry.hasFilePath()) return std::nullopt;
    return entry.path;
}

std::optional<std::string> ApplicationRows::revealPath(const QuorvelStore& store, const std::string& appID) {
    const AppEntry* entry = find(store, appID);
    // Empty both for an unknown id and for an entry without a file path.
    return entry ? fileOf(*entry) : std::nullopt;
}

void ApplicationRows::chooseSortMode(QuorvelStore& store, const std::string& rawValue) {
    const auto mode = fromStringValue<AppSortMode>(rawValue);
    // A value that names no mode leaves the settings untouched; chooseTimeframe() works the same
    // way.
    if (mode) store.updateSettings([&](AppSettings& settings) { settings.sortMode = *mode; });
}

void ApplicationRows::chooseTimeframe(QuorvelStore& store, const std::string& rawValue) {
    const auto timeframe = fromStringValue<CounterTimeframe>(rawValue);
    if (timeframe) store.updateSettings([&](AppSettings& settings) { settings.counterTimeframe = *timeframe; });
}

}  // namespace quorvel::shell
