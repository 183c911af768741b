// SPDX-License-Identifier: MIT
// ID3v2 tags (versions 2.2, 2.3 and 2.4) at the start of an MPEG audio file.
#pragma once
#include <cstdint>
#include <cstdio>

// The texts of a tag as an ID3v1 tag of the same song would hold them: Latin-1
// bytes, cut to the ID3v1 widths. Characters that the letter conversion to the
// DOS code page cannot give become '?'.
struct Id3v2Fields {
    char title[31];
    char artist[31];
    char album[31];
    char year[5];
    char comment[31];
    uint8_t style;   // ID3v1 style number from the genre, 128 when none is known
};

// Reads the tag that starts at the beginning of f, never more bytes than its
// header declares. True when the tag names a title or an artist; out is filled
// then (fields the tag lacks are empty).
bool read_id3v2_tag(FILE* f, Id3v2Fields& out);

// Tag texts written in UTF-8 (Vorbis comments, a WAV file's INFO chunk); null
// for a text the song lacks.
struct Utf8TagTexts {
    const char* title;
    const char* artist;
    const char* album;
    const char* date;
    const char* genre;
    const char* comment;
};

// The texts as the same fields as an ID3v2 tag gives (the year is the date's
// first four characters). True when they name a title or an artist; out is
// filled then.
bool utf8_tag_fields(const Utf8TagTexts& texts, Id3v2Fields& out);
