#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {
class QuorvelStore;
}

namespace quorvel::shell {

/// A four-character code: the four ASCII characters packed big-endian, the first in the highest byte.
constexpr std::uint32_t fourChar(std::string_view text) {
    std::uint32_t code = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        code = (code << 8) | static_cast<std::uint8_t>(i < text.size() ? text[i] : ' ');
    }
    return code;
}

namespace scriptCode {
inline constexpr std::uint32_t on = fourChar("on  ");
inline constexpr std::uint32_t off = fourChar("off ");
inline constexpr std::uint32_t onRemember = fourChar("onr ");
inline constexpr std::uint32_t offRemember = fourChar("offr");
inline constexpr std::uint32_t none = fourChar("none");
inline constexpr std::uint32_t automatic = fourChar("auto");
inline constexpr std::uint32_t manual = fourChar("manu");
}  // namespace scriptCode

/// The code a script writes as text: up to four ASCII characters, trailing blanks optional ("on"
/// and "on  " are the same code). None for anything longer or not ASCII.
std::optional<std::uint32_t> codeFromText(std::string_view text);
/// The code's four characters without trailing blanks ("on  " reads "on").
std::string textOfCode(std::uint32_t code);

/// The application's three scriptable properties over the store: the filtering switch, the active
/// profile and the profile switch mode. Unknown codes and unknown profile names change nothing.
/// Main queue only, like the store.
class ScriptingProperties {
public:
    explicit ScriptingProperties(QuorvelStore& store) : store_(store) {}

    /// "on  " while filtering is on, else "off ".
    std::uint32_t filterStatus() const;
    /// "on  " and "off " switch filtering as the user; "onr " and "offr" also remember it for the
    /// current network.
    void setFilterStatus(std::uint32_t code);

    /// The active profile's name.
    std::string profile() const;
    /// Selects the first profile of that name, ignoring case, as the manual profile.
    void setProfile(const std::string& name);

    /// "none", "auto" or "manu" for the profile switch mode.
    std::uint32_t profileType() const;
    void setProfileType(std::uint32_t code);

private:
    QuorvelStore& store_;
};

}  // namespace quorvel::shell
