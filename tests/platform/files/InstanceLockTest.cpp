/*
 * Checks that a lock file admits one holder, is private to its owner, and is refused where the
 * path is a link or its folder is missing.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files/InstanceLock.h"
#include "tests/support/TempFolder.h"

namespace quorvel::files {
namespace {

TEST(InstanceLockTest, OneHolderAtATime) {
    test::TempFolder folder;
    const auto path = folder / "app.lock";
    {
        auto first = InstanceLock::take(path);
        ASSERT_TRUE(first.has_value());
        // Both attempts come from one process, so a lock that is owned per process, as POSIX
        // record locks are, would not be enough.
        EXPECT_FALSE(InstanceLock::take(path).has_value());
        EXPECT_EQ(std::filesystem::status(path).permissions(),
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    EXPECT_TRUE(InstanceLock::take(path).has_value());
}

TEST(InstanceLockTest, RefusesALinkAndAMissingFolder) {
    test::TempFolder folder;
    std::filesystem::create_symlink(folder / "elsewhere", folder / "app.lock");
    EXPECT_FALSE(InstanceLock::take(folder / "app.lock").has_value());
    // The link dangles; following it while creating the lock file would have made its target.
    EXPECT_FALSE(std::filesystem::exists(folder / "elsewhere"));
    EXPECT_FALSE(InstanceLock::take(folder / "missing/app.lock").has_value());
}

}  // namespace
}  // namespace quorvel::files
