#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::log {

enum class Level { info, error };

/// Where a program's log lines go. Safe to call from any thread.
class Logger {
public:
    virtual ~Logger() = default;
    virtual void write(Level level, std::string_view message) = 0;
    void info(std::string_view message) { write(Level::info, message); }
    void error(std::string_view message) { write(Level::error, message); }
};

/// Lines for the journal: "<6>category: message" or "<3>category: message" on stderr, each
/// written whole in one call so lines from several threads never mix.
class StderrLogger final : public Logger {
public:
    explicit StderrLogger(std::string category, int fd = 2) : category_(std::move(category)), fd_(fd) {}
    void write(Level level, std::string_view message) override;

private:
    std::string category_;
    int fd_;
};

/// Keeps every line, for tests.
class CapturingLogger final : public Logger {
public:
    struct Line {
        Level level;
        std::string message;
        friend bool operator==(const Line&, const Line&) = default;
    };
    void write(Level level, std::string_view message) override;
    std::vector<Line> lines() const;
    /// The messages alone, in order.
    std::vector<std::string> messages() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

}  // namespace quorvel::log
