/*
 * Keeps a parsed snapshot of a subordinate uid file and reparses it only when its stat data
 * changes. A refresh returns the new owners only if they differ from the snapshot; readers share
 * the current one through a pointer.
 */
#include "platform/users/SubordinateUids.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace quorvel::users {

namespace {

std::optional<std::uint32_t> uidOfName(const std::string& name) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
    return found->pw_uid;
}

}  // namespace

SubordinateUids::SubordinateUids(std::string path) : path_(std::move(path)) {}

std::optional<UidOwners> SubordinateUids::refresh() {
    struct stat st {};
    std::optional<Seen> now;
    if (::stat(path_.c_str(), &st) == 0) {
        now = Seen{st.st_dev, st.st_ino, static_cast<unsigned long long>(st.st_size), st.st_mtim.tv_sec,
                   st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
    }
    // A missing file does not stop here, so it is compared as an empty set of owners.
    if (now == seen_ && seen_) return std::nullopt;
    // The stat came before the read, so a later change shows up at the next refresh.
    seen_ = now;
    UidOwners owners;
    if (now) {
        std::ifstream file(path_);
        std::ostringstream text;
        text << file.rdbuf();
        owners = UidOwners::parse(text.str(), uidOfName);
    }
    std::lock_guard lock(lock_);
    if (owners == *current_) return std::nullopt;
    // A new object replaces the old, so readers holding the earlier snapshot are unaffected.
    current_ = std::make_shared<const UidOwners>(owners);
    return owners;
}

std::shared_ptr<const UidOwners> SubordinateUids::current() const {
    std::lock_guard lock(lock_);
    return current_;
}

}  // namespace quorvel::users
