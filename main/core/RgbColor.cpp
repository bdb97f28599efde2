#include "main/core/RgbColor.h"

#include "shared/ExecutableIdentity.h"

namespace quorvel {

namespace {
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::optional<RgbColor> RgbColor::fromHex(std::string_view text) {
    const std::string trimmed = identity::trimmed(text);
    std::string_view digits = trimmed;
    if (!digits.empty() && digits.front() == '#') digits.remove_prefix(1);
    if (digits.size() != 6) return std::nullopt;
    std::uint8_t channels[3];
    for (std::size_t i = 0; i < 3; ++i) {
        const int hi = hexDigit(digits[2 * i]);
        const int lo = hexDigit(digits[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        channels[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return RgbColor{channels[0], channels[1], channels[2]};
}

std::string RgbColor::hexString() const {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string s = "#";
    for (std::uint8_t c : {red, green, blue}) {
        s.push_back(kDigits[c >> 4]);
        s.push_back(kDigits[c & 0xF]);
    }
    return s;
}

}  // namespace quorvel
