/*
 * Converts the raw bytes of a process's path or name into trimmed, well-formed UTF-8.
 * executablePath and processName both end in trimmed, which repairs the text with validUtf8 before
 * it looks for white space. wellFormedLength drives both loops: it sizes the next sequence or says
 * how many bytes to replace. No state is kept, so equal input gives equal text.
 */
#include "shared/ExecutableIdentity.h"

#include <cstdint>

namespace quorvel::identity {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr std::string_view kDeletedMark = " (deleted)";

// Length of the well-formed sequence at `s[i]`, or 0 together with the length of the maximal
// ill-formed subpart in `bad` (at least 1).
std::size_t wellFormedLength(std::string_view s, std::size_t i, std::size_t& bad) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    const std::uint8_t b0 = byte(i);
    bad = 1;
    if (b0 < 0x80) return 1;
    std::size_t need;
    std::uint8_t lo = 0x80, hi = 0xBF;
    // The limits on the second byte rule out overlong forms (after E0 and F0), surrogates (after
    // ED) and values above U+10FFFF (after F4). C0, C1 and F5 upwards can't start a sequence.
    if (b0 >= 0xC2 && b0 <= 0xDF) need = 1;
    else if (b0 == 0xE0) { need = 2; lo = 0xA0; }
    else if (b0 >= 0xE1 && b0 <= 0xEC) need = 2;
    else if (b0 == 0xED) { need = 2; hi = 0x9F; }
    else if (b0 >= 0xEE && b0 <= 0xEF) need = 2;
    else if (b0 == 0xF0) { need = 3; lo = 0x90; }
    else if (b0 >= 0xF1 && b0 <= 0xF3) need = 3;
    else if (b0 == 0xF4) { need = 3; hi = 0x8F; }
    else return 0;
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) return 0;
        const std::uint8_t b = byte(i + k);
        const std::uint8_t min = k == 1 ? lo : 0x80;
        const std::uint8_t max = k == 1 ? hi : 0xBF;
        if (b < min || b > max) return 0;
        // The bytes matched so far are replaced as one unit: E2 82 41 fails at 41 with bad at 2,
        // so validUtf8 writes one U+FFFD and resumes at 41.
        bad = k + 1;
    }
    return need + 1;
}

// Code point of the well-formed sequence at `s[i]` of length `len`.
std::uint32_t decode(std::string_view s, std::size_t i, std::size_t len) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[i + k])); };
    switch (len) {
        case 1: return byte(0);
        // C3 A9 gives 3 << 6 | 0x29, which is U+00E9.
        case 2: return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
        case 3: return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
        default: return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    }
}

bool isWhitespaceOrNewline(std::uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace

std::string validUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t bad;
        const std::size_t len = wellFormedLength(bytes, i, bad);
        if (len) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            out.append(kReplacement);
            i += bad;
        }
    }
    return out;
}

std::string trimmed(std::string_view text) {
    // Repairing first means wellFormedLength can't return 0 below, which would stall the loop.
    const std::string valid = validUtf8(text);
    std::string_view s = valid;
    // Find the first and one past the last code point that is not white space.
    std::size_t begin = s.size(), end = 0;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t bad;
        const std::size_t len = wellFormedLength(s, i, bad);
        if (!isWhitespaceOrNewline(decode(s, i, len))) {
            // s.size() marks begin as unset, while end follows each code point kept, so inner
            // white space stays.
            if (begin == s.size()) begin = i;
            end = i + len;
        }
        i += len;
    }
    // Empty text and text of nothing but white space both end here.
    if (begin >= end) return {};
    return std::string(s.substr(begin, end - begin));
}

std::string executablePath(std::string_view procExeTarget) {
    std::string_view raw = procExeTarget;
    // The mark is matched on the raw bytes and removed once: "/opt/a (deleted)" becomes "/opt/a".
    // A target that is nothing but the mark is left whole.
    if (raw.size() > kDeletedMark.size() && raw.substr(raw.size() - kDeletedMark.size()) == kDeletedMark) {
        raw.remove_suffix(kDeletedMark.size());
    }
    return trimmed(raw);
}

std::string processName(std::string_view procComm) {
    // /proc/PID/comm ends with a line break, which trimming removes.
    return trimmed(procComm);
}

}  // namespace quorvel::identity
