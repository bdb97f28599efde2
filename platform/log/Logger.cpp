#include "platform/log/Logger.h"

#include <unistd.h>

#include <cerrno>

namespace quorvel::log {

void StderrLogger::write(Level level, std::string_view message) {
    std::string line = level == Level::error ? "<3>" : "<6>";
    line += category_;
    line += ": ";
    // A line break inside a message would start a new journal entry at the default priority.
    for (char c : message) line.push_back(c == '\n' || c == '\r' ? ' ' : c);
    line.push_back('\n');
    std::string_view rest = line;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd_, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // nowhere left to report a failing log
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

void CapturingLogger::write(Level level, std::string_view message) {
    std::lock_guard lock(mutex_);
    lines_.push_back(Line{level, std::string(message)});
}

std::vector<CapturingLogger::Line> CapturingLogger::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<std::string> CapturingLogger::messages() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& line : lines_) out.push_back(line.message);
    return out;
}

void CapturingLogger::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

}  // namespace quorvel::log
