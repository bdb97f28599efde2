#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::preferences {

/// The rules of the data-limit field: how its text becomes a number and a number becomes text.
/// Independent of the process locale: a German desktop still reads "1,5" and "1.5" alike and is
/// shown "1.5".
struct LimitText {
    /// The smallest limit the field sets.
    static constexpr double kMinimum = 0.1;
    /// The largest: 1e9 of either unit stays far inside the signed 64-bit byte count
    /// (1e9 GB = 1e18 bytes), so switching MB to GB can never overflow it.
    static constexpr double kMaximum = 1e9;
    /// What ending an edit with no usable number sets.
    static constexpr double kFallback = 1.0;

    /// The number in `text`: trimmed, "," read as ".", then the whole text a decimal number
    /// (optional sign, digits with at most one point, optional exponent) with a finite value.
    static std::optional<double> parse(std::string_view text);

    /// While typing: the limit a text sets, or none (0, negative or no number leave it as it is).
    static std::optional<double> live(std::string_view text);

    /// At the end of an edit: the limit a text sets; 0, negative or no number give 1.0.
    static double end(std::string_view text);

    /// `value` as the field shows it: no decimals when it is whole, else one ("2.75" shows "2.8").
    static std::string format(double value);
};

}  // namespace quorvel::preferences
