/*
 * Turns two text listings, per-process byte counters and lsof's connections, into records. Both
 * parsers walk the non-empty lines, skip what does not read and keep no state between calls. The
 * counter path cuts a line into trimmed comma fields, finds the process cell and demands two plain
 * counts after it. The lsof path carries the current pid from line to line and sorts each remote
 * host into loopback, local or external. The helpers pass views into the caller's text, while the
 * results hold their own strings.
 */
#include "main/engines/TrafficParsers.h"

#include <charconv>

namespace quorvel::engines {

namespace {

std::vector<std::string_view> nonEmptyLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        // Without a final line break find gives npos, so the end is clamped to the text's length;
        // the clamp on remove_prefix keeps the last step in range too.
        const auto end = std::min(text.find('\n'), text.size());
        if (end > 0) lines.push_back(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return lines;
}

// Length of a blank (white space other than a line break) that ends at `end`, or starts at
// `begin`: tab, space and the Unicode space separators, in UTF-8.
std::size_t blankAt(std::string_view s, std::size_t begin) {
    static constexpr std::string_view kMultiByte[] = {
        "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
    };
    if (begin >= s.size()) return 0;
    if (s[begin] == ' ' || s[begin] == '\t') return 1;
    const std::string_view rest = s.substr(begin);
    for (const auto blank : kMultiByte)
        if (rest.starts_with(blank)) return blank.size();
    // U+2000 to U+200A
    if (rest.size() >= 3 && rest[0] == '\xE2' && rest[1] == '\x80' && static_cast<unsigned char>(rest[2]) >= 0x80 &&
        static_cast<unsigned char>(rest[2]) <= 0x8A)
        return 3;
    return 0;
}

std::string_view trimBlanks(std::string_view s) {
    for (std::size_t n; (n = blankAt(s, 0)) > 0;) s.remove_prefix(n);
    for (bool trimmed = true; trimmed && !s.empty();) {
        trimmed = false;
        // Blanks differ in length, so 1 to 3 bytes are tried from the end, and a match counts only
        // if it reaches exactly to the end. Each removal starts the search again.
        for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
            if (blankAt(s, s.size() - len) == len) {
                s.remove_suffix(len);
                trimmed = true;
                break;
            }
        }
    }
    return s;
}

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    for (;;) {
        const auto comma = line.find(',');
        // Empty fields are kept so that positions hold: "a.12,5," gives three fields, and the
        // empty last one later counts as 0.
        out.push_back(trimBlanks(line.substr(0, comma)));
        if (comma == std::string_view::npos) return out;
        line.remove_prefix(comma + 1);
    }
}

template <typename Int>
std::optional<Int> decimal(std::string_view text, bool allowSign) {
    // from_chars accepts a minus but no plus, so the plus is dropped first.
    if (allowSign && !text.empty() && (text[0] == '+')) text.remove_prefix(1);
    Int value{};
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number: "12x" and a value too large for Int both give none.
    if (text.empty() || ec != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
    // Needed even for "-0", which from_chars reads as 0.
    if (!allowSign && text[0] == '-') return std::nullopt;
    return value;
}

// A counter field: empty is 0. Anything else that is not a plain count makes the line unusable:
// read as 0 it would become a baseline, and the next good reading would count the whole total again.
std::optional<std::int64_t> counter(std::string_view field) {
    if (field.empty()) return 0;
    return decimal<std::int64_t>(field, false);
}

}  // namespace

std::optional<std::pair<std::string, std::int32_t>> parseProcAndPID(std::string_view cell) {
    // The last dot splits the cell, so "my.app.42" gives the name "my.app" and the pid 42.
    const auto dot = cell.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view name = cell.substr(0, dot);
    const std::string_view pidText = cell.substr(dot + 1);
    if (name.empty() || pidText.empty()) return std::nullopt;
    // A pid that does not read becomes 0 and is refused together with real zeros and negatives.
    const std::int32_t pid = decimal<std::int32_t>(pidText, true).value_or(0);
    if (pid <= 0) return std::nullopt;
    return std::pair{std::string(name), pid};
}

std::vector<NettopSample> parseNettop(std::string_view text) {
    std::vector<NettopSample> samples;
    const auto lines = nonEmptyLines(text);
    // Index 0 is the header. Empty lines are already gone, so one ahead of the header does not
    // shift it.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto f = fields(lines[i]);
        if (f.size() < 3) continue;
        std::size_t column = 0;
        auto proc = parseProcAndPID(f[0]);
        if (!proc) {
            // With the process cell in field 1 the counters are fields 2 and 3, so a fourth field
            // must exist before they are read.
            if (f.size() < 4) continue;
            proc = parseProcAndPID(f[1]);
            if (!proc) continue;
            column = 1;
        }
        const auto in = counter(f[column + 1]);
        const auto out = counter(f[column + 2]);
        if (!in || !out) continue;
        samples.push_back({proc->second, std::move(proc->first), *in, *out});
    }
    return samples;
}

std::string remoteHostOf(std::string_view remote) {
    remote = remote.substr(0, remote.find(' '));
    if (remote.starts_with('[')) {
        const auto close = remote.find(']');
        if (close != std::string_view::npos) return std::string(remote.substr(1, close - 1));
    }
    const auto colon = remote.rfind(':');
    return std::string(colon == std::string_view::npos ? remote : remote.substr(0, colon));
}

bool isLocalNetworkIP(std::string_view host) {
    for (const std::string_view prefix : {"10.", "192.168.", "169.254.", "fe80:", "fc", "fd"})
        if (host.starts_with(prefix)) return true;
    if (!host.starts_with("172.")) return false;
    std::vector<std::string_view> parts;
    for (std::string_view rest = host; !rest.empty();) {
        const auto dot = std::min(rest.find('.'), rest.size());
        if (dot > 0) parts.push_back(rest.substr(0, dot));
        rest.remove_prefix(std::min(dot + 1, rest.size()));
    }
    if (parts.size() < 2) return false;
    const auto second = decimal<long long>(parts[1], true);
    return second && *second >= 16 && *second <= 31;
}

std::map<std::int32_t, SocketSummary> parseLsof(std::string_view text) {
    std::map<std::int32_t, SocketSummary> result;
    std::int32_t currentPID = 0;
    for (const auto line : nonEmptyLines(text)) {
        const char tag = line[0];
        const std::string_view rest = line.substr(1);
        if (tag == 'p') {
            // A process line that does not read ends the previous process: what follows is not its.
            currentPID = decimal<std::int32_t>(rest, true).value_or(0);
            continue;
        }
        if (tag != 'n' || currentPID <= 0) continue;
        const auto arrow = rest.find("->");
        // A name without an arrow has no remote end. Leaving before the map is touched means a
        // process with only such names gets no entry.
        if (arrow == std::string_view::npos) continue;
        const std::string host = remoteHostOf(rest.substr(arrow + 2));
        auto& summary = result[currentPID];
        if (host.starts_with("127.") || host == "::1" || host == "localhost") {
            summary.hasLoopback = true;
        } else if (isLocalNetworkIP(host)) {
            summary.hasLocal = true;
        } else if (!host.empty()) {
            // The set keeps a host once, however many connections lead to it.
            summary.remoteIPs.insert(host);
            summary.hasExternal = true;
        }
    }
    return result;
}

}  // namespace quorvel::engines
