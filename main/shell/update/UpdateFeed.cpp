/*
 * Decodes the feed's JSON text into release records, all or nothing. Each product entry is read by
 * the same helper, which demands every field with the right type, so a malformed entry for either
 * product rejects the whole feed.
 */
#include "main/shell/update/UpdateFeed.h"

#include <limits>
#include <nlohmann/json.hpp>

namespace quorvel::shell {

// This text is both stored and compared, so changing its format would make skips already saved
// stop matching.
std::string AppReleaseInfo::skipTag() const { return version + " (" + std::to_string(build) + ")"; }

namespace {

using nlohmann::json;

bool readString(const json& object, const char* key, std::string& out) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return false;
    out = found->get<std::string>();
    return true;
}

bool readInteger(const json& object, const char* key, std::int64_t& out) {
    const auto found = object.find(key);
    if (found == object.end()) return false;
    // The parser stores non-negative integers as unsigned, so an ordinary build such as 240 takes
    // this branch. A value above the signed maximum is refused, as the cast could not keep it.
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
        out = static_cast<std::int64_t>(value);
        return true;
    }
    // Negative integers get past this line; 240.5 and the string "240" do not.
    if (!found->is_number_integer()) return false;
    out = found->get<std::int64_t>();
    return true;
}

/// Whether the entry under `key` is well formed; `out` holds it when it is present.
bool readRelease(const json& feed, const char* key, std::optional<AppReleaseInfo>& out) {
    const auto found = feed.find(key);
    // True here means only that nothing is malformed; `out` stays empty.
    if (found == feed.end() || found->is_null()) return true;
    if (!found->is_object()) return false;
    AppReleaseInfo release;
    if (!readString(*found, "version", release.version) || !readInteger(*found, "build", release.build) ||
        !readString(*found, "download_url", release.downloadURL) ||
        !readString(*found, "release_notes_url", release.releaseNotesURL) ||
        !readString(*found, "summary", release.summary)) {
        return false;
    }
    out = std::move(release);
    return true;
}

}  // namespace

std::optional<UpdateFeed> UpdateFeed::decode(std::string_view text) {
    const json feed = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!feed.is_object()) return std::nullopt;  // also what a parse error gives (discarded)
    UpdateFeed result;
    if (!readRelease(feed, "quorvel", result.quorvel) || !readRelease(feed, "wendlox", result.wendlox)) {
        return std::nullopt;
    }
    return result;
}

}  // namespace quorvel::shell
