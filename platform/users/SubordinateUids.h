#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/users/UidOwners.h"

namespace quorvel::users {

/// Follows the machine's subordinate uid ranges (/etc/subuid): who each uid is, as of the last
/// look. `refresh` reads the file again when it was replaced or changed since. Thread-safe.
class SubordinateUids {
public:
    explicit SubordinateUids(std::string path = "/etc/subuid");

    /// The owners now, and whether they differ from before. A missing or unreadable file has no
    /// ranges: every uid is its own user.
    std::optional<UidOwners> refresh();
    std::shared_ptr<const UidOwners> current() const;
    std::uint32_t ownerOf(std::uint32_t uid) const { return current()->ownerOf(uid); }

private:
    struct Seen {
        unsigned long long device = 0, inode = 0, size = 0;
        long long modifiedSeconds = -1, modifiedNanoseconds = 0, changedSeconds = -1, changedNanoseconds = 0;
        bool operator==(const Seen&) const = default;
    };

    std::string path_;
    std::optional<Seen> seen_;
    mutable std::mutex lock_;
    std::shared_ptr<const UidOwners> current_ = std::make_shared<const UidOwners>();
};

}  // namespace quorvel::users
