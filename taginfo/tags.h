// SPDX-License-Identifier: MIT
// ID3v1 tags, style names and the Latin-1 to code page 850 letter conversion.
#pragma once
#include "library/song_list.h"

extern const char* const style_names[130];
int read_song_tag(SongList& songs, int index);   // 1 when the song has information
char* latin1_to_dos(char* text);
