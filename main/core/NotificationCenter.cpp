#include "main/core/NotificationCenter.h"

#include <algorithm>

namespace quorvel {

NotificationCenter::Token NotificationCenter::observe(std::string_view name, Callback callback) {
    const std::uint64_t token = nextToken_++;
    observers_.push_back({token, std::string(name), std::make_shared<Callback>(std::move(callback))});
    return Token{token};
}

void NotificationCenter::remove(Token token) {
    std::erase_if(observers_, [&](const Observer& o) { return o.token == token.value; });
}

void NotificationCenter::post(std::string_view name, const std::optional<std::string>& object) {
    std::vector<std::uint64_t> due;
    for (const Observer& o : observers_) {
        if (o.name == name) due.push_back(o.token);
    }
    for (std::uint64_t token : due) {
        // Looked up again each time: an earlier callback may have removed this observer (or others).
        auto it = std::find_if(observers_.begin(), observers_.end(),
                               [&](const Observer& o) { return o.token == token; });
        if (it == observers_.end()) continue;
        // Held while it runs, so an observer may remove itself from inside its own callback.
        const std::shared_ptr<Callback> callback = it->callback;
        (*callback)(object);
    }
}

}  // namespace quorvel
