// SPDX-License-Identifier: MIT
// Song list display, search and playlist export.
#pragma once
#include "core/jukebox.h"

void show_song_list(Jukebox& jb, int current_index, int count);
int search_songs(Jukebox& jb, int count, const char* text, int start_index);
int export_m3u(const SongList& songs, int count);   // 0 written, 1 cannot be created
