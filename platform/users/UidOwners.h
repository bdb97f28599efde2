#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::users {

/// Subordinate uids `first` to `last` (inclusive), which the user `owner` may run processes as
/// (through newuidmap and a user namespace).
struct UidRange {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    std::uint32_t owner = 0;
    bool operator==(const UidRange&) const = default;
};

/// Who each uid of the machine is: a subordinate uid counts as the user who owns its range, any
/// other uid as itself. Immutable once made.
class UidOwners {
public:
    /// Finds a user's uid by name; none when the name is no user's.
    using UidOfName = std::function<std::optional<std::uint32_t>(const std::string&)>;

    UidOwners() = default;
    /// From the text of /etc/subuid: lines "NAME_OR_UID:FIRST:COUNT". Lines that are malformed, name
    /// nobody or give no uids are left out: newuidmap grants nobody those. Where ranges overlap, a
    /// uid counts for the range that starts first.
    static UidOwners parse(std::string_view text, const UidOfName& uidOfName);
    explicit UidOwners(std::vector<UidRange> ranges);

    std::uint32_t ownerOf(std::uint32_t uid) const;
    /// Sorted by `first`, none overlapping.
    const std::vector<UidRange>& ranges() const { return ranges_; }
    bool operator==(const UidOwners&) const = default;

private:
    std::vector<UidRange> ranges_;
};

}  // namespace quorvel::users
