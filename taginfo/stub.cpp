// SPDX-License-Identifier: MIT
// Placeholder until the tag reader lands.
#include "taginfo/tag_list.h"
#include "taginfo/tags.h"

const char* const style_names[STYLE_COUNT] = {};
int read_song_tag(SongList&, int) { return 0; }
char* latin1_to_dos(char* text) { return text; }
void write_tag_list(Jukebox&, int) {}
int print_file(const char*) { return 1; }
char last_tag_album[31] = "";
char last_tag_year[5] = "";
char last_tag_comment[31] = "";
