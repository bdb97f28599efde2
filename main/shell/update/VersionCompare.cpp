/*
 * Compares dotted versions leniently: a part that is not a number becomes 0 instead of an error.
 * Both versions are split into integers first, and the first differing position decides.
 */
#include "main/shell/update/VersionCompare.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace quorvel::shell {

std::int64_t parseDecimalOrZero(std::string_view text) {
    // from_chars takes a minus but not a plus; a plus must still be followed by a digit.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // Without this check "+-5" would be read as -5.
        if (text.empty() || text.front() < '0' || text.front() > '9') return 0;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops quietly at the first character it cannot use, so "240b" is caught only by
    // the end test.
    if (error != std::errc() || end != text.data() + text.size()) return 0;
    return value;
}

namespace {

std::vector<std::int64_t> versionParts(std::string_view version) {
    std::vector<std::int64_t> parts;
    while (!version.empty()) {
        const auto dot = version.find('.');
        const auto part = version.substr(0, dot);
        if (!part.empty()) parts.push_back(parseDecimalOrZero(part));
        // Needed to end the loop: npos + 1 wraps to 0, and nothing would be removed.
        if (dot == std::string_view::npos) break;
        version.remove_prefix(dot + 1);
    }
    return parts;
}

}  // namespace

int compareSemVer(std::string_view a, std::string_view b) {
    const auto left = versionParts(a);
    const auto right = versionParts(b);
    for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
        // Padding with 0 makes "2.3" equal to "2.3.0".
        const std::int64_t l = i < left.size() ? left[i] : 0;
        const std::int64_t r = i < right.size() ? right[i] : 0;
        if (l != r) return l > r ? 1 : -1;
    }
    return 0;
}

}  // namespace quorvel::shell
