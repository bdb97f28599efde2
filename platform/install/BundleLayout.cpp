/*
 * Decides whether a folder may be moved as a bundle and whether a destination fits it, and words
 * the refusal for the user. moveRefusal() first asks bundleRefusal(), which resolves the links,
 * compares the path with the system and home folders, and then holds the content against the
 * bundle's own file list. An empty string means no objection, so a caller goes on only while the
 * answers are empty. Nothing here changes the disk.
 */
#include "platform/install/BundleLayout.h"

#include <pwd.h>
#include <stdlib.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

namespace quorvel::install {

namespace fs = std::filesystem;

namespace {

// Home folders, root's included, are found in the user database.
constexpr std::array<std::string_view, 25> kSystemFolders = {
    "/",    "/bin",     "/boot",    "/dev",         "/etc",       "/home",     "/lib",       "/lib64", "/media",
    "/mnt", "/opt",     "/proc",    "/run",         "/sbin",      "/srv",      "/sys",       "/tmp",   "/usr",
    "/usr/bin", "/usr/lib", "/usr/libexec", "/usr/local", "/usr/sbin", "/usr/share", "/var",
};

// A file list larger than this is no install's.
constexpr std::streamsize kMaxListBytes = 1 << 20;

const std::string kNothingMoved = ": nothing was moved.";

std::set<std::string> homeFolders() {
    std::set<std::string> homes;
    const auto add = [&homes](const char* home) {
        if (!home || !*home) return;
        std::error_code error;
        // weakly_canonical() accepts a home that does not exist. The folder being judged has its
        // links resolved too, so the two can be compared as strings.
        const fs::path resolved = fs::weakly_canonical(home, error);
        if (!error) homes.insert(resolved.string());
    };
    // HOME may name a folder that the user database does not.
    add(::getenv("HOME"));
    // The user database is walked through one shared cursor.
    static std::mutex cursor;
    const std::lock_guard lock(cursor);
    ::setpwent();
    passwd entry{};
    passwd* found = nullptr;
    std::array<char, 4096> buffer{};
    while (::getpwent_r(&entry, buffer.data(), buffer.size(), &found) == 0 && found) add(found->pw_dir);
    ::endpwent();
    return homes;
}

/// Every path the list names and every folder on the way to one.
std::set<std::string> listedPaths(const fs::path& list) {
    std::ifstream in(list, std::ios::binary);
    std::string text(static_cast<std::size_t>(kMaxListBytes), '\0');
    in.read(text.data(), kMaxListBytes);
    // An unreadable list leaves no text and so no allowed paths; one beyond 1 MiB is cut there.
    // Either way the files it fails to name count as unlisted, and the folder that holds them is
    // refused.
    text.resize(static_cast<std::size_t>(in.gcount()));
    std::set<std::string> allowed;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // The prefix grows part by part: "share/quorvel/bundle-files" allows "share",
        // "share/quorvel" and the whole path, since the walk over the folder meets all three.
        std::string prefix;
        std::istringstream parts(line);
        for (std::string part; std::getline(parts, part, '/');) {
            prefix += prefix.empty() ? part : "/" + part;
            allowed.insert(prefix);
        }
    }
    return allowed;
}

/// The first thing in `folder` that the list does not name; empty when there is none.
std::string firstUnlisted(const fs::path& folder, const std::set<std::string>& allowed) {
    std::error_code error;
    // A link to a folder is checked under its own name and not entered.
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        const std::string relative = it->path().lexically_relative(folder).string();
        if (!allowed.contains(relative)) return relative;
    }
    // A walk that fails is reported as if it had found something, so the caller refuses a folder
    // that could not be read to the end.
    return error ? error.message() : std::string();
}

}  // namespace

std::span<const std::string_view> systemFolders() { return kSystemFolders; }

std::string bundleRefusal(const std::string& folder) {
    std::error_code error;
    const fs::path resolved = fs::canonical(folder, error);
    if (error || !fs::is_directory(resolved, error)) return folder + " cannot be found" + kNothingMoved;
    const std::string shown = resolved.string();
    // The match is on the whole path: "/opt" is refused here, "/opt/Quorvel" is not.
    for (const auto system : kSystemFolders) {
        if (shown == system) return shown + " is a system folder, not a Quorvel bundle" + kNothingMoved;
    }
    if (homeFolders().contains(shown)) return shown + " is a home folder, not a Quorvel bundle" + kNothingMoved;
    const fs::path list = resolved / kBundleFileList;
    // symlink_status() keeps a link from passing as the list, even one that leads to a regular
    // file.
    if (!fs::is_regular_file(fs::symlink_status(list, error))) {
        return shown + " is not a Quorvel bundle (it has no " + std::string(kBundleFileList) + ")" + kNothingMoved;
    }
    if (const auto extra = firstUnlisted(resolved, listedPaths(list)); !extra.empty()) {
        return shown + " holds files that are not Quorvel's (" + extra + ")" + kNothingMoved;
    }
    return {};
}

std::string moveRefusal(const std::string& source, const std::string& destination) {
    if (auto refusal = bundleRefusal(source); !refusal.empty()) return refusal;
    std::error_code error;
    const fs::path from = fs::canonical(source, error);
    // The destination need not exist yet; the part of it that does has its links resolved.
    const fs::path to = fs::weakly_canonical(destination, error);
    if (error || to.filename() != kBundleFolderName) {
        return destination + " is not a folder named " + std::string(kBundleFolderName) + kNothingMoved;
    }
    const auto inside = [](const fs::path& inner, const fs::path& outer) {
        // The closing slash makes whole names count: "/opt/Quorvel2/" does not start with
        // "/opt/Quorvel/". A folder does lie inside itself, so a move onto its own place is
        // refused.
        const std::string a = inner.string() + "/", b = outer.string() + "/";
        return a.starts_with(b);
    };
    if (inside(from, to) || inside(to, from)) {
        return from.string() + " and " + to.string() + " lie inside one another" + kNothingMoved;
    }
    return {};
}

}  // namespace quorvel::install
