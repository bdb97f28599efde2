#pragma once

#include <cstdint>
#include <string>

namespace quorvel {

/// Short texts for byte counts and transfer rates, in decimal units (1 KB = 1000 bytes). The unit
/// is chosen from the integer and the number of decimals from the quotient before rounding, so a
/// count just below a unit boundary can read "1000 KB". The texts never depend on the process locale.
struct ByteFormatter {
    /// "0 B", "512 B", "1.5 KB", "150 MB", "1.00 GB", "123 GB".
    static std::string string(std::int64_t bytes);
    /// Full: "0 KB/s", "512 B/s", "1.5 KB/s", "250 KB/s", "2.5 MB/s".
    /// Compact: "0 B/s", "512B", "1.5K", "250K", "2.5M".
    static std::string speedString(std::int64_t bytesPerSecond, bool compact = false);
};

}  // namespace quorvel
