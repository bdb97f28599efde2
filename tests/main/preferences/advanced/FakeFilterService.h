#pragma once

#include <string>
#include <utility>
#include <vector>

#include "main/preferences/advanced/FilterServiceControl.h"

namespace quorvel::test {

/// The filter service's controller as the pane sees it: a status a test sets, and requests kept
/// until the test completes them.
class FakeFilterService final : public preferences::FilterServiceControl {
public:
    void checkInstalledHelper() override { ++checks; }
    engines::FirewallEnforcementStatus status() const override { return current; }
    void requestAuthorization(Completion completion) override {
        requests.emplace_back("authorize", std::move(completion));
    }
    void uninstallHelper(Completion completion) override { requests.emplace_back("uninstall", std::move(completion)); }

    engines::FirewallEnforcementStatus current = engines::FirewallEnforcementStatus::monitoringOnly();
    int checks = 0;
    std::vector<std::pair<std::string, Completion>> requests;
};

}  // namespace quorvel::test
