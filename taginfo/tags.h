// SPDX-License-Identifier: MIT
// Song tags (ID3v1, or ID3v2 where a file has no ID3v1 tag; Vorbis comments of FLAC, Ogg and Opus files and WAV INFO chunks), style names and the Latin-1 to code page 850 letter conversion.
#pragma once
#include <cstddef>
#include <string>

#include <cstdint>

constexpr int STYLE_COUNT = 130;
constexpr int STYLE_NONE = 128;   // "Unknown"

extern const char* const style_names[STYLE_COUNT];

// The name of an ID3v1 style number; a number past the table gives beyond_table
// (the tag list writes "Unknown" for it, the MP3 player shows nothing).
const char* style_name(uint8_t style, const char* beyond_table);

// Characters a tag text keeps (an ID3v1 field's width); a year keeps 4.
constexpr size_t TAG_TEXT_CHARACTERS = 30;
constexpr size_t TAG_YEAR_CHARACTERS = 4;

// What a tag reader found in a song file, whatever its kind of tag: the texts in
// UTF-8, each cut to its width in characters, and the ID3v1 style number.
struct SongTags {
    std::string title, artist, album, year, comment;
    uint8_t style = STYLE_NONE;
    bool id3v1 = false;   // read from an ID3v1 tag: the files the program writes keep its Latin-1 bytes
};

// The tags of an MPEG file: its ID3v1 tag (Latin-1 texts), else an ID3v2 tag at
// its start; of a FLAC, Ogg Vorbis, Opus or WAV song: its Vorbis comments or
// INFO chunk (UTF-8). Touches nothing but out, so songs may be read on several threads.
enum class TagRead { TAGGED, UNTAGGED, UNREADABLE };
TagRead read_mpeg_tags(const char* host_path, SongTags& out);

// text cut to its first `characters` characters, a well-formed UTF-8 sequence
// counting as one character.
std::string utf8_prefix(const std::string& text, size_t characters);


// Replaces the 13 Latin-1 letters that DOS spells otherwise by their code page 850
// bytes, in place; returns text (playlist lines and ID3v1 texts for the tag list file).
char* latin1_to_dos(char* text);
