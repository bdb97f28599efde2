#include "main/core/ByteFormatter.h"

#include <charconv>
#include <string_view>

namespace quorvel {

namespace {

// Fixed-point text of `value` as printf's "%.Nf" writes it in the C locale (ties to even on exact
// binary values), whatever locale the process has set.
std::string fixed(double value, int decimals) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return std::string(buffer, result.ptr);
}

std::string scaled(std::int64_t n, double divisor, int decimalsBelow100, std::string_view suffix) {
    const double v = static_cast<double>(n) / divisor;
    return fixed(v, v >= 100 ? 0 : decimalsBelow100).append(suffix);
}

}  // namespace

std::string ByteFormatter::string(std::int64_t n) {
    if (n < 1) return "0 B";
    if (n <= 999) return std::to_string(n) + " B";
    if (n <= 999999) return scaled(n, 1e3, 1, " KB");
    if (n <= 999999999) return scaled(n, 1e6, 1, " MB");
    return scaled(n, 1e9, 2, " GB");
}

std::string ByteFormatter::speedString(std::int64_t n, bool compact) {
    if (n < 1) return compact ? "0 B/s" : "0 KB/s";
    if (n <= 999) return std::to_string(n) + (compact ? "B" : " B/s");
    if (n <= 999999) return scaled(n, 1e3, 1, compact ? "K" : " KB/s");
    return fixed(static_cast<double>(n) / 1e6, 1).append(compact ? "M" : " MB/s");
}

}  // namespace quorvel
