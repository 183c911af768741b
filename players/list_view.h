// SPDX-License-Identifier: MIT
// Song list display, search and playlist export.
#pragma once
#include "core/jukebox.h"

void show_song_list(Jukebox& jb, int current_index, int count);
// The index of the first song matching text from start_index on, -1 when none
// does, SEARCH_CANCELLED when a key stopped the first search's tag reading (ESC
// is taken; any other key is left as the next command).
constexpr int SEARCH_CANCELLED = -2;
int search_songs(Jukebox& jb, int count, const char* text, int start_index);
int export_m3u(const SongList& songs, int count);   // 0 written, 1 cannot be created
