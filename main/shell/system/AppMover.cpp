/*
 * Decides whether the running program sits in a bundle that can be moved, offers the move, and
 * hands over to the moved copy. The free functions judge paths without changing anything on disk;
 * AppMover carries out the steps. An accepted offer goes from the main queue to the work queue for
 * the move and back to the main queue for finish, which quits this program only once the copy has
 * started. Each step queued on the main queue checks alive_ before it touches the mover.
 */
#include "main/shell/system/AppMover.h"

#include <algorithm>
#include <filesystem>

#include "platform/install/BundleLayout.h"
#include "shared/PathComponents.h"

namespace quorvel::shell {

namespace {

constexpr dispatch::Seconds kOfferDelay = 0.5;

engines::Alert offerAlert() {
    return {
        .style = engines::Alert::Style::informational,
        .messageText = "Move Quorvel to /opt/Quorvel?",
        .informativeText = "Only Quorvel installed in /opt/Quorvel can start its filter service and block "
                           "applications; from here it only shows traffic. Move it there now? An administrator's "
                           "password is asked for.",
        .buttons = {"Move to /opt/Quorvel", "Do Not Move"},
        .checkBox = "Do not ask again",
    };
}

// The source is gone by then: the user must learn where Quorvel went.
engines::Alert notStartedAlert(const std::string& destination, const std::string& program) {
    return {
        .style = engines::Alert::Style::warning,
        .messageText = "Quorvel Was Moved but Could Not Be Started",
        .informativeText = "Quorvel is now in " + destination + ". Start it by running " + program + ".",
        .buttons = {"OK"},
    };
}

engines::Alert failureAlert(const std::string& reason) {
    return {
        .style = engines::Alert::Style::warning,
        .messageText = "Could not move Quorvel",
        .informativeText = reason,
        .buttons = {"OK"},
    };
}

// Works on the text alone, so the path need not exist: "/opt/x/../Quorvel/" becomes
// "/opt/Quorvel". The length test keeps the root "/" from being trimmed to nothing.
std::string normalised(const std::string& path) {
    std::string text = std::filesystem::path(path).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace

std::optional<std::string> bundleFolderOf(const std::string& executablePath, const files::FileSystem& fileSystem) {
    const auto parts = paths::components(executablePath);
    // Three parts are the least that can hold the root, bin and quorvel; the size test also comes
    // first because the later ones index from the end.
    if (parts.size() < 3 || parts.front() != "/" || parts.back() != "quorvel" || parts[parts.size() - 2] != "bin") {
        return std::nullopt;
    }
    std::string folder;
    // Drops the last two parts: "/opt/Quorvel/bin/quorvel" leaves "/", "opt" and "Quorvel", joined
    // to "/opt/Quorvel". Writing i + 2 on the left avoids an unsigned subtraction.
    for (std::size_t i = 0; i + 2 < parts.size(); ++i) folder = parts[i] == "/" ? "/" : paths::appending(folder, parts[i]);
    if (!fileSystem.exists(paths::appending(folder, "libexec")) ||
        !fileSystem.exists(paths::appending(paths::appending(folder, "share"), "quorvel"))) {
        return std::nullopt;
    }
    return folder;
}

std::optional<std::string> movableBundleOf(const std::string& executablePath, const files::FileSystem& fileSystem) {
    const auto folder = bundleFolderOf(executablePath, fileSystem);
    // A non-empty refusal is the reason why the folder may not be moved; here it only matters that
    // there is one.
    if (!folder || !install::bundleRefusal(*folder).empty()) return std::nullopt;
    std::error_code error;
    // The error code overload turns a folder that vanished or cannot be read into no result
    // instead of an exception.
    const auto resolved = std::filesystem::canonical(*folder, error);
    if (error) return std::nullopt;
    return resolved.string();
}

bool isSameFolder(const std::string& a, const std::string& b) {
    // Text is compared first because equivalent needs paths that exist: a destination not yet
    // created still matches itself. The second test catches links to one folder under two names,
    // and its failure counts as different.
    if (normalised(a) == normalised(b)) return true;
    std::error_code error;
    return std::filesystem::equivalent(a, b, error) && !error;
}

bool shouldOfferMove(const std::optional<std::string>& bundleFolder, const std::vector<std::string>& arguments,
                     bool suppressed, const std::string& destination) {
    if (!bundleFolder) return false;
    if (std::find(arguments.begin(), arguments.end(), kMovedArgument) != arguments.end()) return false;
    if (isSameFolder(*bundleFolder, destination)) return false;
    return !suppressed;
}

AppMover::AppMover(AppMoverEnvironment environment) : env_(std::move(environment)) {}

AppMover::~AppMover() = default;

void AppMover::promptMoveToApplicationsIfNeeded(const std::optional<std::string>& bundleFolder,
                                                const std::vector<std::string>& arguments) {
    if (!shouldOfferMove(bundleFolder, arguments, env_.store.settings.suppressMoveToApplicationsPrompt,
                         env_.destination)) {
        return;
    }
    // The mover may be destroyed during the delay. A weak pointer does not keep alive_ going, so
    // lock then fails and this is never used.
    const std::weak_ptr<bool> alive = alive_;
    env_.main.asyncAfter(kOfferDelay, [this, alive, folder = *bundleFolder] {
        if (alive.lock()) offer(folder);
    });
}

void AppMover::offer(const std::string& bundleFolder) {
    const auto answer = env_.alerts.runModalWithCheckBox(offerAlert());
    // Stored whichever button was pressed, so ticking the box while accepting also silences later
    // offers.
    if (answer.checkBoxOn) env_.store.updateSettings([](AppSettings& s) { s.suppressMoveToApplicationsPrompt = true; });
    // Button 0 is the first entry of offerAlert's buttons; reordering them there would change what
    // this starts.
    if (answer.button == 0) performMove(bundleFolder);
}

void AppMover::performMove(const std::string& source) {
    // Checked again because performMove is public and can be called without shouldOfferMove;
    // moving a folder onto itself must not reach the installer.
    if (isSameFolder(source, env_.destination)) return;
    const std::weak_ptr<bool> alive = alive_;
    // The queues outlive the mover; the installer outlives the work queue.
    env_.work.async([this, alive, &main = env_.main, &installer = env_.installer, source,
                     destination = env_.destination] {
        // Runs on the work queue, where the mover may already be gone, so it uses only what was
        // captured: copies of both paths and references to the installer and the main queue. The
        // outcome is copied back for the same reason.
        const auto outcome = installer.move(source, destination);
        main.async([this, alive, outcome] {
            if (alive.lock()) finish(outcome);
        });
    });
}

void AppMover::finish(const install::MoveOutcome& outcome) {
    if (!outcome.moved) {
        env_.alerts.runModal(failureAlert(outcome.error));
        return;
    }
    // Built from the destination, since the path this program was started from no longer holds the
    // bundle.
    const std::string program = paths::appending(paths::appending(env_.destination, "bin"), "quorvel");
    // Quitting before the copy runs would leave the user with no Quorvel at all.
    if (!env_.relaunch(program, {kMovedArgument})) {
        if (env_.log) env_.log("the moved copy at " + program + " could not be started; Quorvel keeps running");
        env_.alerts.runModal(notStartedAlert(env_.destination, program));
        return;
    }
    env_.terminate();
}

}  // namespace quorvel::shell
