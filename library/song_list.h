// SPDX-License-Identifier: MIT
// The one table of songs every command works on. It grows as songs are added:
// each song costs its record (80 bytes) and its path with the 0 byte, the paths
// kept end to end in large blocks; a tag text longer than 15 bytes costs its
// own allocation once the tag is read.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Songs the list takes at most; further songs are refused like those of a full list.
constexpr int SONGLIST_CAPACITY = 2000000;
// Characters a song path may hold (without its 0 byte); longer names are refused.
constexpr size_t SONG_PATH_LIMIT = 255;

// SONG_MPEG: a song for the turntable (MPEG audio, FLAC, Ogg Vorbis, Opus or
// WAV); SONG_MODULE: a tracker module.
enum SongKind : uint8_t { SONG_MPEG = 0, SONG_MODULE = 1 };

// The kind of song a file's name tells by its extension (any case), the one
// table for scans, the command line and playlists. False for a name that is
// no song.
bool song_kind_by_name(const char* name, SongKind& kind);
// The extensions of one kind in that table's order, each with its dot, for a
// text naming them: separator between two, last_separator before the last.
std::string song_extensions(SongKind kind, const char* separator, const char* last_separator);

struct SongEntry {
    const char* path;  // c:\dir\name.mp3, or the name as typed on the command line
    std::string title;    // UTF-8, at most 30 characters: from the tag, or the module's name
    std::string artist;
    uint8_t style;     // ID3v1 style number, 128 = none
    uint8_t kind;      // SongKind
};

// The paths of the list, end to end in blocks that never move, so a record's
// path stays where it is while the list grows.
class SongPaths {
public:
    // A copy of text[0 .. length) with a 0 byte after it; nullptr when memory runs out.
    const char* add(const char* text, size_t length);
    // Forgets every path stored after the one ending just before end.
    void rewind_to(const char* end);
    void clear();
    size_t bytes_held() const;

private:
    struct Block {
        std::unique_ptr<char[]> bytes;
        size_t used;
    };
    std::vector<Block> blocks_;
};

struct SongList {
    std::vector<SongEntry> entry;   // entry[0 .. song_count) are the songs
    int32_t song_count = 0;
    SongPaths paths;

    SongList() = default;
    // A copy holds the songs with paths of its own.
    SongList(const SongList& other);
    SongList& operator=(const SongList& other);
    SongList(SongList&&) = default;
    SongList& operator=(SongList&&) = default;
};

// Adds a song behind the first song_count ones (records beyond them, left from an
// earlier list, are dropped first), with an empty title and artist and style 128.
// False when the list is full, the path is longer than SONG_PATH_LIMIT, or memory
// runs out; nothing is added then.
bool song_list_add(SongList& songs, const char* path, size_t length, SongKind kind);
bool song_list_add(SongList& songs, const char* path, SongKind kind);

// True when the list has no room for another song.
bool song_list_full(const SongList& songs);
