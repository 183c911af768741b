// SPDX-License-Identifier: MIT
#include "library/text.h"

#include <cstring>
#include <vector>

namespace {

// Length of the well-formed UTF-8 sequence at s (at most n bytes), or 0.
size_t utf8_length(const unsigned char* s, size_t n) {
    unsigned char c = s[0];
    size_t len;
    unsigned min;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4, min = 0x10000;
    } else {
        return 0;
    }
    if (n < len) return 0;
    unsigned cp = c & (0x7F >> len);
    for (size_t i = 1; i < len; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// Length in bytes of the character at s.
size_t char_length(const unsigned char* s, size_t n) {
    if (s[0] < 0x80) return 1;
    size_t len = utf8_length(s, n);
    return len ? len : 1;
}

}  // namespace

bool is_utf8_text(const char* text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    size_t n = std::strlen(text);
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
    if (n <= characters) return text;
    std::vector<size_t> starts;
    starts.reserve(n);
    for (size_t i = 0; i < n; i += char_length(s + i, n - i)) starts.push_back(i);
    if (starts.size() <= characters) return text;
    return text + starts[starts.size() - characters];
}
