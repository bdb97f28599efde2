/*
 * Pins the exported CSV and JSON down to the byte, along with the suggested file names, the
 * timestamps and the way a file is saved. Counters go into the fixture's store, the export renders
 * them, and the text is compared whole, so order, quoting and line ends all count. The saving
 * tests use the real file system, and the failure case drops root's rights in a child process so
 * that folder permissions apply.
 */
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

#include "main/shell/analytics/UsageExport.h"
#include "tests/main/core/CommaLocale.h"
#include "tests/main/shell/analytics/AnalyticsFixture.h"
#include "tests/support/TempFolder.h"

namespace quorvel::shell {
namespace {

namespace fs = std::filesystem;

// The column names stand unquoted, unlike the name and ID in the rows below them.
constexpr const char* kHeader = "App Name,ID,Allowed,Session Bytes,Today Bytes,Month Bytes,Loopback Month Bytes";

// Tests fill this by position, so the order of the fields matters: identifier first, then name,
// although the CSV prints the name first.
struct App {
    std::string id, name;
    test::Counters counters;
    bool hidden = false;
    bool allowed = false;
};

class UsageExportTest : public test::AnalyticsFixture {
protected:
    // Permission is set through the store after the entry exists; an application not marked
    // allowed keeps the store's default, which the expected texts show as false.
    void add(const std::vector<App>& apps) {
        for (const auto& app : apps) {
            addApp(app.id, app.name, app.counters, app.hidden);
            if (app.allowed) store.setAppAllowed(app.id, true);
        }
    }
    // Numbers in both documents must not follow the desktop's locale.
    test::CommaLocale commaLocale;
};

TEST_F(UsageExportTest, CsvQuotesEveryNameAndListsEveryApplicationByMonthBytes) {
    // Each row begins with its line feed, so neither the header nor the last row is followed by
    // one. The agent and zsh tie at 5000 bytes and come out by identifier, though zsh was added
    // first. A leading =, +, -, @, tab or carriage return gets an apostrophe in front, inside the
    // quotes; the equals sign in a=b is not leading and stays as it is.
    const struct {
        const char* what;
        std::vector<App> apps;
        std::string expected;
    } cases[] = {
        {"empty store: the header alone, no line feed", {}, kHeader},
        {"plain names, hidden included, ties in identifier order",
         {{"/usr/bin/curl", "curl", {1500, 1200, 900000, 42}, false, true},
          {"/usr/bin/zsh", "zsh", {1, 2, 5000, 0}},
          {"/opt/hidden/agent", "agent", {0, 0, 5000, 7}, true},
          {"quorvel.group.Idle", "Idle", {}}},
         std::string(kHeader) +
             "\n\"curl\",\"/usr/bin/curl\",true,1500,1200,900000,42"
             "\n\"agent\",\"/opt/hidden/agent\",false,0,0,5000,7"
             "\n\"zsh\",\"/usr/bin/zsh\",false,1,2,5000,0"
             "\n\"Idle\",\"quorvel.group.Idle\",false,0,0,0,0"},
        {"quotes doubled, commas and line breaks kept inside the field",
         {{"/opt/a", "\"Hi\"", {.month = 3}},
          {"/opt/Report, \"Pro\"", "Report, v2", {.month = 2}},
          {"/opt/c", "Two\nLines\r\nApp", {.month = 1}}},
         std::string(kHeader) +
             "\n\"\"\"Hi\"\"\",\"/opt/a\",false,0,0,3,0"
             "\n\"Report, v2\",\"/opt/Report, \"\"Pro\"\"\",false,0,0,2,0"
             "\n\"Two\nLines\r\nApp\",\"/opt/c\",false,0,0,1,0"},
        {"names a spreadsheet would run as formulas stay text",
         {{"/x/1", "=HYPERLINK(\"http://x\")", {.month = 6}},
          {"/x/2", "+1", {.month = 5}},
          {"/x/3", "-2+3", {.month = 4}},
          {"/x/4", "@SUM(A1)", {.month = 3}},
          {"/x/5", "\tTab", {.month = 2}},
          {"/x/6", "\rReturn", {.month = 1}},
          {"/x/7", "a=b", {.month = 0}}},
         std::string(kHeader) +
             "\n\"'=HYPERLINK(\"\"http://x\"\")\",\"/x/1\",false,0,0,6,0"
             "\n\"'+1\",\"/x/2\",false,0,0,5,0"
             "\n\"'-2+3\",\"/x/3\",false,0,0,4,0"
             "\n\"'@SUM(A1)\",\"/x/4\",false,0,0,3,0"
             "\n\"'\tTab\",\"/x/5\",false,0,0,2,0"
             "\n\"'\rReturn\",\"/x/6\",false,0,0,1,0"
             "\n\"a=b\",\"/x/7\",false,0,0,0,0"},
    };
    for (const auto& c : cases) {
        // No identifier appears in two cases, so a permission given in one cannot show up in
        // another.
        store.apps.clear();
        add(c.apps);
        EXPECT_EQ(UsageExport::csv(store), c.expected) << c.what;
    }
}

TEST_F(UsageExportTest, JsonCarriesTheProfileTheHistoryAndEveryApplicationWithSlashesEscaped) {
    // The agent comes first although curl has far more traffic: the JSON goes by identifier, not
    // by month bytes as the CSV does. Loopback bytes are set here but do not appear in the
    // document. 9,000,000,000 does not fit in 32 bits and must be printed in full.
    add({{"/usr/bin/curl", "curl", {1500, 1200, 9000000000, 42}, false, true},
         {"/opt/hidden/agent", "Agent \"X\"", {0, 0, 5000, 7}, true}});
    store.blockedAttemptsTotal = 3;
    // The first day lies more than 14 days back and is still exported, so the history is not cut
    // to the chart's range.
    store.dailyHistory = {{"2025-11-30", 1}, {"2026-03-05", 9001}};
    EXPECT_EQ(UsageExport::json(store, time.now()), R"({
  "activeProfile": "Default",
  "apps": [
    {
      "allowed": false,
      "dayBytes": 0,
      "id": "\/opt\/hidden\/agent",
      "monthBytes": 5000,
      "name": "Agent \"X\"",
      "sessionBytes": 0
    },
    {
      "allowed": true,
      "dayBytes": 1200,
      "id": "\/usr\/bin\/curl",
      "monthBytes": 9000000000,
      "name": "curl",
      "sessionBytes": 1500
    }
  ],
  "blockedAttemptsTotal": 3,
  "dailyHistory": {
    "2025-11-30": 1,
    "2026-03-05": 9001
  },
  "exportedAt": "2026-03-05T09:00:00Z"
})");

    // Empty collections are written as [] and {} on one line, and both keys stay present.
    store.apps.clear();
    store.dailyHistory.clear();
    store.blockedAttemptsTotal = 0;
    EXPECT_EQ(UsageExport::json(store, time.now()), R"({
  "activeProfile": "Default",
  "apps": [],
  "blockedAttemptsTotal": 0,
  "dailyHistory": {},
  "exportedAt": "2026-03-05T09:00:00Z"
})");
}

TEST_F(UsageExportTest, FileNamesAndTimestampsFollowTheLocalDayAndUtc) {
    EXPECT_EQ(UsageExport::defaultFileName(ExportFormat::csv, store), "Quorvel-Usage-2026-03-05.csv");
    EXPECT_EQ(UsageExport::defaultFileName(ExportFormat::json, store), "Quorvel-Usage-2026-03-05.json");
    // 00:30 in Berlin is still the day before in UTC.
    time.setWallTime(state.calendar.date(2026, 3, 1, 0, 30));
    // The file name takes the local day, 1 March, while the timestamp below still says 28
    // February.
    EXPECT_EQ(UsageExport::defaultFileName(ExportFormat::csv, store), "Quorvel-Usage-2026-03-01.csv");
    EXPECT_EQ(UsageExport::iso8601(time.now()), "2026-02-28T23:30:00Z");

    // Fractions of a second are cut off, not rounded: 978307199.5 stays in the year 2000, where
    // rounding would give 2001.
    const struct {
        double unixTime;
        const char* expected;
    } cases[] = {
        {1772352930.0, "2026-03-01T08:15:30Z"},
        {1772352930.9, "2026-03-01T08:15:30Z"},
        {978307200.0, "2001-01-01T00:00:00Z"},
        {978307199.5, "2000-12-31T23:59:59Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(UsageExport::iso8601(Date::fromUnixTime(c.unixTime)), c.expected) << c.unixTime;
}

// The file must exist and be readable, as the result is dereferenced without a check.
std::string contentOf(const std::string& path) { return *files::RealFileSystem::shared().readFile(path, 1 << 20); }

// Shows whether a save left temporary files behind. The iterator promises no order, so a
// comparison with more than one name would need sorting first.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
}

TEST_F(UsageExportTest, SavingReplacesTheChosenFileWhole) {
    addApp("/usr/bin/curl", "curl", {.month = 1});
    test::TempFolder folder;
    // The old file has mode 0600, so the 0644 found afterwards comes from the save and was not
    // carried over.
    const std::string path = folder / "usage.csv";
    files::RealFileWriter::shared().writeAtomically(path, "an older, longer export of something else", 0600);

    EXPECT_EQ(UsageExport::save(ExportFormat::csv, store, time.now(), path, files::RealFileWriter::shared()), "");
    EXPECT_EQ(contentOf(path), UsageExport::csv(store));
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"usage.csv"});
}

/// What `save` answers for a file in a folder the writing user may not change. Root may change
/// any folder, so as root the save runs in a child process that has become user nobody.
std::string saveIntoLockedFolder(const std::function<std::string()>& save, const std::string& folder) {
    ::chmod(folder.c_str(), 0555);
    if (::geteuid() != 0) return save();
    // The child works on a copy of this process's memory, so its error text has to come back
    // through a pipe.
    int report[2];
    if (::pipe(report) != 0) return "no pipe";
    const pid_t child = ::fork();
    // The child leaves through _exit, so it never returns into the test and does not run
    // destructors that would remove the folder the parent still uses.
    if (child == 0) {
        ::close(report[0]);
        // Groups are dropped before the user, since a process that has given up root may no longer
        // change its groups.
        std::string error = ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0
                                ? save()
                                : "cannot become nobody";
        (void)!::write(report[1], error.data(), error.size());
        ::_exit(0);
    }
    ::close(report[1]);
    std::string error;
    char chunk[512];
    // Reading ends only when no write end is left open, hence the close above. The pipe is emptied
    // before waiting, so a long message cannot leave the child stuck in its write.
    for (ssize_t n; (n = ::read(report[0], chunk, sizeof chunk)) > 0;) error.append(chunk, static_cast<std::size_t>(n));
    ::close(report[0]);
    ::waitpid(child, nullptr, 0);
    return error;
}

TEST_F(UsageExportTest, AFailedSaveSaysWhyAndLeavesTheExistingFileAlone) {
    addApp("/usr/bin/curl", "curl", {.month = 1});
    test::TempFolder folder;
    const std::string path = folder / "usage.json";
    files::RealFileWriter::shared().writeAtomically(path, "last week's export", 0644);

    // The folder is made writable again right after the save and before any check, so that its
    // contents can be removed later.
    const std::string error = saveIntoLockedFolder(
        [&] { return UsageExport::save(ExportFormat::json, store, time.now(), path, files::RealFileWriter::shared()); },
        folder.path());
    ::chmod(folder.path().c_str(), 0755);
    EXPECT_NE(error.find(folder.path()), std::string::npos) << error;
    // strerror supplies the expected text because its wording depends on the system and the
    // locale.
    EXPECT_NE(error.find(std::strerror(EACCES)), std::string::npos) << error;
    EXPECT_EQ(contentOf(path), "last week's export");
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"usage.json"});
}

}  // namespace
}  // namespace quorvel::shell
