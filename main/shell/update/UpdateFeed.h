#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::shell {

/// One product's newest release as the update feed lists it.
struct AppReleaseInfo {
    std::string version;
    std::int64_t build = 0;
    std::string downloadURL;
    std::string releaseNotesURL;
    std::string summary;

    /// What "Skip This Version" remembers: "2.3.0 (240)".
    std::string skipTag() const;
    friend bool operator==(const AppReleaseInfo&, const AppReleaseInfo&) = default;
};

/// The update feed: a JSON object with an optional release per product key.
struct UpdateFeed {
    std::optional<AppReleaseInfo> quorvel;
    /// The maker's other product: checked for form, otherwise unused.
    std::optional<AppReleaseInfo> wendlox;

    /// Nothing when the text is not a JSON object, or when a release that is present lacks a
    /// field or holds one of the wrong type: the feed is outside input and is taken whole or not.
    static std::optional<UpdateFeed> decode(std::string_view text);
};

}  // namespace quorvel::shell
