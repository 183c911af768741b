// SPDX-License-Identifier: MIT
// ID3v2 tags (versions 2.2, 2.3 and 2.4) at the start of an MPEG audio file.
#pragma once
#include <cstdint>
#include <cstdio>

struct SongTags;

// Reads the tag that starts at the beginning of f, never more bytes than its
// header declares. True when the tag names a title or an artist; out is filled
// then (UTF-8 texts cut to the ID3v1 widths; fields the tag lacks are empty).
bool read_id3v2_tag(FILE* f, SongTags& out);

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

// The texts as an ID3v2 tag's are taken (cut to the ID3v1 widths, the year
// the date's first four characters, the style from the genre). True when they
// name a title or an artist; out is filled then.
bool utf8_tag_fields(const Utf8TagTexts& texts, SongTags& out);
