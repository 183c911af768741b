// SPDX-License-Identifier: MIT
#include "core/console/key_decoder.h"

#include <string>

#include "core/console/cp437.h"
#include "core/console/keys.h"

namespace {

// CSI <number> ~ and CSI <number> ; <modifier> ~
struct TildeKey {
    int number;
    int plain;      // extended code without modifier
    int with_alt;   // modifier 3 (Alt), 0 = none
    int with_ctrl;  // modifier 5 (Ctrl), 0 = none
    int with_shift = 0;   // modifier 2 (Shift), 0 = none
};
const TildeKey tilde_keys[] = {
    {1, EXT_HOME, 0, 0},      {2, EXT_INSERT, 0, EXT_CTRL_INSERT},
    {3, EXT_DELETE, 0, 0},    {4, EXT_END, 0, 0},
    {5, EXT_PGUP, 0, 0},      {6, EXT_PGDN, 0, 0},
    {7, EXT_HOME, 0, 0},      {8, EXT_END, 0, 0},
    {11, EXT_F1, EXT_ALT_F1, 0}, {12, EXT_F2, 0, 0},
    {13, EXT_F3, 0, 0},       {14, EXT_F4, 0, 0},
    {15, EXT_F5, EXT_ALT_F5, 0, EXT_SHIFT_F5}, {17, EXT_F6, EXT_ALT_F6, 0, EXT_SHIFT_F6},
    {18, EXT_F7, 0, 0},       {19, EXT_F8, 0, 0},
    {20, EXT_F9, 0, 0},       {21, EXT_F10, 0, 0},
    {23, EXT_F11, 0, 0},      {24, EXT_F12, 0, 0},
};

// CSI <letter>, CSI 1 ; <modifier> <letter> and SS3 <letter>
struct LetterKey {
    char letter;
    int plain;
    int with_alt;
};
const LetterKey letter_keys[] = {
    {'A', EXT_UP, 0},   {'B', EXT_DOWN, 0}, {'C', EXT_RIGHT, 0}, {'D', EXT_LEFT, 0},
    {'H', EXT_HOME, 0}, {'F', EXT_END, 0},  {'E', 0, 0},
    {'P', EXT_F1, EXT_ALT_F1}, {'Q', EXT_F2, 0}, {'R', EXT_F3, 0}, {'S', EXT_F4, 0},
};

// The keypad in application mode: SS3 and a letter. Enter, the operators and
// the digits become the plain keys they stand for.
unsigned char keypad_key(unsigned char letter) {
    if (letter >= 'p' && letter <= 'y') return static_cast<unsigned char>('0' + (letter - 'p'));
    switch (letter) {
        case 'M': return CHAR_ENTER;
        case 'j': return '*';
        case 'k': return '+';
        case 'l': return ',';
        case 'm': return '-';
        case 'n': return '.';
        case 'o': return '/';
        case 'X': return '=';
        default: return 0;
    }
}

// Linux console: CSI [ A .. CSI [ E are F1 .. F5.
const int linux_function_keys[] = {EXT_F1, EXT_F2, EXT_F3, EXT_F4, EXT_F5};

DecodedKey extended(size_t consumed, int code) {
    DecodedKey k;
    k.consumed = consumed;
    if (code != 0) {
        k.length = 2;
        k.bytes[1] = static_cast<unsigned char>(code);
    }
    return k;
}

DecodedKey dropped(size_t consumed) {
    DecodedKey k;
    k.consumed = consumed;
    return k;
}

DecodedKey more() {
    DecodedKey k;
    k.need_more = true;
    return k;
}

DecodedKey plain(size_t consumed, unsigned char byte) {
    DecodedKey k;
    k.consumed = consumed;
    k.length = 1;
    k.bytes[0] = byte;
    return k;
}

int lookup_letter(char letter, int modifier) {
    for (const LetterKey& k : letter_keys)
        if (k.letter == letter) {
            if (modifier <= 1) return k.plain;
            if (modifier == 3) return k.with_alt;
            return 0;
        }
    return 0;
}

int lookup_tilde(int number, int modifier) {
    for (const TildeKey& k : tilde_keys)
        if (k.number == number) {
            if (modifier <= 1) return k.plain;
            if (modifier == 3) return k.with_alt;
            if (modifier == 5) return k.with_ctrl;
            if (modifier == 2) return k.with_shift;
            return 0;
        }
    return 0;
}

// buf[0] is ESC, buf[1] is '['. `alt` is set when an extra ESC came first (rxvt's Alt).
DecodedKey decode_csi(const unsigned char* buf, size_t n, bool complete, size_t offset, bool alt) {
    size_t i = offset + 2;
    if (i >= n) return complete ? dropped(n) : more();
    if (buf[i] == '[') {   // Linux console function keys
        if (i + 1 >= n) return complete ? dropped(n) : more();
        unsigned char c = buf[i + 1];
        int code = (c >= 'A' && c <= 'E') ? linux_function_keys[c - 'A'] : 0;
        return extended(i + 2, code);
    }
    int params[4] = {0, 0, 0, 0};
    int count = 0;
    bool any = false;
    for (; i < n; ++i) {
        unsigned char c = buf[i];
        if (c >= '0' && c <= '9') {
            if (count < 4 && params[count] < 10000) params[count] = params[count] * 10 + (c - '0');
            any = true;
        } else if (c == ';') {
            if (count < 4) ++count;
        } else if (c >= 0x20 && c <= 0x3F) {
            // other parameter or intermediate bytes: keep scanning to the final byte
        } else {
            break;
        }
    }
    if (i >= n) return complete ? dropped(n) : more();
    unsigned char final_byte = buf[i];
    size_t used = i + 1;
    if (final_byte < 0x40 || final_byte > 0x7E) return dropped(i);   // broken sequence: drop up to here
    int modifier = count >= 1 ? params[1] : 1;
    if (alt && modifier <= 1) modifier = 3;
    if (final_byte == '~') return extended(used, any ? lookup_tilde(params[0], modifier) : 0);
    if (final_byte == '^' && params[0] == 2) return extended(used, EXT_CTRL_INSERT);   // rxvt Ctrl+Insert
    if (final_byte == '$' && count == 0) return extended(used, 0);                     // rxvt Shift keys
    if (final_byte >= 'A' && final_byte <= 'Z' && (!any || params[0] == 1))
        return extended(used, lookup_letter(static_cast<char>(final_byte), modifier));
    return dropped(used);
}

DecodedKey decode_escape(const unsigned char* buf, size_t n, bool complete) {
    if (n < 2) return complete ? plain(1, CHAR_ESC) : more();
    unsigned char c = buf[1];
    if (c == '[') return decode_csi(buf, n, complete, 0, false);
    if (c == 'O') {
        if (n < 3) return complete ? dropped(2) : more();
        if (unsigned char key = keypad_key(buf[2])) return plain(3, key);
        return extended(3, lookup_letter(static_cast<char>(buf[2]), 1));
    }
    if (c >= '1' && c <= '9') return extended(2, EXT_ALT_1 + (c - '1'));
    if (c == '0') return extended(2, EXT_ALT_0);
    if (c == 0x1B) {
        // rxvt sends Alt+key as ESC before the key's own sequence.
        if (n < 3) return complete ? plain(1, CHAR_ESC) : more();
        if (buf[2] == '[') {
            if (n < 4) return complete ? dropped(n) : more();
            return decode_csi(buf, n, complete, 1, true);
        }
        return plain(1, CHAR_ESC);
    }
    // Alt with a letter or other key has no DOS byte of its own here: drop both bytes.
    return dropped(2);
}

// Alt+0..9 from the eighth bit: 0xB0..0xB9 (or U+00B0..U+00B9).
int alt_digit(unsigned char low) { return low == 0xB0 ? EXT_ALT_0 : EXT_ALT_1 + (low - 0xB1); }

bool same_bytes(const unsigned char* buf, size_t n, const std::string& seq) {
    return !seq.empty() && seq.size() == n && seq.compare(0, n, reinterpret_cast<const char*>(buf), n) == 0;
}

}  // namespace

DecodedKey decode_key(const unsigned char* buf, size_t n, bool complete, const KeyProfile* profile) {
    static const KeyProfile utf8_terminal;
    const KeyProfile& p = profile ? *profile : utf8_terminal;
    if (n == 0) return more();
    unsigned char c = buf[0];
    if (c == 0x1B) {
        DecodedKey k = decode_escape(buf, n, complete);
        // The terminal's own sequences for keys the fixed tables do not know.
        if (!k.need_more && k.consumed > 0) {
            if (same_bytes(buf, k.consumed, p.shift_f5)) return extended(k.consumed, EXT_SHIFT_F5);
            if (same_bytes(buf, k.consumed, p.shift_f6)) return extended(k.consumed, EXT_SHIFT_F6);
        }
        return k;
    }
    if (c == 0x7F) return plain(1, CHAR_BACKSPACE);
    if (c == '\n') return plain(1, CHAR_ENTER);
    if (c < 0x80) return plain(1, c);
    if (!p.utf8) {
        // Alt as the eighth bit: Alt+0..9 arrive as 0xB0..0xB9.
        if (c >= 0xB0 && c <= 0xB9) return extended(1, alt_digit(c));
        if (p.cp437_of_locale) {
            uint8_t key = p.cp437_of_locale[c - 128];
            return plain(1, key ? key : c);
        }
        // A locale without high characters (C): a well-formed UTF-8 character is
        // what a UTF-8 terminal sent; another byte is taken as it is, below.
    }
    int len = utf8_sequence_length(buf, static_cast<int>(n));
    // A terminal that sends Alt as the eighth bit in a UTF-8 locale (xterm's
    // default) sends Alt+0..9 as U+00B0..U+00B9.
    if (len == 2 && c == 0xC2 && buf[1] >= 0xB0 && buf[1] <= 0xB9) return extended(2, alt_digit(buf[1]));
    if (len > 0) {
        uint8_t cp437 = unicode_to_cp437(utf8_decode(buf, len));
        return cp437 ? plain(static_cast<size_t>(len), cp437) : dropped(static_cast<size_t>(len));
    }
    // Possibly the start of a sequence that has not fully arrived.
    int want = (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    if (want > 0 && static_cast<int>(n) < want && !complete) {
        bool prefix_ok = true;
        for (size_t i = 1; i < n; ++i) prefix_ok = prefix_ok && (buf[i] & 0xC0) == 0x80;
        if (prefix_ok) return more();
    }
    // A byte that is not UTF-8: taken as the code page 437 character it is.
    return plain(1, c);
}
