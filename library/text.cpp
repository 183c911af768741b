// SPDX-License-Identifier: MIT
#include "library/text.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/console/cp437.h"

namespace {

// Length of the well-formed UTF-8 sequence at s (at most n bytes), or 0.
size_t utf8_length(const unsigned char* s, size_t n) {
    // A UTF-8 sequence has at most 4 bytes, so capping n loses nothing and keeps the conversion to
    // int in range for very long texts.
    return static_cast<size_t>(utf8_sequence_length(s, static_cast<int>(std::min<size_t>(n, 4))));
}

// Length in bytes of the character at s.
size_t char_length(const unsigned char* s, size_t n) {
    if (s[0] < 0x80) return 1;
    size_t len = utf8_length(s, n);
    // A byte that starts no valid sequence counts as one character; a length of 0 would keep the
    // loop in last_characters from advancing.
    return len ? len : 1;
}

}  // namespace

bool is_utf8_text(const char* text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    size_t n = std::strlen(text);
    // Stays false for an empty or pure ASCII text, so such a text gives false here and in
    // has_non_utf8_bytes alike.
    bool high = false;
    for (size_t i = 0; i < n;) {
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        size_t len = utf8_length(s + i, n - i);
        if (len == 0) return false;
        high = true;
        i += len;
    }
    return high;
}

bool has_non_utf8_bytes(const char* text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    size_t n = std::strlen(text);
    for (size_t i = 0; i < n;) {
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        size_t len = utf8_length(s + i, n - i);
        if (len == 0) return true;
        i += len;
    }
    return false;
}

const char* last_characters(const char* text, size_t characters) {
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    size_t n = std::strlen(text);
    // A text never has more characters than bytes, so a short one needs no counting.
    if (n <= characters) return text;
    std::vector<size_t> starts;
    starts.reserve(n);
    for (size_t i = 0; i < n; i += char_length(s + i, n - i)) starts.push_back(i);
    if (starts.size() <= characters) return text;
    // The result points into text itself. For "Piña" in UTF-8 the characters start at bytes 0, 1,
    // 2 and 4, so the last two begin at starts[2] = 2, which is "ña".
    return text + starts[starts.size() - characters];
}

namespace {

// The base letters of U+00C0..U+00FF and U+0100..U+017F ('*': two letters, below).
const char LATIN1_BASE[] = "aaaaaa*ceeeeiiiidnooooo\xD7ouuuuy\xFE*aaaaaa*ceeeeiiiidnooooo\xF7ouuuuy\xFEy";
const char EXTENDED_A_BASE[] =
    "aaaaaaccccccccddddeeeeeeeeeegggggggghhhhiiiiiiiiii**jjkkkllllllllllnnnnnnnnnoooooo**rrrrrrssssssssttttttuuuuuuuuu"
    "uuuwwyyyzzzzzzs";
// The sizes are 64 and 128 letters plus the 0 byte. The tables are indexed by code point, so one
// letter too few or too many would shift the folding of those behind it.
static_assert(sizeof LATIN1_BASE == 65 && sizeof EXTENDED_A_BASE == 129, "one letter per character");

// Greek letters with a tonos, and final sigma, by their plain lower-case letter.
struct Folded {
    char32_t from, to;
};
const Folded GREEK[] = {{0x386, 0x3B1}, {0x388, 0x3B5}, {0x389, 0x3B7}, {0x38A, 0x3B9}, {0x38C, 0x3BF},
                        {0x38E, 0x3C5}, {0x38F, 0x3C9}, {0x3AC, 0x3B1}, {0x3AD, 0x3B5}, {0x3AE, 0x3B7},
                        {0x3AF, 0x3B9}, {0x3CC, 0x3BF}, {0x3CD, 0x3C5}, {0x3CE, 0x3C9}, {0x3C2, 0x3C3},
                        {0x3CA, 0x3B9}, {0x3CB, 0x3C5}, {0x390, 0x3B9}, {0x3B0, 0x3C5}};

// Appends none, one or two characters, so a folded text can be shorter or longer than its source:
// a combining accent vanishes, while ß becomes "ss".
void put_folded(char32_t cp, std::u32string& out) {
    if (cp < 0x80) {
        out += cp >= 'A' && cp <= 'Z' ? cp + 32 : cp;
        return;
    }
    if (cp >= 0x300 && cp <= 0x36F) return;   // a combining accent
    auto two = [&out](char32_t a, char32_t b) {
        out += a;
        out += b;
    };
    if (cp >= 0xC0 && cp <= 0xFF) {
        const char base = LATIN1_BASE[cp - 0xC0];
        // The table also holds bytes above 127, such as 0xD7 for the sign ×. Where char is signed,
        // they would widen to a wrong code point without the cast.
        if (base != '*') out += static_cast<unsigned char>(base);
        else if (cp == 0xDF) two('s', 's');
        else two('a', 'e');   // Æ æ
        return;
    }
    if (cp >= 0x100 && cp <= 0x17F) {
        const char base = EXTENDED_A_BASE[cp - 0x100];
        // The '*' entries are the pairs 0x132/0x133 and 0x152/0x153, so one comparison is enough
        // to tell ij from oe.
        if (base != '*') out += static_cast<unsigned char>(base);
        else if (cp <= 0x133) two('i', 'j');
        else two('o', 'e');   // Œ œ
        return;
    }
    for (const Folded& g : GREEK)
        if (g.from == cp) {
            out += g.to;
            return;
        }
    if (cp >= 0x391 && cp <= 0x3AB) cp += 0x20;                   // Greek capitals
    else if (cp >= 0x410 && cp <= 0x42F) cp += 0x20;              // Cyrillic capitals
    else if (cp >= 0x400 && cp <= 0x40F) cp += 0x50;
    // Has to follow the lowering above: the capital 0x401 first becomes 0x451 (+0x50) and only
    // then 0x435, the same as a plain capital 0x415 (+0x20).
    if (cp == 0x451) cp = 0x435;                                   // ё as е
    out += cp;
}

}  // namespace

void search_form(const char* text, std::u32string& out) {
    out.clear();
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    const size_t n = std::strlen(text);
    for (size_t i = 0; i < n;) {
        if (s[i] < 0x80) {
            put_folded(s[i++], out);
            continue;
        }
        size_t len = utf8_length(s + i, n - i);
        if (len > 0) {
            put_folded(utf8_decode(s + i, static_cast<int>(len)), out);
            i += len;
        } else {
            // A stray high byte is taken alone and then folded like any other character: 0xA4 in
            // "Pi\xA4a" is ñ in code page 437 and ends as n, so the text matches "Piña" in UTF-8.
            put_folded(cp437_to_unicode(s[i++]), out);
        }
    }
}
