// SPDX-License-Identifier: MIT
// The program-wide records: settings, the command loop's state and the song list.
// One Jukebox exists for the whole run; it is passed to whatever needs it.
#pragma once
#include <cstdint>
#include <random>

#include "core/now_playing.h"
#include "core/settings.h"

struct SongList;   // library/song_list.h: the song library is a layer above these records

struct CommandState {
    int8_t song_drive = 23;          // drive number scanned (0 = A:), 23 = X: (not configured)
    int8_t startup_drive = 2;        // drive made current again after scans
    char song_directory[250] = "\\";
    char startup_directory[250] = "";
    uint8_t list_loaded = 0;
    int32_t current_index = 0;
    // The song selection plays after the one it plays now if that one ends
    // by itself, or -1: a player may have its first sound ready before the end.
    int32_t next_index = -1;
    int32_t last_search_index = -1;
    int32_t search_start = 0;
    char search_text[252] = "";
    int32_t cd_track_number = 0;
    uint8_t cd_door_open = 0;
    uint8_t pending_command = 0;     // key the loop runs next instead of reading one
    // Random play's generator: seeded from the time at the first random pick,
    // then every pick goes on with the same sequence.
    std::minstd_rand random_picks;
    bool random_seeded = false;
};

struct Jukebox {
    PlayerSettings settings;
    CommandState cmd;
    SongList* songs = nullptr;       // allocated at start-up, freed at quit
    NowPlaying now_playing;          // what the media service shows; the keyboard's owner fills it
};
