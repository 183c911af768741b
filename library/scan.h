// SPDX-License-Identifier: MIT
// Fills the song list from a directory tree of a drive.
#pragma once
#include "core/settings.h"
#include "library/song_list.h"

// directory: the drive path the scan starts from, without a trailing '/' ("c:", "c:/music").
// Appends to songs from songs.song_count; true when the list holds any song afterwards.
// Any key pressed during the scan stops it at once; the key stays unread.
bool scan_for_songs(const char* directory, SongList& songs, const PlayerSettings& settings);

// True for the system's own module files that are no songs; path_after_drive is a
// song path from its fourth character on ("windows\system\conlock.mod").
bool is_excluded_file(const char* path_after_drive);

// Replaces every '/' by '\' in place.
void use_backslashes(char* path);
