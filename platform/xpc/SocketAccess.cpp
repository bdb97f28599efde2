/*
 * Turns a list of users into a POSIX access ACL and sets it on a socket file.
 */
#include "platform/xpc/SocketAccess.h"

#include <sys/acl.h>

#include <cerrno>
#include <cstring>

namespace quorvel::xpc {

std::string socketAclText(const std::vector<uid_t>& users) {
    std::string text = "u::rw-,g::---,o::---";
    if (users.empty()) return text;
    // Named user entries are valid only alongside a mask entry, which also caps what they grant.
    text += ",m::rw-";
    for (const uid_t uid : users) text += ",u:" + std::to_string(uid) + ":rw-";
    return text;
}

std::optional<std::string> restrictSocketTo(const std::string& path, const std::vector<uid_t>& users) {
    acl_t acl = acl_from_text(socketAclText(users).c_str());
    if (!acl) return std::string("acl_from_text: ") + std::strerror(errno);
    const int result = acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl);
    // Saved first, as `acl_free` may change errno.
    const int error = errno;
    acl_free(acl);
    if (result != 0) return "access of " + path + ": " + std::strerror(error);
    return std::nullopt;
}

}  // namespace quorvel::xpc
