#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvel::xpc {

/// Lets the owner (root) and `users`, and nobody else, connect to the socket file at `path`:
/// mode 0600 and an access ACL entry for each user, as logind grants a seat's devices to the
/// user at it. The error text when the file system refuses.
std::optional<std::string> restrictSocketTo(const std::string& path, const std::vector<uid_t>& users);

/// The rules of `restrictSocketTo` as ACL text ("u::rw-,g::---,o::---,..."), for tests.
std::string socketAclText(const std::vector<uid_t>& users);

}  // namespace quorvel::xpc
