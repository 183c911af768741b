// SPDX-License-Identifier: MIT
// Code page 437 and Unicode.
#pragma once
#include <cstdint>

// Unicode code point of a code page 437 byte 128..255.
char32_t cp437_to_unicode(uint8_t byte);
// Code page 437 byte of a code point, or 0 when the page has none.
uint8_t unicode_to_cp437(char32_t cp);
// Length of the well-formed UTF-8 sequence at s (at most n bytes), or 0 when none starts there.
int utf8_sequence_length(const unsigned char* s, int n);
// Decodes a well-formed sequence of the given length.
char32_t utf8_decode(const unsigned char* s, int length);
// Encodes cp into out (4 bytes room); returns the length.
int utf8_encode(char32_t cp, char* out);
