#pragma once

#include <QUrl>
#include <deque>
#include <gtest/gtest.h>

#include "tests/main/engines/FirewallFakes.h"
#include "main/shell/update/FeedFetcher.h"
#include "main/shell/update/Links.h"
#include "main/shell/update/UpdateDefaults.h"

// Stand-ins for the network, the defaults, the alerts and the desktop that record what the
// update checker asks of them.
namespace quorvel::shell {

class ScriptedFetcher final : public FeedFetcher {
public:
    void fetch(const std::string& address, Done done) override {
        addresses.push_back(address);
        pending.push_back(std::move(done));
    }
    /// Answers the oldest outstanding request.
    void answer(FeedResponse response) {
        ASSERT_FALSE(pending.empty());
        auto done = std::move(pending.front());
        pending.pop_front();
        done(std::move(response));
    }
    std::vector<std::string> addresses;
    std::deque<Done> pending;
};

class MemoryDefaults final : public UpdateDefaults {
public:
    std::optional<Date> lastCheckDate() const override { return lastCheck; }
    void setLastCheckDate(Date date) override { lastCheck = date; }
    std::optional<std::string> skippedVersion() const override { return skipped; }
    void setSkippedVersion(const std::string& tag) override { skipped = tag; }
    std::optional<Date> lastCheck;
    std::optional<std::string> skipped;
};

/// Records the alerts and answers each with `answer`.
using ScriptedAlerts = test::RecordingAlerts;

class RecordingOpener final : public UrlOpener {
public:
    void open(const QUrl& url) override { opened.push_back(url.toString().toStdString()); }
    std::vector<std::string> opened;
};

}  // namespace quorvel::shell
