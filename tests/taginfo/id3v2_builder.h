// SPDX-License-Identifier: MIT
// ID3v2 tags built byte by byte for the tests.
#pragma once
#include <cstdint>
#include <string>

namespace id3v2 {

inline std::string syncsafe(uint32_t v) {
    return {static_cast<char>((v >> 21) & 0x7F), static_cast<char>((v >> 14) & 0x7F),
            static_cast<char>((v >> 7) & 0x7F), static_cast<char>(v & 0x7F)};
}

inline std::string big_endian(uint32_t v, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

// Code points as UTF-16 code units, surrogate pairs above U+FFFF.
inline std::string utf16(const std::u32string& text, bool big, bool bom) {
    std::string out;
    auto unit = [&](uint32_t u) {
        char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out += big ? std::string{hi, lo} : std::string{lo, hi};
    };
    if (bom) unit(0xFEFF);
    for (char32_t cp : text) {
        if (cp > 0xFFFF) {
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

inline std::string utf8(const std::u32string& text) {
    std::string out;
    for (char32_t cp : text) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

enum Encoding { LATIN1 = 0, UTF16_LE = 1, UTF16_BE_BOM = 11, UTF16_BE = 2, UTF8 = 3 };

// A text in an encoding, with its encoding byte before it (Latin-1: code points below 256).
inline std::string text(Encoding e, const std::u32string& s) {
    switch (e) {
    case LATIN1: {
        std::string out(1, '\0');
        for (char32_t cp : s) out += static_cast<char>(cp);
        return out;
    }
    case UTF16_LE: return std::string(1, '\1') + utf16(s, false, true);
    case UTF16_BE_BOM: return std::string(1, '\1') + utf16(s, true, true);
    case UTF16_BE: return std::string(1, '\2') + utf16(s, true, false);
    case UTF8: return std::string(1, '\3') + utf8(s);
    }
    return "";
}

// A comment frame's body: encoding, language, description, text (Latin-1).
inline std::string comment(const std::string& description, const std::string& body) {
    return std::string(1, '\0') + "eng" + description + std::string(1, '\0') + body;
}

// One frame of the version's layout; the size is the body's.
inline std::string frame(int version, const std::string& id, const std::string& body, uint8_t format = 0) {
    if (version == 2) return id + big_endian(static_cast<uint32_t>(body.size()), 3) + body;
    std::string size = version == 3 ? big_endian(static_cast<uint32_t>(body.size()), 4)
                                    : syncsafe(static_cast<uint32_t>(body.size()));
    return id + size + std::string(1, '\0') + static_cast<char>(format) + body;
}

// The 0 byte after every 0xFF that is followed by 0 or by a byte of 0xE0 or more,
// and after a last 0xFF.
inline std::string unsynchronise(const std::string& bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        out += bytes[i];
        if (static_cast<uint8_t>(bytes[i]) == 0xFF &&
            (i + 1 == bytes.size() || bytes[i + 1] == 0 || static_cast<uint8_t>(bytes[i + 1]) >= 0xE0))
            out += '\0';
    }
    return out;
}

// The tag header and the body (frames, any extended header, padding), declaring
// `declared` bytes (the body's size when 0).
inline std::string tag(int version, const std::string& body, uint8_t flags = 0, uint32_t declared = 0) {
    return "ID3" + std::string{static_cast<char>(version), 0, static_cast<char>(flags)} +
           syncsafe(declared ? declared : static_cast<uint32_t>(body.size())) + body;
}

}  // namespace id3v2
