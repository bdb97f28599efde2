#include "main/preferences/profiles/LimitText.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "shared/ExecutableIdentity.h"

namespace quorvel::preferences {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

/// Whether `s` is exactly [+-]? (digits [. digits?] | . digits) ([eE] [+-]? digits)?. Written out
/// because the library parsers each differ from it: from_chars refuses a "+", strtod takes
/// "inf", "nan" and hexadecimal numbers and follows the locale.
bool isDecimal(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < s.size() && isDigit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && isDigit(s[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exponentDigits = 0;
        while (i < s.size() && isDigit(s[i])) ++i, ++exponentDigits;
        if (exponentDigits == 0) return false;
    }
    return i == s.size();
}

double clamped(double number) { return std::clamp(number, LimitText::kMinimum, LimitText::kMaximum); }

}  // namespace

std::optional<double> LimitText::parse(std::string_view text) {
    std::string s = identity::trimmed(text);
    std::replace(s.begin(), s.end(), ',', '.');
    if (!isDecimal(s)) return std::nullopt;
    std::string_view digits = s;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Out of range is reported as an error; a value too large to hold is no number at all.
    if (error != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<double> LimitText::live(std::string_view text) {
    const auto number = parse(text);
    if (!number || *number <= 0) return std::nullopt;
    return clamped(*number);
}

double LimitText::end(std::string_view text) { return live(text).value_or(kFallback); }

std::string LimitText::format(double value) {
    char buffer[64];
    const int precision = std::fmod(value, 1.0) == 0 ? 0 : 1;
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
    if (result.ec != std::errc()) return "1";
    return std::string(buffer, result.ptr);
}

}  // namespace quorvel::preferences
