// SPDX-License-Identifier: MIT
// Code page 437 on a terminal whose locale is not UTF-8: glyphs go out as the
// locale's own characters or through the terminal's line-drawing set, and
// input bytes of the locale come back as code page 437 keys.
#pragma once
#include <cstdint>
#include <string>

// What the terminal's terminfo entry says; empty strings where it says nothing.
struct TerminalStrings {
    std::string acsc, smacs, rmacs, enacs;   // the line-drawing set
    std::string rmkx;                        // keypad and cursor keys to plain keys
    std::string shift_f5, shift_f6;          // the terminal's own Shift+F5 and Shift+F6
};

struct LocaleCharset {
    bool utf8 = true;
    bool single_byte = false;          // each byte 128..255 of the locale is one character or none
    uint8_t locale_of_cp437[128]{};    // locale byte showing a code page 437 glyph 128..255, 0 none
    uint8_t cp437_of_locale[128]{};    // code page 437 byte of a locale byte 128..255, 0 none
    bool locale_defines[128]{};        // the locale byte 128..255 is a printable character
    char32_t unicode_of_locale[128]{}; // the character a locale byte 128..255 stands for, 0 none
    bool locale_has_high = false;      // any of them is
    char acs_of_cp437[128]{};          // byte drawing the glyph in the line-drawing set, 0 none
    std::string smacs, rmacs;          // into and out of the line-drawing set
};

// The locale's character set: nl_langinfo's answer when the locale is installed,
// else the part of the locale's name after the dot; "ANSI_X3.4-1968" when there is none.
std::string locale_codeset();
bool codeset_is_utf8(const std::string& codeset);
LocaleCharset charset_build(const std::string& codeset, const TerminalStrings& terminal);
// The locale byte showing a character, 0 when the locale has none for it.
uint8_t charset_byte_of(const LocaleCharset& cs, char32_t cp);
// A plain ASCII character standing in for a code page 437 glyph 128..255.
char cp437_stand_in(uint8_t byte);
// Code page 437 box-drawing glyphs (179..218).
inline bool cp437_is_line(uint8_t byte) { return byte >= 179 && byte <= 218; }
