#pragma once

#include <functional>
#include <string>

#include "main/shell/update/UpdateDecision.h"

namespace quorvel::shell {

/// Fetches the update feed. Main queue only; `done` runs once, later, on the main queue (never
/// from inside `fetch`), and never once the fetcher is gone.
class FeedFetcher {
public:
    using Done = std::function<void(FeedResponse)>;
    virtual ~FeedFetcher() = default;
    virtual void fetch(const std::string& address, Done done) = 0;
};

}  // namespace quorvel::shell
