/*
 * Keeps a queue of packets for each user and a line of users, in which a user stands exactly once
 * while it has packets waiting.
 */
#include "platform/nfqueue/UserTurns.h"

namespace quorvel::nfqueue {

void UserTurns::add(std::uint32_t user, std::vector<char> packet) {
    auto& waiting = waiting_[user];
    if (waiting.empty()) users_.push_back(user);
    waiting.push_back(std::move(packet));
    ++size_;
}

std::size_t UserTurns::serve(std::size_t most, const std::function<void(const std::vector<char>&)>& serve) {
    std::size_t served = 0;
    // With a1, a2, a3 and b1 waiting and `most` 3, the order is a1, b1, a2.
    while (served < most && !users_.empty()) {
        const std::uint32_t user = users_.front();
        users_.pop_front();
        auto found = waiting_.find(user);
        const std::vector<char> packet = std::move(found->second.front());
        found->second.pop_front();
        --size_;
        if (found->second.empty()) {
            waiting_.erase(found);
        } else {
            users_.push_back(user);
        }
        ++served;
        // Called after the books are updated, so the callback may add packets or clear.
        serve(packet);
    }
    return served;
}

void UserTurns::clear() {
    waiting_.clear();
    users_.clear();
    size_ = 0;
}

}  // namespace quorvel::nfqueue
