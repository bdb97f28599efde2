#pragma once

#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/MachineProbes.h"

namespace quorvel::test {

/// How an unprivileged local user makes a program of theirs look like another executable: as
/// user nobody, in a user and mount namespace of their own, they put the program's file at the
/// claimed path and run it from there. /proc/PID/exe then reads as the claimed path.
class Impostor {
public:
    /// Why this cannot run here (not root, no setpriv or unshare, namespaces the machine refuses),
    /// or none.
    static std::optional<std::string> problem() {
        if (auto problem = asNobodyProblem()) return problem;
        for (const char* tool : {kUnshare, "/bin/sh"}) {
            if (::access(tool, X_OK) != 0) return std::string(tool) + " is not installed";
        }
        if (auto refused = MachineProbes::unprivilegedNamespacesProblem()) return refused;
        return MachineProbes::privateMountsProblem();
    }

    /// Why a program cannot be run as user nobody (with setpriv) here, or none.
    static std::optional<std::string> asNobodyProblem() {
        if (::geteuid() != 0) return "needs root to act as another user";
        if (::access(kSetpriv, X_OK) != 0) return std::string(kSetpriv) + " is not installed";
        return std::nullopt;
    }

    /// The command line that runs `program` (readable by everyone) as `claimedPath`, which lies
    /// inside `folder`, with `args`: a tmpfs over `folder` gets a copy of the program at the
    /// claimed path, whether the path exists outside or not.
    static std::vector<std::string> coveringFolder(const std::string& folder, const std::string& claimedPath,
                                                   const std::string& program, const std::vector<std::string>& args) {
        return command(R"(mount -t tmpfs tmpfs "$1" && mkdir -p "${2%/*}" && cp "$3" "$2" && shift 3 && exec "$@")",
                       {folder, claimedPath, program}, claimedPath, args);
    }

    /// The same with `program` bound over the existing file at `claimedPath`.
    static std::vector<std::string> bindingOver(const std::string& claimedPath, const std::string& program,
                                                const std::vector<std::string>& args) {
        return command(R"(mount --bind "$2" "$1" && shift 2 && exec "$@")", {claimedPath, program}, claimedPath, args);
    }

private:
    static constexpr const char* kSetpriv = "/usr/bin/setpriv";
    static constexpr const char* kUnshare = "/usr/bin/unshare";

    // The script's own arguments come first; after them the command it ends in.
    static std::vector<std::string> command(const std::string& script, const std::vector<std::string>& scriptArgs,
                                            const std::string& claimedPath, const std::vector<std::string>& args) {
        std::vector<std::string> all{kSetpriv, "--reuid=65534", "--regid=65534", "--clear-groups", kUnshare, "--user",
                                     "--map-root-user", "--mount", "/bin/sh", "-c", script, "sh"};
        all.insert(all.end(), scriptArgs.begin(), scriptArgs.end());
        all.push_back(claimedPath);
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }
};

}  // namespace quorvel::test
