// SPDX-License-Identifier: MIT
// The one table of songs every command works on.
#pragma once
#include <cstdint>

constexpr int SONGLIST_CAPACITY = 1300;

enum SongKind : uint8_t { SONG_MPEG = 0, SONG_MODULE = 1 };

struct SongEntry {
    char path[256];    // c:\dir\name.mp3, or the name as typed on the command line
    char title[31];    // from the tag, or the module's name
    char artist[31];
    uint8_t style;     // ID3v1 style number, 128 = none
    uint8_t kind;      // SongKind
};
static_assert(sizeof(SongEntry) == 320);

struct SongList {
    SongEntry entry[SONGLIST_CAPACITY];
    int32_t song_count = 0;
};
