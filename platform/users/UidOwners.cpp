/*
 * Turns subordinate uid text into ranges that can be searched. `parse` drops lines it cannot use,
 * resolves each owner and hands the ranges to the constructor. The constructor sorts and trims
 * them until none overlap, and `ownerOf` depends on that order for its binary search.
 */
#include "platform/users/UidOwners.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace quorvel::users {

namespace {

std::optional<std::uint32_t> number(std::string_view text) {
    std::uint32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    // `from_chars` stops at the first character that is no digit, so the test of `at` rejects
    // "12x". A value beyond 32 bits sets `error`.
    if (text.empty() || error != std::errc{} || at != end) return std::nullopt;
    return value;
}

}  // namespace

UidOwners::UidOwners(std::vector<UidRange> ranges) {
    std::sort(ranges.begin(), ranges.end(), [](const UidRange& a, const UidRange& b) { return a.first < b.first; });
    for (UidRange& range : ranges) {
        if (!ranges_.empty() && range.first <= ranges_.back().last) {
            if (range.last <= ranges_.back().last) continue;
            // With 100-199 already kept, 150-250 is cut to 200-250, while 120-180 lies wholly
            // inside and is skipped above.
            range.first = ranges_.back().last + 1;
        }
        ranges_.push_back(range);
    }
}

UidOwners UidOwners::parse(std::string_view text, const UidOfName& uidOfName) {
    std::vector<UidRange> ranges;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        const auto start = number(line.substr(first + 1, second - first - 1));
        const auto count = number(line.substr(second + 1));
        if (!start || !count || *count == 0) continue;
        const std::string name(line.substr(0, first));
        // A name made of digits may still be a user's name; newuidmap takes either.
        std::optional<std::uint32_t> owner = uidOfName(name);
        if (!owner) owner = number(name);
        if (!owner) continue;
        // Added in 64 bits so the sum cannot wrap: start 4294967290 with count 10 ends at
        // 4294967299, which is then capped to 4294967295.
        const std::uint64_t last = std::uint64_t{*start} + *count - 1;
        ranges.push_back({*start, static_cast<std::uint32_t>(
                                      std::min<std::uint64_t>(last, std::numeric_limits<std::uint32_t>::max())),
                          *owner});
    }
    return UidOwners(std::move(ranges));
}

std::uint32_t UidOwners::ownerOf(std::uint32_t uid) const {
    // Finds the first range starting after `uid`, so only the one before it can contain `uid`.
    // With 100-199 and 300-399, uid 250 reaches 100-199, fails the test of `last` and is returned
    // as itself.
    const auto after = std::upper_bound(ranges_.begin(), ranges_.end(), uid,
                                        [](std::uint32_t u, const UidRange& r) { return u < r.first; });
    if (after == ranges_.begin()) return uid;
    const UidRange& range = *std::prev(after);
    return uid <= range.last ? range.owner : uid;
}

}  // namespace quorvel::users
