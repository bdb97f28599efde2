#include "platform/install/BundleInstaller.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/process/ChildProcess.h"

namespace quorvel::install {

namespace fs = std::filesystem;

namespace {

// pkexec's own statuses: the password prompt was dismissed, or the rights were refused or could
// not be asked for (no authentication agent).
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorised = 127;

MoveOutcome failure(const fs::path& path, const std::error_code& error) {
    return {false, path.string() + ": " + error.message()};
}

// Removes the staging folder and whatever is left in it (the replaced installation, or a copy
// that never took its place).
class Stage {
public:
    explicit Stage(fs::path path) : path_(std::move(path)) {}
    ~Stage() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Root's, and writable by nobody else; links are left alone (their modes mean nothing).
std::error_code protect(const fs::path& root) {
    std::error_code error;
    const bool asRoot = ::geteuid() == 0;
    auto fix = [&](const fs::path& p) {
        if (asRoot && ::lchown(p.c_str(), 0, 0) != 0) return std::error_code(errno, std::generic_category());
        std::error_code e;
        if (!fs::is_symlink(fs::symlink_status(p, e))) {
            fs::permissions(p, fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove, e);
        }
        return e;
    };
    if ((error = fix(root))) return error;
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (auto e = fix(it->path())) return e;
    }
    return error;
}

std::string lastLine(const std::string& text) {
    const auto end = text.find_last_not_of("\n\r\t ");
    if (end == std::string::npos) return "";
    const auto newline = text.rfind('\n', end);
    const auto start = newline == std::string::npos ? 0 : newline + 1;
    return text.substr(start, end + 1 - start);
}

}  // namespace

MoveOutcome moveBundleDirectly(const std::string& source, const std::string& destination) {
    const fs::path target = fs::path(destination).lexically_normal();
    const fs::path parent = target.parent_path();
    std::error_code error;
    fs::create_directories(parent, error);
    if (error) return failure(parent, error);
    std::string pattern = (parent / ".quorvel-move-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return failure(parent, std::error_code(errno, std::generic_category()));
    const Stage stage(pattern);
    const fs::path fresh = stage.path() / "new";
    const fs::path previous = stage.path() / "old";

    fs::copy(source, fresh, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (error) return failure(source, error);
    if ((error = protect(fresh))) return failure(fresh, error);
    const bool replacing = fs::exists(fs::symlink_status(target, error));
    if (replacing) {
        fs::rename(target, previous, error);
        if (error) return failure(target, error);
    }
    fs::rename(fresh, target, error);
    if (error) {
        std::error_code ignored;
        if (replacing) fs::rename(previous, target, ignored);
        return failure(target, error);
    }
    fs::remove_all(source, error);
    return {true, ""};
}

const char* privilegedMoveScript() {
    // Errors go to standard output, which the caller reads: they are what the user is shown.
    return R"(set -eu
exec 2>&1
source=$1
destination=$2
parent=$(dirname -- "$destination")
mkdir -p -- "$parent"
stage=$(mktemp -d -- "$parent/.quorvel-move-XXXXXX")
trap 'rm -rf -- "$stage"' EXIT
cp -R -P -- "$source" "$stage/new"
chown -R -h 0:0 -- "$stage/new"
chmod -R go-w -- "$stage/new"
if [ -e "$destination" ] || [ -L "$destination" ]; then
  mv -T -- "$destination" "$stage/old"
fi
if ! mv -T -- "$stage/new" "$destination"; then
  if [ -e "$stage/old" ]; then mv -T -- "$stage/old" "$destination"; fi
  exit 1
fi
rm -rf -- "$source" || true
)";
}

MoveOutcome moveBundleWithPkexec(const std::string& pkexec, const std::string& source,
                                 const std::string& destination, dispatch::Seconds timeout) {
    const auto result = process::runChildProcess(
        pkexec, {"/bin/sh", "-c", privilegedMoveScript(), "quorvel-move", source, destination},
        {.watchdog = timeout, .maxOutputBytes = 64 * 1024});
    if (!result.launched) return {false, "The program that asks for administrator rights (" + pkexec + ") is missing."};
    if (result.succeeded()) return {true, ""};
    if (const auto said = lastLine(result.output); !said.empty()) return {false, said};
    if (result.timedOut) return {false, "The password prompt was not answered in time."};
    if (result.exitStatus == kPkexecDismissed || result.exitStatus == kPkexecNotAuthorised) {
        return {false, "Administrator rights were not granted."};
    }
    return {false, "The move ended with status " + std::to_string(result.exitStatus) + "."};
}

MoveOutcome SystemBundleInstaller::move(const std::string& source, const std::string& destination) {
    if (::geteuid() == 0) return moveBundleDirectly(source, destination);
    return moveBundleWithPkexec(options_.pkexec, source, destination, options_.authorisationTimeout);
}

}  // namespace quorvel::install
