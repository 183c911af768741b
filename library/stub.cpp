// SPDX-License-Identifier: MIT
// Placeholder until the song library lands: no songs are found.
#include "core/console/console.h"
#include "library/list_view.h"
#include "library/scan.h"
#include "library/selection.h"

// Answers the library's calls without doing their work: the scan only reports whether the list
// already holds songs, and every named file is refused with a message. play_in_order discards
// pending input and raises index to end, as if the songs had run through.
bool scan_for_songs(const char*, SongList& songs, const PlayerSettings&) { return songs.song_count > 0; }
void add_song_file(Jukebox&, const char* name) {
    out_printf("%s is not a supported file format by Vinylox!\n", name);
}
int play_song(Jukebox&, int, int) { return 0; }
int play_in_order(Jukebox&, int end, int& index) {
    input_discard();
    if (index < end) index = end;
    return index;
}
int play_at_random(Jukebox&, int) { return 0; }
void print_song_header(SongHeaderVariant, int, const char*) {}
void show_song_list(Jukebox&, int, int) {}
int search_songs(Jukebox&, int, const char*, int) { return -1; }
int export_m3u(const SongList&, int) { return 1; }
