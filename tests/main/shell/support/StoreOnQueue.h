#pragma once

#include "main/core/QuorvelStore.h"
#include "platform/files/FileSystem.h"
#include "platform/files/FileWriter.h"
#include "tests/support/TempFolder.h"

namespace quorvel::test {

/// A filter service whose state a test sets: by default active and stopping what is blocked.
struct SettableFilter final : StoreFirewall {
    bool isAuthorizedForPF() const override { return authorized; }
    bool isEnforcing() const override { return enforcing; }
    void promptAndInstallHelperIfNeeded() override {}
    /// Left false, so a first switch-on behaves as before the service was set up.
    bool authorized = false;
    bool enforcing = true;
};

/// A store with an empty state folder of its own, on the queues a test chooses, and a filter that
/// enforces until the test says otherwise (`filter.enforcing`).
struct StoreOnQueue {
    StoreOnQueue(dispatch::Queue& main, dispatch::Queue& save)
        : store(StoreEnvironment{
              .main = main,
              .saveQueue = save,
              .calendar = calendar,
              .notificationCenter = center,
              .fileSystem = files::RealFileSystem::shared(),
              .fileWriter = files::RealFileWriter::shared(),
              .stateFolder = folder.path(),
              .resourceFolder = std::nullopt,
              .seedPaths = {},
          }) {
        store.setFirewall(&filter);
    }

    TempFolder folder;
    LocalCalendar calendar{0};
    NotificationCenter center;
    SettableFilter filter;
    QuorvelStore store;
};

}  // namespace quorvel::test
