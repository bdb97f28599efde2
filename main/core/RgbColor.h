#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quorvel {

/// Colours that follow the desktop theme; the user interface picks the actual shade.
enum class SystemColor { label, purple, orange, red, green };

/// An opaque colour with 8-bit channels, as profiles store it: "#" and six hexadecimal digits.
struct RgbColor {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;

    /// The colour of a colour text: white space and line breaks around it are ignored, one
    /// leading "#" is optional, and exactly six hexadecimal digits (either case) must follow.
    /// Anything else gives none.
    static std::optional<RgbColor> fromHex(std::string_view text);

    /// "#RRGGBB" in upper case.
    std::string hexString() const;

    friend bool operator==(const RgbColor&, const RgbColor&) = default;
};

/// What the user interface writes for a colour it cannot express in RGB.
inline constexpr std::string_view kUnconvertibleColorHex = "#D9383A";

/// A colour as the records hand it to the user interface: fixed or theme-dependent.
using DisplayColor = std::variant<RgbColor, SystemColor>;

}  // namespace quorvel
