// SPDX-License-Identifier: MIT
// Song tags (ID3v1, or ID3v2 where a file has no ID3v1 tag; Vorbis comments of FLAC, Ogg and Opus files and WAV INFO chunks), style names and the Latin-1 to code page 850 letter conversion.
#pragma once
#include "library/song_list.h"

constexpr int STYLE_COUNT = 130;
constexpr int STYLE_NONE = 128;   // "Unknown"

extern const char* const style_names[STYLE_COUNT];

// The name of an ID3v1 style number; a number past the table gives beyond_table
// (the tag list writes "Unknown" for it, the MP3 player shows nothing).
const char* style_name(uint8_t style, const char* beyond_table);

// Album, year and comment of the last MPEG file read that had a tag.
extern char last_tag_album[31];
extern char last_tag_year[5];
extern char last_tag_comment[31];

// Fills title, artist and style of the song from its ID3v1 tag (else from an
// ID3v2 tag at the start of the file; for a FLAC, Ogg, Opus or WAV file from
// its Vorbis comments or INFO chunk), or the title of a
// module from the module's own song name. 1 when the song has information, 0 when
// it has no tag (title and artist emptied) or cannot be opened (record untouched).
int read_song_tag(SongList& songs, int index);

// Replaces the 13 Latin-1 letters that DOS spells otherwise by their code page 850
// bytes, in place; returns text.
char* latin1_to_dos(char* text);
