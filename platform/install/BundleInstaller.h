#pragma once

#include <string>
#include <utility>

#include "platform/dispatch/Clock.h"

namespace quorvel::install {

/// How moving a bundle folder ended.
struct MoveOutcome {
    bool moved = false;
    /// Why not, in words for the user; empty after a move.
    std::string error;
};

/// Moves a bundle folder (`bin/`, `libexec/`, `share/quorvel/`; see BundleLayout.h for what
/// counts as one) to its installed place. The copy
/// is made beside the destination first and takes the destination's name only once complete, so a
/// failed move leaves an earlier installation as it was. The copy ends owned by root and writable
/// by nobody else, as the filter's check of its client demands. The source is removed after a
/// successful move; a failure to remove it is ignored. Blocks: call it off the main thread.
class BundleInstaller {
public:
    virtual ~BundleInstaller() = default;
    virtual MoveOutcome move(const std::string& source, const std::string& destination) = 0;
};

struct SystemBundleInstallerOptions {
    /// The program that asks for administrator rights and runs the privileged step.
    std::string pkexec = "/usr/bin/pkexec";
    /// How long the user may take to answer the password prompt.
    dispatch::Seconds authorisationTimeout = 600;
};

/// The machine's installer: run by root it moves the folder itself; anyone else's copy would be
/// their own, so for them the fixed move script runs as root through pkexec.
class SystemBundleInstaller final : public BundleInstaller {
public:
    explicit SystemBundleInstaller(SystemBundleInstallerOptions options = {}) : options_(std::move(options)) {}
    MoveOutcome move(const std::string& source, const std::string& destination) override;

private:
    SystemBundleInstallerOptions options_;
};

/// The move done by this process with its own rights (root in real use: another user cannot hand
/// files to root, so the copy then stays theirs). Refuses what `moveRefusal` refuses.
MoveOutcome moveBundleDirectly(const std::string& source, const std::string& destination);

/// The move done by the fixed script of `privilegedMoveScript()`, run by `pkexec` as
/// `pkexec /bin/sh -c SCRIPT quorvel-move SOURCE DESTINATION`: the paths are arguments of their own
/// and never become part of a command text.
MoveOutcome moveBundleWithPkexec(const std::string& pkexec, const std::string& source,
                                 const std::string& destination, dispatch::Seconds timeout);

/// The shell script of the privileged move; it reads the source and destination as $1 and $2 and
/// refuses, before it copies or removes anything, what `moveRefusal` refuses.
const std::string& privilegedMoveScript();

}  // namespace quorvel::install
