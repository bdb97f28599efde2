/*
 * Checks how process details are read from /proc: stat text parsed from fixed samples, this
 * process read live, and a made-up proc folder for states that are awkward to produce for real.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/process/ProcessInfo.h"
#include "tests/support/TempFolder.h"

namespace quorvel::process {
namespace {

TEST(ProcessStat, ReadsNameAndStartTimeWhateverTheNameHolds) {
    const struct {
        const char* text;
        const char* comm;
        std::uint64_t startTime;
    } cases[] = {
        {"42 (bash) S 1 42 42 0 -1 4194560 1 2 3 4 5 6 7 8 20 0 1 0 987654 1000 200\n", "bash", 987654},
        {"42 (a) b) (c) S 1 42 42 0 -1 4194560 1 2 3 4 5 6 7 8 20 0 1 0 55 1000 200\n", "a) b) (c", 55},
        {"42 (x,y.7\n) R 1 42 42 0 -1 4194560 1 2 3 4 5 6 7 8 20 0 1 0 9\n", "x,y.7\n", 9},
    };
    // The name runs to the last closing parenthesis and the start time is field 22 of the line, so
    // the second case gives "a) b) (c" and 55 despite the parentheses inside the name.
    for (const auto& c : cases) {
        const auto stat = parseProcStat(c.text);
        ASSERT_TRUE(stat) << c.text;
        EXPECT_EQ(stat->comm, c.comm);
        EXPECT_EQ(stat->startTime, c.startTime);
    }
    // In turn: empty text, no parentheses, too few fields, and a start time that is not a number.
    for (const char* bad : {"", "42 bash S 1", "42 (bash) S 1 42 42 0 -1", "42 (bash) S 1 42 42 0 -1 4194560 1 2 3 4 5 6 7 8 20 0 1 0 x9 1"})
        EXPECT_FALSE(parseProcStat(bad)) << bad;
}

TEST(ProcessInfo, ReadsThisProcess) {
    const ProcessInfo info;
    const auto self = currentProcessId();
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    EXPECT_EQ(info.executablePath(self), std::string(exe, static_cast<std::size_t>(n)));
    ASSERT_TRUE(info.processName(self));
    EXPECT_FALSE(info.processName(self)->empty());
    ASSERT_TRUE(info.stat(self));
    EXPECT_GT(info.stat(self)->startTime, 0u);
}

TEST(ProcessInfo, ReplacedExecutableKeepsItsPathAndNamesAreMadeValid) {
    const test::TempFolder folder;
    const auto root = std::filesystem::path(folder.path()) / "fakeproc";
    std::filesystem::create_directories(root / "7");
    // Linux adds this suffix to the link once the running file has been unlinked; the path must
    // come back without it.
    std::filesystem::create_symlink("/usr/bin/thing (deleted)", root / "7" / "exe");
    // The byte FF is never valid in UTF-8, so it must come back as U+FFFD, the bytes EF BF BD, and
    // the trailing newline must be gone.
    std::ofstream(root / "7" / "comm") << "na\xffme\n";
    const ProcessInfo info(root.string());
    EXPECT_EQ(info.executablePath(7), "/usr/bin/thing");
    EXPECT_EQ(info.processName(7), "na\xEF\xBF\xBDme");
    EXPECT_FALSE(info.executablePath(8));
    EXPECT_FALSE(info.stat(8));
}

}  // namespace
}  // namespace quorvel::process
