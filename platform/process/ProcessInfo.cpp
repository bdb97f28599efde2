/*
 * Reads single facts about a process from its folder under the /proc root, opening the files anew
 * on each call and caching nothing. Name and start time come from small text files, the latter
 * through a parser that works on text alone; the executable path is left to `runningExecutable`. A
 * failure at any step becomes an empty optional.
 */
#include "platform/process/ProcessInfo.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "platform/process/RunningExecutable.h"
#include "shared/ExecutableIdentity.h"

namespace quorvel::process {

namespace {

std::optional<std::string> readSmallFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    std::string content;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // A read can fail after a good open, for example when the process ends in between; partial
        // content is then discarded.
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        // The size is tested before appending, so up to 65536 + 4096 bytes can be kept; anything
        // beyond is dropped without an error.
        if (n == 0 || content.size() > 65536) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

}  // namespace

std::optional<ProcessStat> parseProcStat(std::string_view text) {
    // The name may itself hold ")" and spaces, so it ends at the last ")".
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    ProcessStat stat;
    // For "7 (a) b) S 1 ..." this gives "a) b", and the fields are counted from " S 1 ...".
    stat.comm = std::string(text.substr(open + 1, close - open - 1));
    // After the name come fields 3, 4, ...; the start time is field 22.
    std::string_view rest = text.substr(close + 1);
    for (int field = 3; field <= 22; ++field) {
        const auto begin = rest.find_first_not_of(' ');
        if (begin == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(begin);
        // Without a further space `find` gives npos, and the minimum makes the token run to the
        // end of the text.
        const auto end = std::min(rest.find(' '), rest.size());
        if (field == 22) {
            std::string_view value = rest.substr(0, end);
            if (value.ends_with('\n')) value.remove_suffix(1);
            const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), stat.startTime);
            // The whole token must be a number that fits 64 bits: "12x" or an overflowing value
            // gives none.
            if (ec != std::errc{} || ptr != value.data() + value.size()) return std::nullopt;
            return stat;
        }
        rest.remove_prefix(end);
    }
    return std::nullopt;
}

// The `verified` flag is dropped here, so the path may be one that was not matched to the running
// file.
std::optional<std::string> ProcessInfo::executablePath(std::int32_t pid) const {
    auto running = runningExecutable(root_, pid);
    if (!running) return std::nullopt;
    return std::move(running->path);
}

std::optional<std::string> ProcessInfo::processName(std::int32_t pid) const {
    const auto comm = readSmallFile(root_ + "/" + std::to_string(pid) + "/comm");
    if (!comm) return std::nullopt;
    return identity::processName(*comm);
}

std::optional<ProcessStat> ProcessInfo::stat(std::int32_t pid) const {
    const auto text = readSmallFile(root_ + "/" + std::to_string(pid) + "/stat");
    if (!text) return std::nullopt;
    return parseProcStat(*text);
}

std::int32_t currentProcessId() { return static_cast<std::int32_t>(::getpid()); }

}  // namespace quorvel::process
