// SPDX-License-Identifier: MIT
// Byte texts that may hold UTF-8 (host file names) or code page 437/850 bytes.
#pragma once
#include <cstddef>
#include <string>

// True when the text holds at least one byte above 127 and every such byte is
// part of a well-formed UTF-8 sequence.
bool is_utf8_text(const char* text);

// True when the text holds a byte above 127 that is not part of a well-formed
// UTF-8 sequence: text written in a one-byte code page.
bool has_non_utf8_bytes(const char* text);

// The last `characters` characters of text, counting a well-formed UTF-8 sequence
// as one character and any other byte as one; the whole text when it is shorter.
const char* last_characters(const char* text, size_t characters);

// The form a search compares texts in: a well-formed UTF-8 sequence is its
// character and any other byte its code page 437 character (as the console shows
// them), then letters lose their case and their accents (Piña, PIÑA and pina
// are alike) and combining marks are dropped. Fills out, reusing its room.
void search_form(const char* text, std::u32string& out);
