// SPDX-License-Identifier: MIT
// Terminal input bytes to DOS key bytes: escape sequences of xterm, the Linux
// console and rxvt become 0 + extended code, a UTF-8 character becomes its code
// page 437 byte, an unknown sequence is dropped whole.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct DecodedKey {
    size_t consumed = 0;   // input bytes used; 0 with need_more when the input ends inside a sequence
    int length = 0;        // DOS key bytes produced (0: dropped, 1: plain, 2: 0 + extended)
    unsigned char bytes[2] = {0, 0};
    bool need_more = false;
};

// What the terminal and the locale add to the fixed sequences.
struct KeyProfile {
    bool utf8 = true;   // high bytes are UTF-8; otherwise 0xB0..0xB9 are Alt+0..9 (Alt as the eighth bit),
                        // as U+00B0..U+00B9 are in UTF-8
    // Without UTF-8: the code page 437 byte of each locale byte 128..255 (0: the
    // byte itself), or null when the locale has no characters there.
    const uint8_t* cp437_of_locale = nullptr;
    std::string shift_f5, shift_f6;   // the terminal's own sequences for these keys
};

// Decodes the key at the front of buf. When the bytes may be the start of a longer
// sequence and more input could still arrive (complete == false), asks for more;
// with complete == true a lone ESC is the ESC key.
DecodedKey decode_key(const unsigned char* buf, size_t n, bool complete, const KeyProfile* profile = nullptr);
