/*
 * Reads desktop entry text in three stages that callers chain: `parse` picks the wanted keys,
 * `execArguments` splits the command, and `program` finds what it really starts. Backslashes are
 * undone twice on the way, first as string escapes while parsing and then as quoting while
 * splitting. Malformed lines are skipped, whereas an open quote rejects the whole command.
 */
#include "main/shell/popover/DesktopEntry.h"

namespace quorvel::shell {

namespace {

// Also drops a trailing carriage return, so files with CRLF line ends read the same.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

/// The escapes of a string value: \s, \n, \t, \r and \\.
std::string unescaped(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A lone backslash at the very end has nothing to escape and is kept.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[++i]) {
            case 's': out += ' '; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '\\': out += '\\'; break;
            // An unknown escape keeps its backslash, which leaves sequences such as \" for the
            // later quoting step.
            default: out += '\\', out += value[i]; break;
        }
    }
    return out;
}

// Exact match only: "True" or "1" count as false.
bool isTrue(std::string_view value) { return value == "true"; }

/// An unquoted argument without its field codes; none when it was nothing but field codes.
std::optional<std::string> withoutFieldCodes(const std::string& word) {
    // "%U" gives none, "--url=%u" gives "--url=" and "100%%" gives "100%".
    std::string out;
    bool hadCode = false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (word[i] != '%' || i + 1 == word.size()) {
            out += word[i];
            continue;
        }
        if (word[++i] == '%') {
            out += '%';
        } else {
            hadCode = true;  // %f %F %u %U %i %c %k and the deprecated ones all go
        }
    }
    if (hadCode && out.empty()) return std::nullopt;
    return out;
}

}  // namespace

std::optional<DesktopEntry> DesktopEntry::parse(std::string_view text) {
    std::optional<DesktopEntry> entry;
    bool inGroup = false;
    // One mark for each entry of `fields` below, in the same order; a key added there needs a
    // larger array.
    bool seen[7] = {};
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            inGroup = line == "[Desktop Entry]";
            // A second group of the same name continues the first entry instead of wiping it.
            if (inGroup && !entry) entry.emplace();
            continue;
        }
        const auto equals = line.find('=');
        // Being in the group implies that `entry` exists, so this check must come before the
        // pointers into it are taken.
        if (!inGroup || equals == std::string_view::npos) continue;
        const std::string_view key = trimmed(line.substr(0, equals));
        // Only the first equals sign splits the line, so "Exec=env A=1 run" keeps "env A=1 run" as
        // its value.
        const std::string_view value = trimmed(line.substr(equals + 1));
        const struct {
            std::string_view key;
            std::string* text;
            bool* flag;
        } fields[] = {{"Type", &entry->type, nullptr},       {"Name", &entry->name, nullptr},
                      {"Exec", &entry->exec, nullptr},       {"TryExec", &entry->tryExec, nullptr},
                      {"Icon", &entry->icon, nullptr},       {"Hidden", nullptr, &entry->hidden},
                      {"NoDisplay", nullptr, &entry->noDisplay}};
        for (std::size_t i = 0; i < std::size(fields); ++i) {
            if (key != fields[i].key || seen[i]) continue;
            // Marked even when the value is empty, so a later repeat cannot fill it in.
            seen[i] = true;
            if (fields[i].text) *fields[i].text = unescaped(value);
            if (fields[i].flag) *fields[i].flag = isTrue(value);
        }
    }
    return entry;
}

// `"/opt/My App/run" --open %U` becomes the two arguments "/opt/My App/run" and "--open".
std::optional<std::vector<std::string>> DesktopEntry::execArguments(std::string_view exec) {
    std::vector<std::string> arguments;
    std::size_t i = 0;
    while (i < exec.size()) {
        if (exec[i] == ' ' || exec[i] == '\t') {
            ++i;
            continue;
        }
        std::string word;
        // One quoted part marks the whole word as quoted, so its field codes stay, and an empty
        // pair of quotes still yields an empty argument.
        bool quoted = false;
        while (i < exec.size() && exec[i] != ' ' && exec[i] != '\t') {
            if (exec[i] != '"') {
                word += exec[i++];
                continue;
            }
            // Inside quotes a backslash keeps ", `, $ and \ literal; field codes stay as written.
            quoted = true;
            ++i;
            for (;;) {
                if (i == exec.size()) return std::nullopt;
                const char c = exec[i++];
                if (c == '"') break;
                // A backslash before any other character stays in the word, as does one outside
                // quotes.
                if (c == '\\' && i < exec.size() && std::string_view("\"`$\\").find(exec[i]) != std::string_view::npos) {
                    word += exec[i++];
                } else {
                    word += c;
                }
            }
        }
        if (quoted) {
            arguments.push_back(std::move(word));
        } else if (auto kept = withoutFieldCodes(word)) {
            arguments.push_back(std::move(*kept));
        }
    }
    return arguments;
}

// For "env -u LANG A=1 /opt/x/run" the walk skips LANG as the value of -u, then the assignment,
// and returns "/opt/x/run".
std::optional<std::string> DesktopEntry::program(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return std::nullopt;
    const std::string& first = arguments.front();
    const bool isEnv = first == "env" || (first.size() > 4 && first.ends_with("/env"));
    if (!isEnv) return first;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        if (word == "-u" || word == "--unset" || word == "-C" || word == "--chdir") {
            ++i;  // these take the next word as their value
        } else if (word.starts_with('-') || word.find('=') != std::string::npos) {
            // Options with an attached value, such as "--unset=LANG", are a single word and need
            // no extra skip.
            continue;
        } else {
            return word;
        }
    }
    // Here env was given nothing to start.
    return std::nullopt;
}

}  // namespace quorvel::shell
