/*
 * Covers path handling done purely on strings: splitting, joining, extensions, finding the
 * enclosing application bundle and testing containment. The paths need not exist on the machine.
 */
#include <gtest/gtest.h>

#include "shared/PathComponents.h"

namespace quorvel::paths {
namespace {

TEST(PathComponents, SplitsAndJoinsLikeTheNamesOfApplications) {
    // The leading slash is a component of its own, which keeps absolute and relative paths apart;
    // doubled and trailing slashes add nothing.
    EXPECT_EQ(components("/usr//lib/x/"), (std::vector<std::string>{"/", "usr", "lib", "x"}));
    EXPECT_EQ(components("rel/a"), (std::vector<std::string>{"rel", "a"}));
    EXPECT_TRUE(components("").empty());
    EXPECT_EQ(appending("/", "usr"), "/usr");
    EXPECT_EQ(appending("/usr/", "/bin"), "/usr/bin");
    EXPECT_EQ(lastComponent("/opt/Foo Bar.app/"), "Foo Bar.app");
    EXPECT_EQ(lastComponent("/"), "/");
    EXPECT_EQ(deletingExtension("Foo Bar.app"), "Foo Bar");
    // A dot at the very start does not begin an extension, so the name is not cut down to nothing.
    EXPECT_EQ(deletingExtension(".hidden"), ".hidden");
    EXPECT_EQ(deletingExtension("plain"), "plain");
}

TEST(PathComponents, OutermostBundleWinsForNestedBundles) {
    EXPECT_EQ(outermostBundle("/Applications/Chat.app/Contents/Frameworks/Renderer.app/Contents/MacOS/Renderer"),
              "/Applications/Chat.app");
    // The suffix is matched with its case, so "x.APP" is no bundle, while a component that is just
    // ".app" is one.
    EXPECT_EQ(outermostBundle("/opt/x.APP/bin"), std::nullopt);
    EXPECT_EQ(outermostBundle("/usr/bin/app"), std::nullopt);
    EXPECT_EQ(outermostBundle("/x/.app"), "/x/.app");
}

TEST(PathComponents, InsideComparesWholeComponents) {
    EXPECT_TRUE(isInside("/opt/Quorvel/bin/quorvel", "/opt/Quorvel"));
    EXPECT_TRUE(isInside("/opt/Quorvel/bin/quorvel", "/opt/Quorvel/"));
    // A plain prefix comparison would accept this path. A folder is not inside itself either, and
    // an empty folder contains nothing.
    EXPECT_FALSE(isInside("/opt/QuorvelX/bin/quorvel", "/opt/Quorvel"));
    EXPECT_FALSE(isInside("/opt/Quorvel", "/opt/Quorvel"));
    EXPECT_FALSE(isInside("/anything", ""));
}

}  // namespace
}  // namespace quorvel::paths
