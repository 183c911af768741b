// SPDX-License-Identifier: MIT
// Code page 437 and Unicode.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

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
// A text of bytes in UTF-8: each byte read as Latin-1 (ISO 8859-1), or as code
// page 437; the first n bytes, or up to a 0 byte.
std::string latin1_to_utf8(const char* text, size_t n = SIZE_MAX);
std::string cp437_to_utf8(const char* text, size_t n = SIZE_MAX);
// A data text (a file name, a module's name) in UTF-8 as the console shows it:
// well-formed UTF-8 sequences kept, every other high byte read as code page 437.
std::string utf8_or_cp437(const char* text);
