#pragma once

#include "main/core/QuorvelStore.h"
#include "platform/files/FileSystem.h"
#include "platform/files/FileWriter.h"
#include "tests/support/TempFolder.h"

namespace quorvel::test {

/// A store with an empty state folder of its own, on the queues a test chooses.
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
          }) {}

    TempFolder folder;
    LocalCalendar calendar{0};
    NotificationCenter center;
    QuorvelStore store;
};

}  // namespace quorvel::test
