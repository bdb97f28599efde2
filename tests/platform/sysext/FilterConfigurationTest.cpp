/*
 * Checks the filter configuration's JSON text and the command that writes it to disk. The first
 * test encodes and decodes in memory; the others drive the writer through run, with a temporary
 * folder as its root, and compare the exit status and what is left on disk.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/files/FileSystem.h"
#include "platform/sysext/FilterConfiguration.h"
#include "platform/sysext/FilterConfigurationWriter.h"
#include "shared/StrictJson.h"
#include "tests/support/TempFolder.h"

namespace quorvel::sysext {
namespace {

TEST(FilterConfigurationTest, FileTextRoundTripsAndRejectsWrongTypes) {
    for (bool enabled : {true, false}) {
        const auto configuration = quorvelFilterConfiguration(enabled);
        EXPECT_EQ(decodeFilterConfiguration(encodeFilterConfiguration(configuration)), configuration);
    }
    // Pins the exact text, including the key order and the final newline, so a change in the
    // encoder's layout shows up here even if decoding still works.
    EXPECT_EQ(encodeFilterConfiguration(quorvelFilterConfiguration(true)),
              R"({"enabled":true,"localizedDescription":"Quorvel Network Filter","providerConfiguration":)"
              R"({"filterDataProviderBundleIdentifier":"com.tarnwyk.Quorvel.FilterExtension","filterPackets":false,)"
              R"("filterSockets":true,"organization":"Tarnwyk Quorvel"}})"
              "\n");

    // Fields left out take their defaults, but "enabled" is required: the empty object is among
    // the rejected texts below, as is the number 1 in place of a boolean.
    EXPECT_EQ(decodeFilterConfiguration(R"({"enabled":false})"), FilterConfiguration{});
    for (const char* bad : {"", "[]", "{}", R"({"enabled":1})", R"({"enabled":true,"providerConfiguration":[]})",
                            R"({"enabled":true,"providerConfiguration":{"filterSockets":"yes"}})"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(decodeFilterConfiguration(bad), json::DecodeError);
    }
}

struct WriterRun {
    int status;
    std::string message;
};

// Passes the arguments without a program name, so argv[0] is already the first option or verb. The
// pointers refer to strings in args, which outlives the call.
WriterRun run(std::vector<std::string> args) {
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    const auto outcome = runConfigurationWriter(static_cast<int>(argv.size()), argv.data());
    return {outcome.status, outcome.message};
}

TEST(FilterConfigurationWriterTest, FixedVerbsWriteOrRemoveTheFileBelowTheRoot) {
    test::TempFolder root;
    const std::string path = root.path() + "/etc/quorvel/filter.json";
    const auto read = [&] { return files::RealFileSystem::shared().readFile(path, 4096); };

    ASSERT_EQ(run({"--root", root.path(), "enable"}).status, 0);
    EXPECT_EQ(read(), encodeFilterConfiguration(quorvelFilterConfiguration(true)));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so 0100644 passes
    // as 0644 and a stray special bit would fail.
    EXPECT_EQ(info.st_mode & 07777, 0644u);  // the application reads it without privileges

    // A trailing slash on the root must lead to the same file, whose earlier content is replaced.
    ASSERT_EQ(run({"--root", root.path() + "/", "disable"}).status, 0);
    EXPECT_EQ(read(), encodeFilterConfiguration(quorvelFilterConfiguration(false)));

    ASSERT_EQ(run({"--root", root.path(), "remove"}).status, 0);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(run({"--root", root.path(), "remove"}).status, 0);  // already gone is fine
}

TEST(FilterConfigurationWriterTest, RefusesAnythingButAVerb) {
    test::TempFolder root;
    // Position and spelling both count: the verb is case-sensitive and comes last, after an
    // optional --root with an absolute path.
    const std::vector<std::vector<std::string>> refused = {
        {},
        {"--root", root.path(), "Enable"},
        {"--root", root.path(), "enable", "extra"},
        {"--root", root.path(), "--root"},
        {"--root", "relative/dir", "enable"},
        {"--root", "", "enable"},
        {"--root", root.path()},
        {"enable", "--root", root.path()},
        {"write"},
        {"--root"},
    };
    for (const auto& args : refused) {
        const auto outcome = run(args);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_FALSE(outcome.message.empty());
    }
    // A refusal must come before any write, so the cases that name this folder leave nothing in
    // it, not even a directory.
    EXPECT_TRUE(std::filesystem::is_empty(root.path()));
}

}  // namespace
}  // namespace quorvel::sysext
