/*
 * Checks how lines of subordinate uids become sorted ranges that do not overlap, and how ownerOf
 * maps a uid inside a range to its owner and leaves one outside unchanged. Parsing takes a name
 * lookup, played here by knownUsers. The last test covers SubordinateUids, where refresh() follows
 * a file and reports whether something changed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/users/SubordinateUids.h"
#include "platform/users/UidOwners.h"
#include "tests/support/TempFolder.h"

namespace quorvel::users {
namespace {

// "1001" is not a name here, so the parser has to fall back to reading it as a uid.
std::optional<std::uint32_t> knownUsers(const std::string& name) {
    if (name == "alice") return 1000;
    if (name == "bob") return 1001;
    if (name == "2000") return 3000;  // a user whose name is digits
    return std::nullopt;
}

TEST(UidOwners, ReadsTheRangesUsersMayMapAndNothingElse) {
    const UidOwners owners = UidOwners::parse(
        "alice:100000:65536\n"
        "1001:165536:65536\n"   // by uid
        "2000:300000:10\n"      // a name of digits is a name first
        "carol:400000:65536\n"  // nobody: no such user
        "alice:500000:0\n"      // no uids
        "alice:600000\n"        // malformed
        "alice:x:5\n"
        "\n"
        "bob:4294967290:100",   // runs past the last uid; no final newline
        knownUsers);
    // Both ends are inclusive: 100000 with a count of 65536 ends at 165535. The last range is cut
    // at 4294967295, the largest 32-bit uid.
    EXPECT_EQ(owners.ranges(), (std::vector<UidRange>{{100000, 165535, 1000},
                                                      {165536, 231071, 1001},
                                                      {300000, 300009, 3000},
                                                      {4294967290u, 4294967295u, 1001}}));
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> cases = {
        {0, 0},           {1000, 1000},    {99999, 99999},   {100000, 1000},     {165535, 1000},
        {165536, 1001},   {231071, 1001},  {231072, 231072}, {300009, 3000},     {300010, 300010},
        {400000, 400000}, {600001, 600001}, {4294967295u, 1001}};
    for (const auto& [uid, owner] : cases) EXPECT_EQ(owners.ownerOf(uid), owner) << uid;
}

TEST(UidOwners, AnOverlappedUidCountsForTheRangeThatStartsFirst) {
    // User 1's range starts first and stays whole, swallowing 120-130. User 2 keeps 250-299 and
    // user 4 what begins after that, 300-400.
    const UidOwners owners({{200, 299, 2}, {100, 249, 1}, {120, 130, 3}, {250, 400, 4}});
    EXPECT_EQ(owners.ranges(), (std::vector<UidRange>{{100, 249, 1}, {250, 299, 2}, {300, 400, 4}}));
    EXPECT_EQ(owners.ownerOf(125), 1u);
    EXPECT_EQ(owners.ownerOf(260), 2u);
    EXPECT_EQ(owners.ownerOf(350), 4u);
}

TEST(SubordinateUids, FollowsTheFileAsItIsReplacedChangedAndRemoved) {
    test::TempFolder folder;
    const std::string path = folder / "subuid";
    SubordinateUids uids(path);
    EXPECT_FALSE(uids.refresh());  // no file: nobody has subordinate uids
    EXPECT_EQ(uids.ownerOf(100000), 100000u);

    { std::ofstream(path + ".new") << "0:100000:65536\n"; }
    // The block above has closed the new file, so the rename puts complete content in place at
    // once.
    std::filesystem::rename(path + ".new", path);  // as usermod writes it
    ASSERT_TRUE(uids.refresh());
    EXPECT_EQ(uids.ownerOf(100000), 0u);
    EXPECT_FALSE(uids.refresh());  // unchanged

    { std::ofstream(path, std::ios::app) << "0:200000:10\n"; }
    ASSERT_TRUE(uids.refresh());
    EXPECT_EQ(uids.ownerOf(200005), 0u);

    std::filesystem::remove(path);
    ASSERT_TRUE(uids.refresh());
    EXPECT_EQ(uids.ownerOf(100000), 100000u);
}

}  // namespace
}  // namespace quorvel::users
