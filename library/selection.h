// SPDX-License-Identifier: MIT
// Named files and playlists into the list; playing songs in order or at random.
#pragma once
#include "core/jukebox.h"

enum SongHeaderVariant { HEADER_ORDERED, HEADER_RANDOM, HEADER_NUMBER_ENTRY };

// Adds a song file, or the songs of a playlist; the number of songs the full
// list left out (the caller tells it once, with tell_list_full).
int add_song_file(Jukebox& jb, const char* name);
// "The song list is full: songs after #N are left out."
void tell_list_full(const SongList& songs);
int play_song(Jukebox& jb, int index, int count);
int play_in_order(Jukebox& jb, int end, int& index);
int play_at_random(Jukebox& jb, int count);
void print_song_header(SongHeaderVariant variant, int number, const char* path);

// The players songs are handed to. The library sits under them: start-up
// registers play_mp3_song and play_module_song; until then a song is not played.
using SongPlayer = int (*)(Jukebox& jb, int index, int count);
struct SongPlayers {
    SongPlayer mpeg;
    SongPlayer module;
};
void selection_register_players(const SongPlayers& real);
// Test twins in place of the registered players; nullptr goes back to those.
void selection_use_players(const SongPlayers* players);
