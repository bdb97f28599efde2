/*
 * Checks how an executable path, with or without a process name, resolves to a rule's group, an
 * application bundle or the executable itself. Most tests put property lists into an in-memory
 * file system, build a CoalescingEngine on it and compare what resolve and describe return. The
 * lists must be in place before the engine is built, whereas bundle folders are looked up during
 * resolve. The tests of the resource folder and the shipped rules also use the real file system,
 * with the resources of the source tree.
 */
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "main/core/CoalescingEngine.h"
#include "tests/support/SourceTree.h"

namespace quorvel {

// Lets GoogleTest show both sides of a failed comparison field by field. It has to stay outside
// the unnamed namespace, because GoogleTest finds it by argument-dependent lookup in the namespace
// of CoalescedAppInfo.
void PrintTo(const CoalescedAppInfo& info, std::ostream* os) {
    *os << "{id=" << info.id << " name=" << info.name << " path=" << info.path << " isGroup=" << info.isGroup
        << " icon=" << info.iconPath.value_or("<none>") << " allowBlocking=" << info.allowBlocking
        << " isHidden=" << info.isHidden << "}";
}

namespace {

// Holds files and folders in memory, independently of each other: adding a file does not make its
// parent folder exist, so a test that needs the folder must add it too.
class FakeFileSystem final : public files::FileSystem {
public:
    bool exists(const std::string& path) const override { return files_.contains(path) || folders_.contains(path); }
    // A file larger than maxBytes reads like a missing one, never as a cut-off part; one of
    // exactly maxBytes is still returned.
    std::optional<std::string> readFile(const std::string& path, std::size_t maxBytes) const override {
        const auto found = files_.find(path);
        if (found == files_.end() || found->second.size() > maxBytes) return std::nullopt;
        return found->second;
    }
    // Adding a path again replaces its content, which lets a test swap a fixture that SetUp has
    // already installed.
    void addFile(const std::string& path, std::string content) { files_[path] = std::move(content); }
    void addFolder(const std::string& path) { folders_.insert(path); }
    void clearFolders() { folders_.clear(); }

private:
    std::map<std::string, std::string> files_;
    std::set<std::string> folders_;
};

std::string sourceDir() {
    return test::sourcePath("");
}

// A file that cannot be opened records a failure but does not stop the test; the caller then goes
// on with empty text.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string fixture(const std::string& name) {
    return readText(sourceDir() + "/tests/main/core/fixtures/grouping/" + name);
}

std::string xmlPlist(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>\n";
}

// Builds the binary form from XML, so both forms are known to hold the same data. The tree and the
// buffer are allocated by libplist and must each be given back with its own function, after the
// bytes have been copied.
std::string toBinary(const std::string& xml) {
    plist_t root = nullptr;
    plist_from_memory(xml.data(), static_cast<std::uint32_t>(xml.size()), &root);
    EXPECT_NE(root, nullptr);
    char* bytes = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    // The length is passed explicitly because a binary property list contains zero bytes, at which
    // a plain C string would end.
    std::string out(bytes, length);
    plist_to_bin_free(bytes);
    plist_free(root);
    return out;
}

// A binary property list of `depth` arrays nested in one another, written by hand: libplist's own
// writer recurses as deeply as its reader.
std::string deeplyNestedBinaryPlist(std::uint32_t depth) {
    // Appends the lowest `bytes` bytes of a value, highest first, as the format wants: 258 in four
    // bytes becomes 0, 0, 1, 2.
    const auto bigEndian = [](std::string& out, std::uint64_t value, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    std::string out = "bplist00";
    std::vector<std::uint32_t> offsets;
    // Object i is an array whose only element is object i + 1, and the last one is empty. With a
    // depth of 3 the objects begin at offsets 8, 13 and 18: the header takes 8 bytes, and each
    // outer array one marker byte plus a four-byte reference.
    for (std::uint32_t i = 0; i < depth; ++i) {
        offsets.push_back(static_cast<std::uint32_t>(out.size()));
        if (i + 1 < depth) {
            // The high half of the marker says array and the low half gives the number of
            // elements: one here, none for the innermost.
            out.push_back(static_cast<char>(0xA1));
            // Four bytes for each reference, because a depth of 100000 does not fit in two.
            bigEndian(out, i + 1, 4);
        } else {
            out.push_back(static_cast<char>(0xA0));
        }
    }
    // Must be taken before the loop below appends the offset table, whose first byte this position
    // names.
    const std::uint64_t tableOffset = out.size();
    for (const auto offset : offsets) bigEndian(out, offset, 4);
    // The trailer of 32 bytes: six zero bytes, the width of a table entry, the width of a
    // reference, then the number of objects, the index of the root object and the position of the
    // table, eight bytes each. Both widths must agree with the four bytes used above.
    out.append(6, '\0');
    out.push_back(4);
    out.push_back(4);
    bigEndian(out, depth, 8);
    bigEndian(out, 0, 8);
    bigEndian(out, tableOffset, 8);
    return out;
}

const std::string kResources = "/res";

// The result expected from a group rule without an icon that is not hidden. The identifier comes
// from the rule's name, while the path is that of the executable that was resolved.
CoalescedAppInfo group(const std::string& name, const std::string& path, bool allowBlocking = true) {
    return {std::string(kGroupIdentifierPrefix) + name, name, path, true, std::nullopt, allowBlocking, false};
}

// The result expected when no rule applies: no group, no icon, blocking allowed and not hidden.
CoalescedAppInfo plain(const std::string& id, const std::string& name, const std::string& path) {
    return {id, name, path, false, std::nullopt, true, false};
}

// Installs the fixture lists but leaves building the engine to load, so that a test can replace
// them first. The engine goes on asking fs during resolve, so fs must outlive it.
class CoalescingEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs.addFolder(kResources);
        fs.addFile(kResources + "/coalescing.plist", fixture("coalescing.plist"));
        fs.addFile(kResources + "/whitelist.plist", fixture("whitelist.plist"));
    }
    CoalescingEngine load() { return CoalescingEngine(kResources, fs); }

    FakeFileSystem fs;
};

std::vector<std::string> ruleNames(const CoalescingEngine& engine) {
    std::vector<std::string> names;
    for (const auto& rule : engine.allRules()) names.push_back(rule.name);
    return names;
}

TEST_F(CoalescingEngineTest, LoadsRulesInFileOrderWithTheirDefaults) {
    auto engine = load();
    // The order is not alphabetical, with Zeta first and Alpha last, so an engine that sorted its
    // rules would fail. Order matters because the first matching rule wins.
    const std::vector<std::string> expected = {"Zeta",         "Network Shares", "Cloud",    "Broken", "Safari.app",
                                               "My.apple.app", "Catch All",      "Mistyped", "Mixed",  "Alpha"};
    // Stops the test on a mismatch, since the checks below index the rules by position.
    ASSERT_EQ(ruleNames(engine), expected);
    EXPECT_EQ(engine.defaultWhitelist(),
              (std::set<std::string>{"quorvel.group.Cloud", "/Applications/Foo.app", "/usr/bin/curl"}));

    const auto& rules = engine.allRules();
    const auto& cloud = rules[2];
    EXPECT_TRUE(cloud.isGroup);
    EXPECT_EQ(cloud.iconPath, "/icons/cloud.png");
    EXPECT_FALSE(cloud.allowBlocking);
    EXPECT_TRUE(cloud.isHidden);
    EXPECT_EQ(rules[3].prefixes.size(), 2u);
    EXPECT_TRUE(rules[3].regexes.empty());  // neither prefix compiles
    EXPECT_FALSE(rules[5].isGroup);         // only exactly "group" makes a group
    EXPECT_EQ(rules[6].prefixes, std::vector<std::string>{"/opt/catch/"});

    const auto& mistyped = rules[7];  // every key of the wrong type takes its default
    EXPECT_FALSE(mistyped.isGroup);
    EXPECT_TRUE(mistyped.prefixes.empty());
    EXPECT_EQ(mistyped.iconPath, std::nullopt);
    EXPECT_TRUE(mistyped.allowBlocking);
    EXPECT_FALSE(mistyped.isHidden);
    EXPECT_TRUE(rules[8].prefixes.empty());  // an array with a non-string is no list of prefixes

    // The earlier of two rules that claim the same folder wins.
    EXPECT_EQ(engine.resolve("/opt/overlap/tool").id, "quorvel.group.Zeta");
}

TEST_F(CoalescingEngineTest, BinaryPropertyListsLoadLikeXml) {
    // Replaces the XML that SetUp installed; both lists have to be swapped before load reads them.
    fs.addFile(kResources + "/coalescing.plist", toBinary(fixture("coalescing.plist")));
    fs.addFile(kResources + "/whitelist.plist", toBinary(fixture("whitelist.plist")));
    auto binary = load();
    ASSERT_EQ(binary.allRules().size(), 10u);
    // Rule 2 is Cloud here as well, so the order of the file survives the binary form too.
    EXPECT_EQ(binary.allRules()[2].name, "Cloud");
    EXPECT_FALSE(binary.allRules()[2].allowBlocking);
    EXPECT_EQ(binary.defaultWhitelist().size(), 3u);
    EXPECT_EQ(binary.resolve("/System/Library/x").id, "quorvel.group.Cloud");
}

TEST_F(CoalescingEngineTest, ResolvesThroughGroupRules) {
    auto engine = load();
    // What the Cloud rule gives to whatever it matches. Only the path differs from one executable
    // to the next, so the cases below copy this value and fill it in.
    const CoalescedAppInfo cloud{"quorvel.group.Cloud", "Cloud", "", true, "/icons/cloud.png", false, true};
    // Blanks around a path are trimmed, and the result carries the trimmed path. The process name
    // can decide alone: /usr/bin/agent belongs to Broken when its process is called
    // "broken(agent", and stands for itself without a name. In the same way /home/u/cloudd reaches
    // Cloud through its process name.
    const struct {
        std::string path;
        std::optional<std::string> processName;
        CoalescedAppInfo expected;
    } cases[] = {
        {"/usr/sbin/mount.cifs", std::nullopt, group("Network Shares", "/usr/sbin/mount.cifs")},
        {" \t/usr/sbin/mount.cifs\n", std::nullopt, group("Network Shares", "/usr/sbin/mount.cifs")},
        // The plain prefix test is case-sensitive; the expression is not.
        {"/system/library/x", std::nullopt, [&] { auto c = cloud; c.path = "/system/library/x"; return c; }()},
        {"/home/u/cloudd", std::string("cloudd"), [&] { auto c = cloud; c.path = "/home/u/cloudd"; return c; }()},
        // A prefix that is no valid expression still matches as text and as a process name.
        {"/opt/broken(/bin/x", std::nullopt, group("Broken", "/opt/broken(/bin/x")},
        {"/usr/bin/agent", std::string("broken(agent"), group("Broken", "/usr/bin/agent")},
        {"/usr/bin/agent", std::nullopt, plain("/usr/bin/agent", "agent", "/usr/bin/agent")},
        {"/opt/catch/a", std::nullopt, group("Catch All", "/opt/catch/a", false)},
        // An empty prefix is ignored: it would claim every executable.
        {"/usr/bin/other", std::nullopt, plain("/usr/bin/other", "other", "/usr/bin/other")},
        {"/opt/mixed/a", std::nullopt, plain("/opt/mixed/a", "a", "/opt/mixed/a")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(engine.resolve(c.path, c.processName), c.expected) << c.path << " / " << c.processName.value_or("-");
    }
}

TEST_F(CoalescingEngineTest, DescribesAGroupIdentifierByItsRuleAndAnyOtherAsAPath) {
    auto engine = load();
    // The path is empty because no executable was involved; icon and flags still come from the
    // rule.
    EXPECT_EQ(engine.describe("quorvel.group.Cloud"),
              (CoalescedAppInfo{"quorvel.group.Cloud", "Cloud", "", true, "/icons/cloud.png", false, true}));
    EXPECT_EQ(engine.describe("quorvel.group.Network Shares").name, "Network Shares");
    // A group the rules no longer name keeps its name; it is no path to resolve.
    EXPECT_EQ(engine.describe("quorvel.group.Gone"),
              (CoalescedAppInfo{"quorvel.group.Gone", "Gone", "", true, std::nullopt, true, false}));
    // Without the group prefix, describe gives the same answer as resolve without a process name.
    EXPECT_EQ(engine.describe("/opt/broken(/bin/x"), engine.resolve("/opt/broken(/bin/x"));
    EXPECT_EQ(engine.describe("/usr/bin/agent").name, "agent");
}

TEST_F(CoalescingEngineTest, ApplicationRulesTakeTheFirstExistingBundleFolder) {
    auto engine = load();
    // The folders are tried in a fixed order: /Applications, /System/Applications, then
    // /System/Library/CoreServices. In the third row the last two exist, so /System/Applications
    // is taken. If none exists, the path in /Applications is used all the same.
    const struct {
        std::vector<std::string> existing;
        std::string bundle;
    } cases[] = {
        {{}, "/Applications/Safari.app"},
        {{"/System/Library/CoreServices/Safari.app"}, "/System/Library/CoreServices/Safari.app"},
        {{"/System/Library/CoreServices/Safari.app", "/System/Applications/Safari.app"},
         "/System/Applications/Safari.app"},
        {{"/System/Applications/Safari.app", "/Applications/Safari.app"}, "/Applications/Safari.app"},
    };
    for (const auto& c : cases) {
        // One engine serves all rows, so each row also shows that the folders are looked up anew
        // and not remembered from the row before. This call removes the resource folder as well,
        // which does not matter once the rules are loaded.
        fs.clearFolders();
        for (const auto& folder : c.existing) fs.addFolder(folder);
        const CoalescedAppInfo expected{c.bundle, "Safari", c.bundle, false, "/icons/safari.png", true, false};
        EXPECT_EQ(engine.resolve("/opt/safari/bin/safari"), expected) << c.bundle;
    }
    // Only the ending is cut from the rule name "My.apple.app". Removing the first ".app" found in
    // it would leave "Myle.app".
    EXPECT_EQ(engine.resolve("/opt/myapple/run").name, "My.apple");
}

TEST_F(CoalescingEngineTest, UnmatchedExecutablesInBundlesTakeTheOuterBundleAndItsName) {
    const std::string chat = "/Applications/Chat.app";
    // The path runs through two bundles. The result has to be the outer Chat.app, so that helpers
    // nested in an application count as that application.
    const std::string renderer = chat + "/Contents/Frameworks/Renderer.app/Contents/MacOS/Renderer";
    // The display name comes first, then CFBundleName, then the folder name without its ending. A
    // value that is not a string is passed over: the integer display name leads to ChatBundle.
    // Info.plist may lie in Contents or directly in the bundle, and one that cannot be used leaves
    // the folder name.
    const struct {
        std::map<std::string, std::string> files;
        std::string name;
    } cases[] = {
        {{}, "Chat"},
        {{{"/Contents/Info.plist", xmlPlist("<dict><key>CFBundleDisplayName</key><string>Chat Pro</string>"
                                            "<key>CFBundleName</key><string>ChatBundle</string></dict>")}},
         "Chat Pro"},
        {{{"/Contents/Info.plist", fixture("Info-empty-display-name.plist")}}, "Chat"},
        {{{"/Contents/Info.plist", xmlPlist("<dict><key>CFBundleDisplayName</key><integer>3</integer>"
                                            "<key>CFBundleName</key><string>ChatBundle</string></dict>")}},
         "ChatBundle"},
        {{{"/Info.plist", toBinary(xmlPlist("<dict><key>CFBundleName</key><string>Flat</string></dict>"))}}, "Flat"},
        {{{"/Contents/Info.plist", "not a property list"}}, "Chat"},
        {{{"/Contents/Info.plist", xmlPlist("<array><string>Chat</string></array>")}}, "Chat"},
        // Nesting deep enough to exhaust the stack of libplist's recursive reader.
        {{{"/Contents/Info.plist", deeplyNestedBinaryPlist(100000)}}, "Chat"},
    };
    for (const auto& c : cases) {
        // A new file system for each row, so that no Info.plist is left over from the previous
        // one. Without a resource folder the engine has no rules, and only the bundle lookup is at
        // work.
        FakeFileSystem bundleFs;
        for (const auto& [relative, content] : c.files) bundleFs.addFile(chat + relative, content);
        CoalescingEngine engine(std::nullopt, bundleFs);
        EXPECT_EQ(engine.resolve(renderer, std::string("Renderer")), plain(chat, c.name, chat)) << c.name;
    }
}

TEST_F(CoalescingEngineTest, UnmatchedExecutablesAreThemselves) {
    auto engine = load();
    // When the path is blank, the process name supplies both identifier and name, and the path
    // stays empty. An empty process name counts as none, so with neither all three fields are
    // empty.
    const struct {
        std::string path;
        std::optional<std::string> processName;
        CoalescedAppInfo expected;
    } cases[] = {
        {"/usr/sbin/mDNSResponder", std::string("mDNSResponder"),
         plain("/usr/sbin/mDNSResponder", "mDNSResponder", "/usr/sbin/mDNSResponder")},
        {"/usr/sbin/mDNSResponder", std::nullopt,
         plain("/usr/sbin/mDNSResponder", "mDNSResponder", "/usr/sbin/mDNSResponder")},
        // Named by the file, not by what the process calls itself, nor by the kernel's process
        // name, which is cut to 15 characters.
        {"/usr/bin/python3.11", std::string("backup-agent"),
         plain("/usr/bin/python3.11", "python3.11", "/usr/bin/python3.11")},
        {"/opt/tools/shell_update_tests", std::string("shell_update_te"),
         plain("/opt/tools/shell_update_tests", "shell_update_tests", "/opt/tools/shell_update_tests")},
        {"/usr/bin/python3.11", std::string(""), plain("/usr/bin/python3.11", "python3.11", "/usr/bin/python3.11")},
        {"  \n", std::string("kworker"), plain("kworker", "kworker", "")},
        {"  \n", std::nullopt, plain("", "", "")},
        {"", std::string(""), plain("", "", "")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(engine.resolve(c.path, c.processName), c.expected) << c.path << " / " << c.processName.value_or("-");
    }
}

TEST(CoalescingEngine, LongPathsDoNotExhaustTheExpressionMatcher) {
    FakeFileSystem fs;
    fs.addFile("/res/coalescing.plist",
               xmlPlist("<dict><key>Applications</key><dict><key>Deep</key><dict><key>type</key><string>group</string>"
                        "<key>prefixes</key><array><string>/deep/.*x</string></array></dict></dict></dict>"));
    CoalescingEngine engine("/res", fs);
    // Shows first that the rule is loaded and matches as an expression, so the next result cannot
    // come from a missing rule.
    EXPECT_EQ(engine.resolve("/deep/aax").id, "quorvel.group.Deep");
    // The path contains no x, so the expression has to run over all 200000 letters and then fail.
    // A matcher that recurses for each character could run out of stack here; the expected outcome
    // is simply no match, with the path as its own identifier.
    const std::string longPath = "/deep/" + std::string(200000, 'a');
    EXPECT_EQ(engine.resolve(longPath).id, longPath);
}

TEST(CoalescingEngine, UnusableResourcesFallBackQuietly) {
    // Copied into a set because defaultWhitelist gives one. The two ends come from separate calls,
    // so builtInWhitelist has to keep returning a reference to one and the same list.
    const auto builtIn = std::set<std::string>(CoalescingEngine::builtInWhitelist().begin(),
                                               CoalescingEngine::builtInWhitelist().end());
    // The smallest rule that counts: a type is enough, even without prefixes. An empty dictionary
    // in its place gives no rule, as one of the rows below shows.
    const std::string goodRules = xmlPlist(
        "<dict><key>Applications</key><dict>"
        "<key>G</key><dict><key>type</key><string>group</string></dict>"
        "</dict></dict>");
    // The two lists fall back independently: a missing whitelist beside good rules still gives the
    // built-in one. A single element that is not a string spoils the whole whitelist, but a valid
    // empty array is respected and gives an empty set, not the built-in entries.
    const struct {
        std::optional<std::string> whitelist;
        std::optional<std::string> rules;
        std::set<std::string> expectedWhitelist;
        std::size_t expectedRules;
    } cases[] = {
        {std::nullopt, std::nullopt, builtIn, 0},
        {"garbage", "garbage", builtIn, 0},
        {xmlPlist("<dict/>"), xmlPlist("<array/>"), builtIn, 0},
        {xmlPlist("<array><string>a</string><integer>1</integer></array>"), xmlPlist("<dict/>"), builtIn, 0},
        {xmlPlist("<array/>"), xmlPlist("<dict><key>Applications</key><array/></dict>"), {}, 0},
        {xmlPlist("<array><string>a</string></array>"),
         xmlPlist("<dict><key>Applications</key><dict><key>G</key><dict/><key>H</key><string>x</string></dict></dict>"),
         {"a"},
         0},
        {std::nullopt, goodRules, builtIn, 1},
    };
    for (const auto& c : cases) {
        FakeFileSystem fs;
        if (c.whitelist) fs.addFile("/res/whitelist.plist", *c.whitelist);
        if (c.rules) fs.addFile("/res/coalescing.plist", *c.rules);
        CoalescingEngine engine("/res", fs);
        EXPECT_EQ(engine.defaultWhitelist(), c.expectedWhitelist) << c.whitelist.value_or("-");
        EXPECT_EQ(engine.allRules().size(), c.expectedRules) << c.rules.value_or("-");
    }

    FakeFileSystem fs;
    fs.addFile("/res/coalescing.plist", goodRules);
    // The rules exist in the file system, but without a folder the engine does not look for them.
    CoalescingEngine noFolder(std::nullopt, fs);
    EXPECT_EQ(noFolder.defaultWhitelist(), builtIn);
    EXPECT_TRUE(noFolder.allRules().empty());
}

TEST(CoalescingEngine, BuiltInWhitelistKeepsItsOrder) {
    const std::vector<std::string> expected = {
        "/Applications/Safari.app",        "/Applications/Mail.app",
        "/System/Applications/Mail.app",   "/Applications/Google Chrome.app",
        "/Applications/Chrome.app",        "/Applications/Firefox.app",
        "/Applications/Chromium.app",      "/System/Library/CoreServices/Finder.app",
        "quorvel.group.System",            "quorvel.group.iCloud",
        "quorvel.group.Network Shares",
    };
    EXPECT_EQ(CoalescingEngine::builtInWhitelist(), expected);
}

TEST(CoalescingEngine, FindsTheResourceFolderBesideTheBundleOrInTheBuildTree) {
    FakeFileSystem fs;
    // The folder is found relative to the executable: from /opt/Quorvel/bin/quorvel one level
    // above bin, then share/quorvel. An executable elsewhere finds nothing, and neither does a
    // relative or empty path.
    fs.addFolder("/opt/Quorvel/share/quorvel");
    EXPECT_EQ(findResourceFolder("/opt/Quorvel/bin/quorvel", fs), "/opt/Quorvel/share/quorvel");
    EXPECT_EQ(findResourceFolder("/home/u/Quorvel/bin/quorvel", fs), std::nullopt);
    EXPECT_EQ(findResourceFolder("bin/quorvel", fs), std::nullopt);
    EXPECT_EQ(findResourceFolder("", fs), std::nullopt);

    // The test program looks itself up, which exercises the search from inside the build tree.
    // readlink does not end its result with a zero byte, so the string further down is built from
    // the returned length.
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    const auto found = findResourceFolder(std::string(self, static_cast<std::size_t>(length)),
                                          files::RealFileSystem::shared());
    ASSERT_TRUE(found.has_value());
    // Compares the folders themselves and not their spelling, so links or dots in the found path
    // do no harm.
    EXPECT_TRUE(std::filesystem::equivalent(*found, sourceDir() + "/resources")) << *found;
}

TEST(CoalescingEngine, ShippedRulesGroupLinuxExecutables) {
    CoalescingEngine engine(sourceDir() + "/resources", files::RealFileSystem::shared());
    // An empty rule list would let the loop over the rules below pass without checking anything.
    ASSERT_FALSE(engine.allRules().empty());
    // The first process name is cut to 15 characters, as the kernel reports it, so it differs from
    // the file name. The rows under /home/eve are the counterpart: the name of a system service in
    // a home folder must not lead to the System group.
    const struct {
        std::string path;
        std::optional<std::string> processName;
        std::string id;
    } cases[] = {
        {"/usr/lib/systemd/systemd-resolved", "systemd-resolve", "quorvel.group.System"},
        {"/usr/lib/systemd/systemd-timesyncd", std::nullopt, "quorvel.group.System"},
        {"/usr/sbin/chronyd", std::nullopt, "quorvel.group.System"},
        {"/usr/sbin/dhclient", std::nullopt, "quorvel.group.System"},
        {"/usr/lib/NetworkManager/nm-dhcp-helper", std::nullopt, "quorvel.group.System"},
        {"/usr/sbin/wpa_supplicant", std::nullopt, "quorvel.group.System"},
        {"/usr/sbin/avahi-daemon", std::nullopt, "quorvel.group.System"},
        {"/usr/sbin/mount.cifs", std::nullopt, "quorvel.group.Network Shares"},
        {"/usr/libexec/gvfsd-smb-browse", std::nullopt, "quorvel.group.Network Shares"},
        {"/usr/bin/sshfs", std::nullopt, "quorvel.group.Network Shares"},
        {"/usr/lib/firefox-esr/firefox-esr", std::nullopt, "quorvel.group.Firefox"},
        {"/snap/firefox/4173/usr/lib/firefox/firefox", std::nullopt, "quorvel.group.Firefox"},
        {"/usr/lib/chromium/chromium", std::nullopt, "quorvel.group.Chromium"},
        {"/opt/google/chrome/chrome", std::nullopt, "quorvel.group.Google Chrome"},
        {"/opt/brave.com/brave/brave", std::nullopt, "quorvel.group.Brave"},
        {"/opt/microsoft/msedge/msedge", std::nullopt, "quorvel.group.Microsoft Edge"},
        {"/usr/share/code/code", std::nullopt, "quorvel.group.Visual Studio Code"},
        {"/var/lib/flatpak/app/org.mozilla.Thunderbird/x86_64/stable/a1/files/thunderbird/thunderbird", std::nullopt,
         "quorvel.group.Thunderbird"},
        {"/home/ann/.local/share/Steam/ubuntu12_64/steamwebhelper", std::nullopt, "quorvel.group.Steam"},
        {"/usr/libexec/flatpak-session-helper", std::nullopt, "quorvel.group.Flatpak"},
        {"/usr/bin/curl", std::nullopt, "/usr/bin/curl"},
        // A process may call itself anything; that does not make it a system service.
        {"/home/eve/systemd-resolved", "systemd-resolved", "/home/eve/systemd-resolved"},
        {"/home/eve/wpa_supplicant", "wpa_supplicant", "/home/eve/wpa_supplicant"},
    };
    for (const auto& c : cases) EXPECT_EQ(engine.resolve(c.path, c.processName).id, c.id) << c.path;

    std::set<std::string> groups;
    for (const auto& rule : engine.allRules()) {
        EXPECT_TRUE(rule.isGroup) << rule.name;  // the application-rule folders do not exist on Linux
        EXPECT_FALSE(rule.isHidden) << rule.name;
        // Collected in the form in which the whitelist names groups, for the last check below.
        groups.insert(std::string(kGroupIdentifierPrefix) + rule.name);
        // Prefixes are also compared with process names, which a process can choose for itself.
        // One that starts with a slash is meant for paths and does not match an ordinary name.
        for (const auto& prefix : rule.prefixes) EXPECT_TRUE(prefix.starts_with("/")) << rule.name << ": " << prefix;
        // The rest concerns only rules that forbid blocking. System must be the only one, and its
        // prefixes must lie under /usr/, /lib/ or /sbin/, so that a program in a home folder
        // cannot become unblockable through it.
        if (rule.allowBlocking) continue;
        EXPECT_EQ(rule.name, "System");
        for (const auto& prefix : rule.prefixes) {
            EXPECT_TRUE(prefix.starts_with("/usr/") || prefix.starts_with("/lib/") || prefix.starts_with("/sbin/"))
                << prefix;
        }
    }
    EXPECT_TRUE(engine.defaultWhitelist().contains("quorvel.group.System"));
    EXPECT_TRUE(engine.defaultWhitelist().contains("quorvel.group.Firefox"));
    // Catches a whitelist entry whose group was renamed or misspelt in the rules: such an entry
    // would match no group at all.
    for (const auto& id : engine.defaultWhitelist()) EXPECT_TRUE(groups.contains(id)) << id;
}

}  // namespace
}  // namespace quorvel
