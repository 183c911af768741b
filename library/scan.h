// SPDX-License-Identifier: MIT
// Fills the song list from a directory tree of a drive.
#pragma once
#include "core/settings.h"
#include "library/song_list.h"

// directory: the drive path the scan starts from, without a trailing '/' ("c:", "c:/music").
// Appends to songs from songs.song_count; true when the list holds any song afterwards.
bool scan_for_songs(const char* directory, SongList& songs, const PlayerSettings& settings);
