#pragma once

#include "main/core/QuorvelStore.h"
#include "main/engines/StoreTrafficAccess.h"
#include "platform/calendar/LocalCalendar.h"
#include "tests/support/TempFolder.h"
#include "tests/support/VirtualTime.h"

namespace quorvel::engines::test {

/// A real store that counts traffic (filtering on), on `main` and a save queue of `time`, with its
/// state file in a folder of its own; and the sampler's access to it.
struct CountingStore {
    CountingStore(quorvel::test::VirtualTime& time, dispatch::Queue& main)
        : store(StoreEnvironment{.main = main,
                                 .saveQueue = time.makeQueue(),
                                 .calendar = calendar,
                                 .notificationCenter = center,
                                 .fileSystem = files::RealFileSystem::shared(),
                                 .fileWriter = files::RealFileWriter::shared(),
                                 .stateFolder = folder / "Quorvel",
                                 .resourceFolder = std::nullopt,
                                 .seedPaths = {}}) {
        store.isFilteringEnabled = true;
    }

    quorvel::test::TempFolder folder;
    const LocalCalendar calendar{0};
    NotificationCenter center;
    QuorvelStore store;
    StoreTrafficAccess access{store};
};

}  // namespace quorvel::engines::test
