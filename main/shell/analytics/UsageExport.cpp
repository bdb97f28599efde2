/*
 * Renders the store's usage figures as CSV or JSON text and hands the result to a file writer.
 * save goes through document, which picks the format; csv passes its text columns through
 * csvField, and json stamps the export time through iso8601. The functions keep no state and take
 * the store as const, so an export changes nothing in it.
 */
#include "main/shell/analytics/UsageExport.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "main/core/QuorvelStore.h"
#include "main/shell/analytics/AnalyticsContent.h"
#include "shared/StrictJson.h"

namespace quorvel::shell {

namespace {

// The column order must match the order in which csv appends its fields; nothing else ties the two
// together.
constexpr std::string_view kCsvHeader = "App Name,ID,Allowed,Session Bytes,Today Bytes,Month Bytes,Loopback Month Bytes";

bool startsLikeFormula(std::string_view text) {
    if (text.empty()) return false;
    switch (text.front()) {
        case '=': case '+': case '-': case '@': case '\t': case '\r': return true;
        default: return false;
    }
}

}  // namespace

std::string UsageExport::defaultFileName(ExportFormat format, const QuorvelStore& store) {
    return "Quorvel-Usage-" + store.todayYMD() + (format == ExportFormat::csv ? ".csv" : ".json");
}

// The time is used for JSON only; the CSV text carries no timestamp.
std::string UsageExport::document(ExportFormat format, const QuorvelStore& store, Date now) {
    return format == ExportFormat::csv ? csv(store) : json(store, now);
}

std::string UsageExport::csvField(std::string_view text) {
    std::string field = "\"";
    // The text =1+1 comes out as "'=1+1", with the apostrophe inside the quotes.
    if (startsLikeFormula(text)) field += '\'';
    for (const char c : text) {
        // Adds one extra quote before the original, so a"b becomes "a""b".
        if (c == '"') field += '"';
        field += c;
    }
    field += '"';
    return field;
}

std::string UsageExport::csv(const QuorvelStore& store) {
    std::string text(kCsvHeader);
    for (const AppEntry* entry : AnalyticsContent::byMonthBytes(store.apps, true)) {
        text += '\n';
        text += csvField(entry->name) + ',' + csvField(entry->id) + ',' + (store.isAppAllowed(entry->id) ? "true" : "false");
        for (const std::int64_t count :
             {entry->sessionBytes, entry->dayBytes, entry->monthBytes, entry->loopbackMonthBytes}) {
            // Counts are written without quotes.
            text += ',' + std::to_string(count);
        }
    }
    return text;
}

std::string UsageExport::iso8601(Date date) {
    using namespace std::chrono;
    // Rounds down rather than towards zero, so a time before 1970 stays in the right second: -0.5
    // becomes -1, which prints as 1969-12-31T23:59:59Z.
    const sys_seconds time{seconds{static_cast<std::int64_t>(std::floor(date.unixTime()))}};
    const auto day = floor<days>(time);
    const year_month_day ymd{day};
    // The remainder since midnight is never negative, because the day was rounded down as well.
    const hh_mm_ss clock{time - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

std::string UsageExport::json(const QuorvelStore& store, Date now) {
    json::Json apps = json::Json::array();
    for (const auto& [id, entry] : store.apps) {
        apps.push_back({
            {"name", entry.name},
            {"id", entry.id},
            {"allowed", store.isAppAllowed(entry.id)},
            {"sessionBytes", entry.sessionBytes},
            {"dayBytes", entry.dayBytes},
            {"monthBytes", entry.monthBytes},
        });
    }
    // Created explicitly as an object, so an empty history is exported as {} and not as null; the
    // array above does the same for the applications.
    json::Json history = json::Json::object();
    for (const auto& [day, bytes] : store.dailyHistory) history[day] = bytes;
    const json::Json document{
        {"exportedAt", iso8601(now)},
        {"activeProfile", store.activeProfile().name},
        {"blockedAttemptsTotal", store.blockedAttemptsTotal},
        {"dailyHistory", history},
        {"apps", apps},
    };
    return json::dump(document, 2);
}

std::string UsageExport::save(ExportFormat format, const QuorvelStore& store, Date now, const std::string& path,
                              files::FileWriter& writer) {
    // The document is complete in memory before the writer is called.
    return writer.writeAtomically(path, document(format, store, now), kFileMode);
}

}  // namespace quorvel::shell
