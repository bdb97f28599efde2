#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

/// Arithmetic on counters, limits and durations that clamps at the ends of the 64-bit range
/// instead of overflowing: a stored value may be anything a file held, and a wrapped counter or
/// a double converted out of range would turn a large number into a small or negative one.
namespace quorvel::saturating {

inline constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
inline constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

constexpr std::int64_t add(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? kMax : kMin;
    return r;
}

/// For byte counts that never go negative.
constexpr std::uint64_t add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    if (__builtin_add_overflow(a, b, &r)) return std::numeric_limits<std::uint64_t>::max();
    return r;
}

constexpr std::int64_t subtract(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? kMax : kMin;
    return r;
}

constexpr std::int64_t multiply(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r)) return (a < 0) == (b < 0) ? kMax : kMin;
    return r;
}

/// `value` truncated toward zero, clamped to the 64-bit range; NaN gives `ifNaN`.
inline std::int64_t truncate(double value, std::int64_t ifNaN = 0) {
    if (std::isnan(value)) return ifNaN;
    // 2^63 is exactly representable; every double below it (and at or above -2^63) fits.
    constexpr double kLimit = 9223372036854775808.0;
    if (value >= kLimit) return kMax;
    if (value < -kLimit) return kMin;
    return static_cast<std::int64_t>(value);
}

}  // namespace quorvel::saturating
