#include "main/core/CoalescingEngine.h"

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "shared/ExecutableIdentity.h"
#include "shared/PathComponents.h"

namespace quorvel {

namespace {

constexpr std::size_t kMaxResourceBytes = 4 * 1024 * 1024;
constexpr std::size_t kMaxInfoPlistBytes = 1024 * 1024;
// libplist reads nested binary containers recursively; a crafted Info.plist in a bundle anyone can
// create would otherwise exhaust the stack. Nesting cannot exceed the object count.
constexpr std::uint64_t kMaxBinaryPlistObjects = 8192;
// The regular-expression engine recurses per character of the subject, so an expression with a
// repetition on a long subject exhausts the stack. No executable path is longer than PATH_MAX.
constexpr std::size_t kMaxRegexSubjectBytes = 4096;
constexpr std::size_t kMaxRegexPrefixBytes = 1024;
constexpr std::size_t kMaxMemoEntries = 4096;

struct PlistFree {
    void operator()(void* node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

std::uint64_t bigEndian(const std::string& bytes, std::size_t offset, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value = (value << 8) | static_cast<std::uint8_t>(bytes[offset + i]);
    return value;
}

// XML or binary; none when `bytes` is not a property list libplist can safely read.
PlistPtr parsePlist(const std::string& bytes) {
    if (bytes.empty() || bytes.size() > UINT32_MAX) return nullptr;
    constexpr std::string_view kBinaryMagic = "bplist00";
    constexpr std::size_t kTrailerBytes = 32;
    if (bytes.starts_with(kBinaryMagic)) {
        if (bytes.size() < kBinaryMagic.size() + kTrailerBytes) return nullptr;
        // The trailer: 6 unused bytes, offset size, reference size, then the object count.
        if (bigEndian(bytes, bytes.size() - kTrailerBytes + 8, 8) > kMaxBinaryPlistObjects) return nullptr;
    }
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
    return PlistPtr(root);
}

bool isType(plist_t node, plist_type type) { return node != nullptr && plist_get_node_type(node) == type; }

std::optional<std::string> stringValue(plist_t node) {
    if (!isType(node, PLIST_STRING)) return std::nullopt;
    std::uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    if (text == nullptr) return std::nullopt;
    return std::string(text, static_cast<std::size_t>(length));
}

std::optional<bool> boolValue(plist_t node) {
    if (!isType(node, PLIST_BOOLEAN)) return std::nullopt;
    std::uint8_t value = 0;
    plist_get_bool_val(node, &value);
    return value != 0;
}

// The strings of an array whose every element is a string; none otherwise.
std::optional<std::vector<std::string>> stringArray(plist_t node) {
    if (!isType(node, PLIST_ARRAY)) return std::nullopt;
    std::vector<std::string> out;
    const std::uint32_t count = plist_array_get_size(node);
    out.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        auto text = stringValue(plist_array_get_item(node, i));
        if (!text) return std::nullopt;
        out.push_back(std::move(*text));
    }
    return out;
}

// The entries of a dictionary in the order the file lists them (libplist keeps it).
std::vector<std::pair<std::string, plist_t>> dictionaryEntries(plist_t dict) {
    std::vector<std::pair<std::string, plist_t>> out;
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(dict, &iter);
    if (iter == nullptr) return out;
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(dict, iter, &key, &value);
        if (value == nullptr) {
            std::free(key);
            break;
        }
        out.emplace_back(key != nullptr ? std::string(key) : std::string(), value);
        std::free(key);
    }
    std::free(iter);
    return out;
}

CoalescingEngine::Rule makeRule(std::string name, plist_t entry) {
    CoalescingEngine::Rule rule;
    rule.name = std::move(name);
    rule.isGroup = stringValue(plist_dict_get_item(entry, "type")) == "group";
    // An empty prefix would match every executable and, in a rule that may not be blocked, let
    // every flow through the filter.
    for (auto& prefix : stringArray(plist_dict_get_item(entry, "prefixes")).value_or(std::vector<std::string>{})) {
        if (!prefix.empty()) rule.prefixes.push_back(std::move(prefix));
    }
    for (const auto& prefix : rule.prefixes) {
        if (prefix.size() > kMaxRegexPrefixBytes) continue;
        try {
            rule.regexes.emplace_back("^" + prefix, std::regex::ECMAScript | std::regex::icase);
        } catch (const std::regex_error&) {
            // Plain-prefix and process-name matching still select the rule.
        }
    }
    rule.iconPath = stringValue(plist_dict_get_item(entry, "icon"));
    rule.allowBlocking = boolValue(plist_dict_get_item(entry, "allowBlocking")).value_or(true);
    rule.isHidden = boolValue(plist_dict_get_item(entry, "hidden")).value_or(false);
    return rule;
}

bool regexMatchesStart(const std::regex& expression, const std::string& path) {
    try {
        return std::regex_search(path, expression, std::regex_constants::match_continuous);
    } catch (const std::regex_error&) {
        return false;
    }
}

std::string memoKey(const std::string& path, std::optional<std::string_view> processName) {
    std::string key = std::to_string(path.size());
    key.push_back(':');
    key += path;
    if (processName) {
        key.push_back(':');
        key += *processName;
    }
    return key;
}

}  // namespace

CoalescingEngine::CoalescingEngine(std::optional<std::string> resourceFolder, const files::FileSystem& fileSystem)
    : fileSystem_(fileSystem) {
    if (!resourceFolder) {
        defaultWhitelist_ = {builtInWhitelist().begin(), builtInWhitelist().end()};
        return;
    }
    loadWhitelist(*resourceFolder);
    loadRules(*resourceFolder);
}

const std::vector<std::string>& CoalescingEngine::builtInWhitelist() {
    static const std::vector<std::string> list = {
        "/Applications/Safari.app",
        "/Applications/Mail.app",
        "/System/Applications/Mail.app",
        "/Applications/Google Chrome.app",
        "/Applications/Chrome.app",
        "/Applications/Firefox.app",
        "/Applications/Chromium.app",
        "/System/Library/CoreServices/Finder.app",
        "quorvel.group.System",
        "quorvel.group.iCloud",
        "quorvel.group.Network Shares",
    };
    return list;
}

void CoalescingEngine::loadWhitelist(const std::string& resourceFolder) {
    std::optional<std::vector<std::string>> entries;
    if (auto bytes = fileSystem_.readFile(paths::appending(resourceFolder, "whitelist.plist"), kMaxResourceBytes)) {
        if (const auto root = parsePlist(*bytes)) entries = stringArray(root.get());
    }
    const auto& list = entries ? *entries : builtInWhitelist();
    defaultWhitelist_ = {list.begin(), list.end()};
}

void CoalescingEngine::loadRules(const std::string& resourceFolder) {
    const auto bytes = fileSystem_.readFile(paths::appending(resourceFolder, "coalescing.plist"), kMaxResourceBytes);
    if (!bytes) return;
    const auto root = parsePlist(*bytes);
    if (!isType(root.get(), PLIST_DICT)) return;
    plist_t applications = plist_dict_get_item(root.get(), "Applications");
    if (!isType(applications, PLIST_DICT)) return;
    const auto entries = dictionaryEntries(applications);
    for (const auto& [name, entry] : entries) {
        if (!isType(entry, PLIST_DICT)) return;
    }
    rules_.reserve(entries.size());
    for (const auto& [name, entry] : entries) rules_.push_back(makeRule(name, entry));
}

std::optional<std::size_t> CoalescingEngine::matchingRule(const std::string& path,
                                                          std::optional<std::string_view> processName) const {
    for (std::size_t i = 0; i < rules_.size(); ++i) {
        const Rule& rule = rules_[i];
        for (const auto& prefix : rule.prefixes) {
            if (path.starts_with(prefix)) return i;
        }
        if (path.size() <= kMaxRegexSubjectBytes) {
            for (const auto& expression : rule.regexes) {
                if (regexMatchesStart(expression, path)) return i;
            }
        }
        if (processName) {
            for (const auto& prefix : rule.prefixes) {
                if (prefix == *processName) return i;
            }
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> CoalescingEngine::memoisedMatchingRule(const std::string& path,
                                                                  std::optional<std::string_view> processName) {
    auto key = memoKey(path, processName);
    if (const auto found = matchMemo_.find(key); found != matchMemo_.end()) return found->second;
    const auto index = matchingRule(path, processName);
    if (matchMemo_.size() >= kMaxMemoEntries) matchMemo_.clear();
    matchMemo_.emplace(std::move(key), index);
    return index;
}

CoalescedAppInfo CoalescingEngine::resolve(std::string_view executablePath,
                                           std::optional<std::string_view> processName) {
    if (processName && processName->empty()) processName.reset();
    const std::string path = identity::trimmed(executablePath);
    if (const auto index = memoisedMatchingRule(path, processName)) return resolveByRule(rules_[*index], path);

    CoalescedAppInfo info;
    if (auto bundle = paths::outermostBundle(path)) {
        info.name = displayName(*bundle);
        info.id = *bundle;
        info.path = std::move(*bundle);
        return info;
    }
    // Named by its file, never by the process name the kernel cuts to 15 characters (nor by what
    // a process chose to call itself); only a process without a path goes by its name. An empty
    // path names nothing: the working directory must not lend it a name.
    info.name = path.empty() ? std::string(processName.value_or("")) : paths::lastComponent(path);
    info.path = path;
    info.id = path.empty() ? info.name : path;
    return info;
}

CoalescedAppInfo CoalescingEngine::describe(std::string_view appID) {
    if (appID.starts_with(kGroupIdentifierPrefix)) {
        const std::string_view group = appID.substr(kGroupIdentifierPrefix.size());
        for (const Rule& rule : rules_) {
            if (rule.isGroup && rule.name == group) {
                CoalescedAppInfo info = resolveByRule(rule, "");
                info.id = std::string(appID);
                return info;
            }
        }
        // A group the rules no longer have keeps its name, and is still no path.
        CoalescedAppInfo info;
        info.id = std::string(appID);
        info.name = std::string(group);
        info.isGroup = true;
        return info;
    }
    return resolve(appID);
}

CoalescedAppInfo CoalescingEngine::resolveByRule(const Rule& rule, const std::string& path) const {
    CoalescedAppInfo info;
    info.isGroup = rule.isGroup;
    info.iconPath = rule.iconPath;
    info.allowBlocking = rule.allowBlocking;
    info.isHidden = rule.isHidden;
    if (rule.isGroup) {
        info.id = std::string(kGroupIdentifierPrefix) + rule.name;
        info.name = rule.name;
        info.path = path;
        return info;
    }
    static constexpr std::string_view kFolders[] = {"/Applications/", "/System/Applications/",
                                                    "/System/Library/CoreServices/"};
    std::string bundle = std::string(kFolders[0]) + rule.name;
    for (const auto folder : kFolders) {
        std::string candidate = std::string(folder) + rule.name;
        if (fileSystem_.exists(candidate)) {
            bundle = std::move(candidate);
            break;
        }
    }
    constexpr std::string_view kBundleSuffix = ".app";
    info.name = rule.name;
    if (info.name.ends_with(kBundleSuffix)) info.name.resize(info.name.size() - kBundleSuffix.size());
    info.id = bundle;
    info.path = std::move(bundle);
    return info;
}

std::string CoalescingEngine::displayName(const std::string& bundlePath) const {
    for (const char* infoFile : {"Contents/Info.plist", "Info.plist"}) {
        const auto bytes = fileSystem_.readFile(paths::appending(bundlePath, infoFile), kMaxInfoPlistBytes);
        if (!bytes) continue;
        const auto info = parsePlist(*bytes);
        if (isType(info.get(), PLIST_DICT)) {
            plist_t displayName = plist_dict_get_item(info.get(), "CFBundleDisplayName");
            // An empty display name is taken as it stands and does not fall back to the bundle name.
            auto name = isType(displayName, PLIST_STRING)
                            ? stringValue(displayName)
                            : stringValue(plist_dict_get_item(info.get(), "CFBundleName"));
            if (name && !name->empty()) return identity::validUtf8(*name);
        }
        break;
    }
    return paths::deletingExtension(paths::lastComponent(bundlePath));
}

std::optional<std::string> findResourceFolder(std::string_view executablePath, const files::FileSystem& fileSystem) {
    auto parts = paths::components(executablePath);
    if (parts.size() >= 2 && parts.front() == "/") {
        parts.pop_back();
        if (parts.size() > 1) parts.pop_back();
        std::string folder;
        for (const auto& part : parts) folder = part == "/" ? std::string("/") : paths::appending(folder, part);
        folder = paths::appending(paths::appending(folder, "share"), "quorvel");
        if (fileSystem.exists(folder)) return folder;
    }
#if defined(QUORVEL_BUILD_DIR) && defined(QUORVEL_SOURCE_RESOURCE_DIR)
    // Only a build-tree executable may use the source tree: an installed one must not pick up rules
    // from a folder its user may be able to write.
    if (paths::isInside(executablePath, QUORVEL_BUILD_DIR) && fileSystem.exists(QUORVEL_SOURCE_RESOURCE_DIR)) {
        return std::string(QUORVEL_SOURCE_RESOURCE_DIR);
    }
#endif
    return std::nullopt;
}

}  // namespace quorvel
