/*
 * Moves a bundle folder to its installed place, either with this process's own rights or through a
 * shell script that pkexec runs as root; the effective user decides which. Both routes take the
 * same steps: judge the two paths, copy into a staging folder beside the destination, set the
 * copy's owner and modes, put an earlier installation aside, rename the copy into place and remove
 * the source. The order matters, because nothing under the destination's name is touched until the
 * copy is complete. The staging folder is cleared on the way out, by a destructor here and by an
 * exit trap in the script.
 */
#include "platform/install/BundleInstaller.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/install/BundleLayout.h"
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
        // The error-code form is used because a destructor must not throw; a leftover folder does
        // not change how the move ended.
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
        // lchown() changes a link itself and not what it points to, so nothing outside the copy
        // gets a new owner. Without root's rights the step is skipped, as it could not succeed.
        if (asRoot && ::lchown(p.c_str(), 0, 0) != 0) return std::error_code(errno, std::generic_category());
        std::error_code e;
        // permissions() follows links, so calling it on one would change the mode of a file that
        // may lie outside the copy.
        if (!fs::is_symlink(fs::symlink_status(p, e))) {
            fs::permissions(p, fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove, e);
        }
        return e;
    };
    if ((error = fix(root))) return error;
    // The iterator starts below the root, hence the separate call above, and does not descend into
    // linked folders. A failed step ends the loop, and its error is returned after it.
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (auto e = fix(it->path())) return e;
    }
    return error;
}

// Finds the last line that has text, without its trailing blanks; empty when there is none. For
// "a\nb\n\n" the text ends at index 2 and the break before it is at 1, so the one character from 2
// on, "b", is returned.
std::string lastLine(const std::string& text) {
    const auto end = text.find_last_not_of("\n\r\t ");
    if (end == std::string::npos) return "";
    const auto newline = text.rfind('\n', end);
    const auto start = newline == std::string::npos ? 0 : newline + 1;
    return text.substr(start, end + 1 - start);
}

}  // namespace

MoveOutcome moveBundleDirectly(const std::string& source, const std::string& destination) {
    if (auto refusal = moveRefusal(source, destination); !refusal.empty()) return {false, std::move(refusal)};
    // What was judged is what is moved: both folders with their links resolved.
    std::error_code error;
    const fs::path from = fs::canonical(source, error);
    if (error) return failure(source, error);
    const fs::path target = fs::weakly_canonical(destination, error);
    if (error) return failure(destination, error);
    const fs::path parent = target.parent_path();
    fs::create_directories(parent, error);
    if (error) return failure(parent, error);
    // A rename works only within one filesystem, so the staging folder is made in the
    // destination's parent. mkdtemp() writes the final name over the X's, which is why the pattern
    // is a mutable string.
    std::string pattern = (parent / ".quorvel-move-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return failure(parent, std::error_code(errno, std::generic_category()));
    const Stage stage(pattern);
    const fs::path fresh = stage.path() / "new";
    const fs::path previous = stage.path() / "old";

    fs::copy(from, fresh, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (error) return failure(from, error);
    if ((error = protect(fresh))) return failure(fresh, error);
    // symlink_status() also sees a link that leads nowhere, which would still occupy the name.
    const bool replacing = fs::exists(fs::symlink_status(target, error));
    if (replacing) {
        // A folder cannot be renamed over one that has content, so the earlier installation steps
        // aside first. Between the two renames the destination's name is briefly absent.
        fs::rename(target, previous, error);
        if (error) return failure(target, error);
    }
    fs::rename(fresh, target, error);
    if (error) {
        std::error_code ignored;
        // The earlier installation has to go back before this function returns, since the staging
        // folder is deleted then. The outcome reports why the new copy could not be placed.
        if (replacing) fs::rename(previous, target, ignored);
        return failure(target, error);
    }
    fs::remove_all(from, error);
    return {true, ""};
}

const std::string& privilegedMoveScript() {
    // The same rules as moveRefusal(), checked again by the step that runs as root, before it
    // copies or removes anything. Errors go to standard output, which the caller reads: they are
    // what the user is shown.
    static const std::string script = [] {
        // Joined with "|", the folders form one shell case pattern, "/|/bin|/boot" and so on,
        // which matches a whole path and not what lies below it.
        std::string systemFolders;
        for (const auto folder : install::systemFolders()) {
            if (!systemFolders.empty()) systemFolders += '|';
            systemFolders += folder;
        }
        // The raw string keeps the shell's quotes and dollar signs as written; the names between @
        // signs are filled in below. "set -e" ends the script at a failing step, so the last rm
        // needs "|| true": by then the move has succeeded. A refusal prints its reason and exits
        // with 3. "mv -T" takes the destination as the name itself, so the copy cannot end up
        // inside an existing folder of that name.
        std::string text = R"script(set -eu
exec 2>&1
refuse() { printf '%s\n' "$1: nothing was moved."; exit 3; }
source=$(realpath -e -- "$1" 2>/dev/null) || refuse "$1 cannot be found"
[ -d "$source" ] || refuse "$1 cannot be found"
case $source in
  @SYSTEM_FOLDERS@) refuse "$source is a system folder, not a Quorvel bundle" ;;
esac
if getent passwd | cut -d: -f6 | grep -v '^$' | xargs -r -d '\n' realpath -m -- 2>/dev/null | grep -Fxq -- "$source"
then
  refuse "$source is a home folder, not a Quorvel bundle"
fi
list=$source/@FILE_LIST@
if [ ! -f "$list" ] || [ -L "$list" ]; then
  refuse "$source is not a Quorvel bundle (it has no @FILE_LIST@)"
fi
# The list's paths and the folders on their way, then "//" (never a path find prints), then what
# the folder holds: the first thing not listed is printed.
extra=$({ cat -- "$list"; printf '\n//\n'; find "$source" -mindepth 1 -printf '%P\n'; } | awk '
  !seen && $0 == "//" { seen = 1; next }
  !seen { n = split($0, part, "/"); p = ""; for (i = 1; i <= n; i++) { p = (i == 1) ? part[i] : (p "/" part[i]); ok[p] = 1 }; next }
  !($0 in ok) { print; exit }')
[ -z "$extra" ] || refuse "$source holds files that are not Quorvel's ($extra)"
destination=$(realpath -m -- "$2")
[ "$(basename -- "$destination")" = @FOLDER_NAME@ ] || refuse "$2 is not a folder named @FOLDER_NAME@"
case $destination/ in "$source"/*) refuse "$source and $destination lie inside one another" ;; esac
case $source/ in "$destination"/*) refuse "$source and $destination lie inside one another" ;; esac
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
)script";
        const auto replace = [&text](std::string_view key, const std::string& value) {
            // The search resumes behind the inserted value, so a key that appears twice is filled
            // in both times and a value is not scanned again.
            for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
                text.replace(at, key.size(), value);
            }
        };
        replace("@SYSTEM_FOLDERS@", systemFolders);
        replace("@FILE_LIST@", std::string(kBundleFileList));
        replace("@FOLDER_NAME@", std::string(kBundleFolderName));
        return text;
    }();
    return script;
}

MoveOutcome moveBundleWithPkexec(const std::string& pkexec, const std::string& source,
                                 const std::string& destination, dispatch::Seconds timeout) {
    // "sh -c" takes the first argument after the script as $0, so "quorvel-move" fills that place
    // and the two paths arrive as $1 and $2.
    const auto result = process::runChildProcess(
        pkexec, {"/bin/sh", "-c", privilegedMoveScript(), "quorvel-move", source, destination},
        {.watchdog = timeout, .maxOutputBytes = 64 * 1024});
    if (!result.launched) return {false, "The program that asks for administrator rights (" + pkexec + ") is missing."};
    if (result.succeeded()) return {true, ""};
    // Output is looked at before the timeout and the statuses because it says more: a refusal that
    // exits with 3 shows its sentence and not the number.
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
