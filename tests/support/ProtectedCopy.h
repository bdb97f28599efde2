#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/xpc/PeerCheck.h"
#include "tests/support/TempFolder.h"

namespace quorvel::test {

/// The owners a check of a program's path trusts in these tests: root, and the user running them.
inline std::vector<uid_t> trustedHere() { return {0, ::geteuid()}; }

/// A copy of a program in a temporary folder that only root (without root: only this user) can
/// write to, like every folder above it, so that a check of the program's path trusts it wherever
/// the checkout or the temporary folder lie. Made under /run as root; else under the user's
/// runtime folder or, where a login (`su -`) set none, their home.
struct ProtectedCopy {
    std::unique_ptr<TempFolder> folder;
    /// The copy, executable by everyone.
    std::string program;
    /// Why there is no such folder here; then the others are empty.
    std::optional<std::string> problem;
};

/// Copies `program` to `name`, a path relative to the new folder whose folders are made as needed.
inline ProtectedCopy protectedCopyOf(const std::string& program, const std::string& name) {
    namespace fs = std::filesystem;
    std::vector<std::string> places;
    if (::geteuid() == 0) {
        places.push_back("/run");
    } else {
        for (const char* variable : {"XDG_RUNTIME_DIR", "HOME"}) {
            if (const char* place = std::getenv(variable); place && *place) places.push_back(place);
        }
    }
    ProtectedCopy copy{nullptr, {}, "no folder only this user can write to"};
    for (const std::string& place : places) {
        try {
            auto folder = std::make_unique<TempFolder>(place);
            const std::string to = folder->file(name);
            for (fs::path made = folder->path(); const auto& part : fs::path(name).parent_path()) {
                made /= part;
                fs::create_directory(made);
                fs::permissions(made, fs::perms(0755));
            }
            fs::copy_file(program, to, fs::copy_options::overwrite_existing);
            fs::permissions(to, fs::perms(0755));
            if (auto reason = xpc::checkProtectedPath(to, trustedHere())) {
                copy.problem = "no protected folder in " + place + ": " + *reason;
                continue;
            }
            return {std::move(folder), to, std::nullopt};
        } catch (const std::exception& e) {
            copy.problem = "no protected folder in " + place + ": " + e.what();
        }
    }
    return copy;
}

}  // namespace quorvel::test
