#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::shell {

/// The keys of a desktop entry file's "[Desktop Entry]" group that tell which program it starts
/// and which icon it shows. Only read, never run.
struct DesktopEntry {
    std::string type;
    std::string name;
    std::string exec;
    std::string tryExec;
    std::string icon;
    bool hidden = false;
    bool noDisplay = false;

    /// The entry in `text`, or none when it has no "[Desktop Entry]" group. Localised keys
    /// ("Name[de]") are skipped; a repeated key keeps its first value.
    static std::optional<DesktopEntry> parse(std::string_view text);

    /// `exec` split into arguments by the desktop-entry quoting rules, with field codes (%U, %f,
    /// %i, ...) dropped and "%%" kept as "%". None when a quote is left open.
    static std::optional<std::vector<std::string>> execArguments(std::string_view exec);

    /// The program an argument list starts: its first word, or, when that is `env`, the first word
    /// after env's options and VAR=value assignments. None for an empty list.
    static std::optional<std::string> program(const std::vector<std::string>& arguments);
};

}  // namespace quorvel::shell
