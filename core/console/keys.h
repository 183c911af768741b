// SPDX-License-Identifier: MIT
// DOS key codes. Extended keys arrive as a 0 byte followed by one of these.
#pragma once
#include <vector>

enum KeyCode : int {
    CHAR_BACKSPACE = 8, CHAR_TAB = 9, CHAR_ENTER = 13, CHAR_ESC = 27, CHAR_ORDINAL = 167,  // ordinary keys; 167 is code page 437 º
    // extended codes
    EXT_F1 = 59, EXT_F2 = 60, EXT_F3 = 61, EXT_F4 = 62, EXT_F5 = 63, EXT_F6 = 64,
    EXT_F7 = 65, EXT_F8 = 66, EXT_F9 = 67, EXT_F10 = 68,
    EXT_HOME = 71, EXT_UP = 72, EXT_PGUP = 73, EXT_LEFT = 75, EXT_RIGHT = 77,
    EXT_END = 79, EXT_DOWN = 80, EXT_PGDN = 81, EXT_INSERT = 82, EXT_DELETE = 83,
    EXT_SHIFT_F5 = 88, EXT_SHIFT_F6 = 89,
    EXT_ALT_F1 = 104, EXT_ALT_F5 = 108, EXT_ALT_F6 = 109,
    EXT_ALT_1 = 120, EXT_ALT_0 = 129,
    EXT_F11 = 133, EXT_F12 = 134, EXT_CTRL_INSERT = 146,
    // Media keys: the desktop presses them through the media service, no
    // keyboard sends them. Players test them as extended codes before their own
    // tables, so a typed character of the same value keeps its meaning.
    EXT_MEDIA_NEXT = 240,     // the song ends as if by itself
    EXT_MEDIA_SEEK = 241,     // play from the position the service asked for
    EXT_MEDIA_VOLUME = 242,   // the volume the service asked for
};

// key_push's mark of an extended code.
constexpr int KEY_EXTENDED = 0x100;

// The keys one key loop acts on, as its tables hold them (the help file's test
// reads them): values after the loop's case folding, where a plain key and an
// extended code of the same value act alike, and the extended codes that act
// before the values are looked at (but the media keys and Alt+1 .. Alt+0,
// which every player takes).
struct KeyTable {
    std::vector<int> values;
    std::vector<int> extended_first;
};

inline int fold_upper(int key) { return (key >= 'a' && key <= 'z') ? key - 32 : key; }
inline int fold_lower(int key) { return (key >= 'A' && key <= 'Z') ? key + 32 : key; }
inline bool is_digit_key(int key) { return key >= '0' && key <= '9'; }
