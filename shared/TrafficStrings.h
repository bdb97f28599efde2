#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvel {

/// The process names and executable paths of `trafficCounters` replies, each sent once. The daemon
/// numbers a string the first time it sends it (one table per user it answers); the caller says
/// how much of the table it holds, and a reply carries only the entries after that. A table that
/// grows too large is started afresh under a new identifier, and so is the caller's copy.
class TrafficStringTable {
public:
    /// Past this many entries the daemon starts a new table.
    static constexpr std::size_t kMaxEntries = 1u << 16;

    /// `id` 0: no table yet (the caller's state before its first reply).
    explicit TrafficStringTable(std::uint64_t id = 0) : id_(id) {}

    std::uint64_t id() const { return id_; }
    std::size_t size() const { return strings_.size(); }
    /// The entry `index`; `index` must be below `size()`.
    const std::string& at(std::uint32_t index) const { return strings_[index]; }

    // ---- The daemon's side ----
    /// The number of `text`, added when new.
    std::uint32_t intern(std::string_view text);
    /// The entries from `first` on (none past the end).
    std::vector<std::string> since(std::uint64_t first) const;
    /// Empties the table under the identifier `id`.
    void restart(std::uint64_t id);

    // ---- The caller's side ----
    /// Takes in the entries `strings` of table `id` from position `first` on. A new table
    /// replaces the one held. False, and nothing taken, when they do not follow on from what is
    /// held (a reply that was lost in between).
    bool take(std::uint64_t id, std::uint64_t first, std::vector<std::string> strings);

private:
    std::uint64_t id_;
    std::vector<std::string> strings_;
    std::unordered_map<std::string, std::uint32_t> numbers_;  // the daemon's side only
};

}  // namespace quorvel
