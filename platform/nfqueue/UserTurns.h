#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <unordered_map>
#include <vector>

namespace quorvel::nfqueue {

/// Packets that wait for the driver, served one user at a time in turn: each user's in the order
/// they came, so a flood of one user's packets holds up another user's next packet by one of the
/// flood's at most. Not thread-safe: the driver's thread alone uses it.
class UserTurns {
public:
    void add(std::uint32_t user, std::vector<char> packet);
    /// Hands at most `most` packets to `serve`, the users in turn; returns how many it handed.
    std::size_t serve(std::size_t most, const std::function<void(const std::vector<char>&)>& serve);
    bool empty() const { return users_.empty(); }
    std::size_t size() const { return size_; }
    void clear();

private:
    std::unordered_map<std::uint32_t, std::deque<std::vector<char>>> waiting_;
    std::deque<std::uint32_t> users_;  // whose turn is next, first
    std::size_t size_ = 0;
};

}  // namespace quorvel::nfqueue
