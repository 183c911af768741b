// SPDX-License-Identifier: MIT
#include "core/console/charset.h"

#include <iconv.h>
#include <langinfo.h>

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "core/console/cp437.h"

namespace {

// Stand-ins for code page 437 128..255, in the page's order: the letter without
// its accent, a box's corners and joints as '+', its lines as '-', '|' and '=',
// blocks and shades by their darkness.
const char STAND_INS[] =
    "CueaaaaceeeiiiAA" "EaAooouuyOUcLYPf" "aiounNao?--\?\?!<>" ".:#|++++++|+++++"
    "++++-++++++++=++" "+++++++++++#####" "asGpSsutFOOd8fen" "=+><()/~o..vn2# ";
// 128 glyphs plus the string's closing 0. cp437_stand_in indexes the table by byte - 128 with no
// check of its own, so a character lost or added here would shift or overrun it.
static_assert(sizeof STAND_INS == 129, "one stand-in per glyph");

// The line-drawing set's names (VT100 letters) of the glyphs it can draw, in
// order of preference; double lines are drawn single.
struct AcsGlyph {
    uint8_t cp437;
    // Tried from left to right until the terminal has one: "ha" takes h where acsc lists it and
    // falls back to a.
    const char* names;
};
const AcsGlyph ACS_GLYPHS[] = {
    {196, "q"}, {205, "q"}, {179, "x"}, {186, "x"},
    {218, "l"}, {201, "l"}, {213, "l"}, {214, "l"},
    {191, "k"}, {187, "k"}, {184, "k"}, {183, "k"},
    {192, "m"}, {200, "m"}, {212, "m"}, {211, "m"},
    {217, "j"}, {188, "j"}, {190, "j"}, {189, "j"},
    {195, "t"}, {204, "t"}, {198, "t"}, {199, "t"},
    {180, "u"}, {185, "u"}, {181, "u"}, {182, "u"},
    {193, "v"}, {202, "v"}, {207, "v"}, {208, "v"},
    {194, "w"}, {203, "w"}, {209, "w"}, {210, "w"},
    {197, "n"}, {206, "n"}, {216, "n"}, {215, "n"},
    {219, "0"}, {176, "ha"}, {177, "a"}, {178, "a"},
    {248, "f"}, {241, "g"}, {250, "~"}, {249, "~"}, {227, "{"}, {243, "y"}, {242, "z"}, {156, "}"},
};

// Converts one character with iconv; the number of bytes written, -1 when it cannot.
int convert(iconv_t cd, const char* in, size_t in_length, char* out, size_t out_room) {
    // Puts the descriptor back in its initial state, so that a character that failed before cannot
    // affect this one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in);
    char* dst = out;
    size_t left = in_length, room = out_room;
    if (iconv(cd, &src, &left, &dst, &room) == static_cast<size_t>(-1) || left != 0) return -1;
    return static_cast<int>(out_room - room);
}

// Lowest byte first, as the UTF-32LE descriptors expect: U+2500 becomes 00 25 00 00.
void put_utf32(char32_t cp, char* out) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((cp >> (8 * i)) & 0xFF);
}

char32_t get_utf32(const char* in) {
    char32_t cp = 0;
    // Going through unsigned char keeps a byte of 0x80 or more from being sign-extended over the
    // higher bits.
    for (int i = 0; i < 4; ++i) cp |= static_cast<char32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
    return cp;
}

// The two directions are filled independently; where iconv cannot open one, its tables keep their
// zeros, which mean "none".
void fill_from_locale(LocaleCharset& cs, const std::string& codeset) {
    iconv_t to_locale = iconv_open(codeset.c_str(), "UTF-32LE");
    iconv_t from_locale = iconv_open("UTF-32LE", codeset.c_str());
    if (to_locale != reinterpret_cast<iconv_t>(-1)) {
        for (int b = 128; b < 256; ++b) {
            char in[4], out[8];
            put_utf32(cp437_to_unicode(static_cast<uint8_t>(b)), in);
            // Only a single high byte is kept. A glyph that the locale writes as several bytes or
            // as plain ASCII stays 0.
            if (convert(to_locale, in, 4, out, sizeof out) == 1 && static_cast<unsigned char>(out[0]) >= 0x80)
                cs.locale_of_cp437[b - 128] = static_cast<uint8_t>(out[0]);
        }
        iconv_close(to_locale);
    }
    if (from_locale != reinterpret_cast<iconv_t>(-1)) {
        // Assumed until a byte turns out to need another one after it.
        cs.single_byte = true;
        for (int b = 128; b < 256; ++b) {
            char in = static_cast<char>(b), out[8];
            iconv(from_locale, nullptr, nullptr, nullptr, nullptr);
            char* src = &in;
            char* dst = out;
            size_t left = 1, room = sizeof out;
            if (iconv(from_locale, &src, &left, &dst, &room) == static_cast<size_t>(-1)) {
                // Other errors mean only that this byte is no character; its entries stay 0.
                if (errno == EINVAL) cs.single_byte = false;   // the start of a longer character
                continue;
            }
            // Exactly one UTF-32 character is four bytes; anything else has no place in a table of
            // one entry per byte.
            if (sizeof out - room != 4) continue;
            const char32_t cp = get_utf32(out);
            cs.cp437_of_locale[b - 128] = unicode_to_cp437(cp);
            // 0x80 to 0x9F are control characters, so they do not count as printable.
            if (cp >= 0xA0) {
                cs.locale_defines[b - 128] = cs.locale_has_high = true;
                cs.unicode_of_locale[b - 128] = cp;
            }
        }
        iconv_close(from_locale);
    }
    // In a multi-byte set a high byte alone is no character, so what was gathered before the first
    // EINVAL is dropped. The flag is also false when from_locale could not be opened.
    if (!cs.single_byte) {
        std::memset(cs.cp437_of_locale, 0, sizeof cs.cp437_of_locale);
        std::memset(cs.locale_defines, 0, sizeof cs.locale_defines);
        std::memset(cs.unicode_of_locale, 0, sizeof cs.unicode_of_locale);
        cs.locale_has_high = false;
    }
}

void fill_line_drawing(LocaleCharset& cs, const TerminalStrings& t) {
    // Without both switching strings the set cannot be entered and left again, so smacs stays
    // empty and take_terminal does not send enacs.
    if (t.smacs.empty() || t.rmacs.empty() || t.acsc.size() < 2) return;
    cs.smacs = t.smacs;
    cs.rmacs = t.rmacs;
    for (const AcsGlyph& g : ACS_GLYPHS) {
        for (const char* name = g.names; *name && !cs.acs_of_cp437[g.cp437 - 128]; ++name) {
            // acsc is a run of pairs, name then byte to send: with "q-x|" glyph 179, named x,
            // matches at i = 2 and gets '|'. An odd last character is ignored.
            for (size_t i = 0; i + 1 < t.acsc.size(); i += 2) {
                if (t.acsc[i] == *name) {
                    cs.acs_of_cp437[g.cp437 - 128] = t.acsc[i + 1];
                    break;
                }
            }
        }
    }
}

}  // namespace

std::string locale_codeset() {
    // A null second argument only asks for the current locale; console_startup has tried to set it
    // before.
    if (std::setlocale(LC_CTYPE, nullptr) && std::strcmp(std::setlocale(LC_CTYPE, nullptr), "C") != 0)
        return nl_langinfo(CODESET);
    // The locale is C, or the one asked for is not installed: its name tells.
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(var);
        if (!value || !*value) continue;
        const char* dot = std::strchr(value, '.');
        // The first variable that is not empty decides, even without a codeset: LC_ALL=C with
        // LANG=en_US.UTF-8 gives the ASCII name below.
        if (!dot) break;
        std::string codeset(dot + 1);
        // Cuts off a modifier: "ISO-8859-15@euro" becomes "ISO-8859-15".
        codeset = codeset.substr(0, codeset.find('@'));
        if (!codeset.empty()) return codeset;
        break;
    }
    return "ANSI_X3.4-1968";
}

bool codeset_is_utf8(const std::string& codeset) {
    std::string s;
    for (char c : codeset)
        if (c != '-' && c != '_') s.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return s == "utf8";
}

LocaleCharset charset_build(const std::string& codeset, const TerminalStrings& terminal) {
    LocaleCharset cs;
    cs.utf8 = codeset_is_utf8(codeset);
    // With UTF-8 every table stays empty, the line-drawing set included.
    if (cs.utf8) return cs;
    fill_from_locale(cs, codeset);
    fill_line_drawing(cs, terminal);
    return cs;
}

uint8_t charset_byte_of(const LocaleCharset& cs, char32_t cp) {
    if (cp < 0x80) return static_cast<uint8_t>(cp);
    // Undefined bytes hold 0 in the table and cannot match, since cp is at least 0x80 here.
    for (int b = 0; b < 128; ++b)
        if (cs.unicode_of_locale[b] == cp) return static_cast<uint8_t>(128 + b);
    return 0;
}

char cp437_stand_in(uint8_t byte) { return byte >= 128 ? STAND_INS[byte - 128] : static_cast<char>(byte); }
