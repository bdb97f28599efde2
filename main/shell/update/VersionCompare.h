#pragma once

#include <cstdint>
#include <string_view>

namespace quorvel::shell {

/// Compares two dotted versions part by part ("2.10" is newer than "2.9"); a missing part counts
/// 0 and so does a part that is not a decimal integer ("3.0b" equals "3"). Empty parts are
/// dropped ("1..2" equals "1.2"). Returns 1 when `a` is newer, -1 when `b` is, else 0.
int compareSemVer(std::string_view a, std::string_view b);

/// A decimal integer with an optional sign, or 0 when the text is empty, not a number, or too large.
std::int64_t parseDecimalOrZero(std::string_view text);

}  // namespace quorvel::shell
