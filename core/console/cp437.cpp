// SPDX-License-Identifier: MIT
#include "core/console/cp437.h"

#include <cstring>

namespace {

// Converts single bytes, code points and UTF-8 sequences into one another, with no state kept
// between calls. One table serves both directions: it is indexed by byte minus 128 on the way to
// Unicode and searched on the way back, so its order is the mapping. Raw UTF-8 must pass
// utf8_sequence_length before utf8_decode, which checks nothing itself. The string builders turn
// each byte into a code point and append what utf8_encode makes of it.
const char32_t high_half[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

}  // namespace

char32_t cp437_to_unicode(uint8_t byte) { return byte < 128 ? byte : high_half[byte - 128]; }

// The result 0 is ambiguous only for cp 0 itself, which maps to 0 like a code point the table
// lacks.
uint8_t unicode_to_cp437(char32_t cp) {
    if (cp < 128) return static_cast<uint8_t>(cp);
    for (int i = 0; i < 128; ++i)
        if (high_half[i] == cp) return static_cast<uint8_t>(128 + i);
    return 0;
}

// ASCII also gives 0, so callers test for bytes below 0x80 where that matters. A sequence cut off
// by n gives 0 just like a malformed one.
int utf8_sequence_length(const unsigned char* s, int n) {
    if (n <= 0) return 0;
    unsigned char c = s[0];
    int len;
    char32_t min;
    // Lead bytes 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF) len = 2, min = 0x80;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, min = 0x800;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, min = 0x10000;
    else return 0;
    if (n < len) return 0;
    for (int i = 1; i < len; ++i)
        if ((s[i] & 0xC0) != 0x80) return 0;
    char32_t cp = utf8_decode(s, len);
    // The lead byte alone does not rule out every bad value: E0 80 80 decodes to 0, below its min
    // of 0x800, and F4 90 80 80 to 0x110000.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

char32_t utf8_decode(const unsigned char* s, int length) {
    char32_t cp = length == 2 ? (s[0] & 0x1F) : length == 3 ? (s[0] & 0x0F) : (s[0] & 0x07);
    // Each continuation byte adds six bits: E2 96 88 goes from 0x2 to 0x96 to 0x2588.
    for (int i = 1; i < length; ++i) cp = (cp << 6) | (s[i] & 0x3F);
    return cp;
}

namespace {

template <typename CodePoint>
std::string one_byte_to_utf8(const char* text, size_t n, CodePoint code_point) {
    std::string out;
    char buf[4];
    // i < n is tested first, so a full field without a closing 0 is not read past its end. The
    // cast keeps high bytes from turning negative where char is signed.
    for (size_t i = 0; i < n && text[i]; ++i)
        out.append(buf, static_cast<size_t>(utf8_encode(code_point(static_cast<uint8_t>(text[i])), buf)));
    return out;
}

}  // namespace

std::string latin1_to_utf8(const char* text, size_t n) {
    return one_byte_to_utf8(text, n, [](uint8_t b) { return char32_t{b}; });
}

std::string cp437_to_utf8(const char* text, size_t n) { return one_byte_to_utf8(text, n, cp437_to_unicode); }

std::string utf8_or_cp437(const char* text) {
    std::string out;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    const int n = static_cast<int>(std::strlen(text));
    char buf[4];
    for (int i = 0; i < n;) {
        // A stray high byte gives 0 and is converted alone, so 0x81 becomes U+00FC, written C3 BC,
        // and the scan resumes at the next byte.
        int len = s[i] < 0x80 ? 1 : utf8_sequence_length(s + i, n - i);
        if (len > 0) {
            out.append(text + i, static_cast<size_t>(len));
            i += len;
        } else {
            out.append(buf, static_cast<size_t>(utf8_encode(cp437_to_unicode(s[i++]), buf)));
        }
    }
    return out;
}

// No closing 0 is written; callers must use the returned length.
int utf8_encode(char32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}
