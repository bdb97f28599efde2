#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main/core/QuorvelStore.h"
#include "main/engines/AlertPresenter.h"
#include "platform/dispatch/Queue.h"
#include "platform/files/FileSystem.h"
#include "platform/install/BundleInstaller.h"

namespace quorvel::shell {

/// The argument the moved copy is started with; a program started with it never offers the move.
inline constexpr const char* kMovedArgument = "--quorvel-moved";

/// The bundle folder the executable runs from: the folder holding `bin/quorvel` with `libexec/` and
/// `share/quorvel/` beside it. None for anything else, the build tree included.
std::optional<std::string> bundleFolderOf(const std::string& executablePath, const files::FileSystem& fileSystem);

/// The bundle folder the executable runs from (links resolved), when it may be moved: a bundle and
/// nothing else (see install::bundleRefusal). None for an install into a prefix shared with other
/// programs (which counts as installed), the build tree, or a folder with files of its own.
std::optional<std::string> movableBundleOf(const std::string& executablePath, const files::FileSystem& fileSystem);

/// Whether two paths name the same folder: the same text once normalised, or the same file.
bool isSameFolder(const std::string& a, const std::string& b);

/// Whether the program should offer to move itself: it runs from a bundle, was not started by a
/// move, is not in `destination` already, and the user has not declined for good.
bool shouldOfferMove(const std::optional<std::string>& bundleFolder, const std::vector<std::string>& arguments,
                     bool suppressed, const std::string& destination);

struct AppMoverEnvironment {
    dispatch::Queue& main;
    /// Where the copy runs: it blocks for as long as the password prompt is open.
    dispatch::Queue& work;
    QuorvelStore& store;
    engines::AlertPresenter& alerts;
    install::BundleInstaller& installer;
    /// The installed bundle folder.
    std::string destination;
    /// Starts the program at the path with the arguments; false when it could not.
    std::function<bool(const std::string&, const std::vector<std::string>&)> relaunch;
    /// Quits the running program.
    std::function<void()> terminate;
    std::function<void(const std::string&)> log;
};

/// Offers, once per launch, to move a bundle run from elsewhere to the installed bundle folder
/// (where alone the filter can be activated), moves it, and hands over to the moved copy. Main
/// queue only; the copy itself runs on the work queue.
class AppMover {
public:
    explicit AppMover(AppMoverEnvironment environment);
    ~AppMover();
    AppMover(const AppMover&) = delete;
    AppMover& operator=(const AppMover&) = delete;

    /// Called last at launch: when `shouldOfferMove` holds, the offer appears half a second later.
    void promptMoveToApplicationsIfNeeded(const std::optional<std::string>& bundleFolder,
                                          const std::vector<std::string>& arguments);
    /// Moves `source` to the destination; on success starts the copy with `kMovedArgument` and quits
    /// once it has started (a copy that cannot start leaves this one running, and an alert says
    /// where Quorvel now is), otherwise says why and keeps running from where it is.
    void performMove(const std::string& source);

private:
    void offer(const std::string& bundleFolder);
    void finish(const install::MoveOutcome& outcome);

    AppMoverEnvironment env_;
    // Work that comes back after the mover is gone finds it gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quorvel::shell
