/*
 * Lower-cases names by code point and bases equality, search and ordering on the result. Text is
 * first made valid UTF-8, then decoded, mapped letter by letter and encoded again, so the other
 * functions here work on well-formed lower-case bytes. Ordering uses the user's collation in two
 * forms, a direct comparison of a pair and a key for sorting many texts. Both collation calls work
 * on C strings, so texts with NUL bytes take paths of their own.
 */
#include "main/core/TextCompare.h"

#include <locale.h>
#include <string.h>
#include <wchar.h>
#include <wctype.h>

#include <cstdint>

#include "shared/ExecutableIdentity.h"

namespace quorvel::text {

namespace {

// Locales are made once and live for the process; the C.UTF-8 one knows every Unicode letter
// whatever the user's own language is.
locale_t unicodeCtype() {
    static locale_t locale = [] {
        locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        // With the plain C fallback ASCII letters still fold, because lowercased maps those
        // without asking the locale.
        return l ? l : ::newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
    }();
    return locale;
}

locale_t userCollation() {
    static locale_t locale = [] {
        locale_t l = ::newlocale(LC_COLLATE_MASK | LC_CTYPE_MASK, "", static_cast<locale_t>(0));
        return l ? l : ::newlocale(LC_COLLATE_MASK | LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    }();
    return locale;
}

// Expects well-formed UTF-8, since the lead byte alone decides the length and continuation bytes
// are not checked. For example C3 89 has length 2 and gives (0x03 << 6) | 0x09 = 0xC9.
std::u32string decode(std::string_view valid) {
    std::u32string out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size();) {
        const auto b = static_cast<unsigned char>(valid[i]);
        std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        // Keeps the inner loop from reading past the end if a sequence were cut short.
        if (i + len > valid.size()) len = valid.size() - i;
        char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
        out.push_back(c);
        i += len;
    }
    return out;
}

// The inverse of decode: 0xE9 is below 0x800 and becomes C3 A9.
void encode(char32_t c, std::string& out) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace

std::string lowercased(std::string_view s) {
    const std::string valid = identity::validUtf8(s);
    std::string out;
    out.reserve(valid.size());
    const locale_t locale = unicodeCtype();
    for (char32_t c : decode(valid)) {
        // ASCII is mapped by hand, so 'A' (65) becomes 'a' (97) in every locale and the common
        // case skips the locale call.
        if (c < 0x80) {
            out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
        } else {
            encode(static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), locale)), out);
        }
    }
    return out;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) { return lowercased(a) == lowercased(b); }

bool containsIgnoringCase(std::string_view haystack, std::string_view needle) {
    return lowercased(haystack).find(lowercased(needle)) != std::string::npos;
}

// Case is removed before collating, so names that differ only in case compare as 0.
int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b) {
    const std::string la = lowercased(a), lb = lowercased(b);
    // strcoll stops at a NUL byte, so names holding one fall back to byte order.
    if (la.find('\0') != std::string::npos || lb.find('\0') != std::string::npos) return la.compare(lb);
    const int c = ::strcoll_l(la.c_str(), lb.c_str(), userCollation());
    return c;
}

std::string localizedSortKey(std::string_view s) {
    const std::string lowered = lowercased(s);
    std::string key;
    // strxfrm stops at a NUL byte: each piece between them is transformed, and the NUL kept as
    // a separator that orders before every byte of a transformed piece.
    for (std::size_t start = 0;;) {
        const std::size_t end = lowered.find('\0', start);
        const std::string piece = lowered.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::size_t offset = key.size();
        // A first guess only: a piece of 5 bytes gets 36. The loop corrects it when the collation
        // needs more.
        std::size_t room = piece.size() * 4 + 16;
        for (;;) {
            key.resize(offset + room);
            const std::size_t needed = ::strxfrm_l(key.data() + offset, piece.c_str(), room, userCollation());
            // The returned length leaves out the terminating NUL, so a result equal to room did
            // not fit and the buffer content cannot be used.
            if (needed < room) {
                key.resize(offset + needed);
                break;
            }
            // One more than the reported length makes space for the NUL, so the second pass fits.
            room = needed + 1;
        }
        if (end == std::string::npos) return key;
        key.push_back('\0');
        start = end + 1;
    }
}

}  // namespace quorvel::text
