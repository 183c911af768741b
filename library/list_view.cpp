// SPDX-License-Identifier: MIT
// The song list page by page, the text search over paths and tags, and the
// list saved as a playlist.
#include "library/list_view.h"

#include <cstdio>
#include <cstring>

#include "core/console/console.h"
#include "core/console/keys.h"
#include "library/text.h"
#include "platform/drives.h"
#include "platform/safe_file.h"
#include "taginfo/tags.h"

namespace {

// Shows, searches and exports the song list held in SongList. Each entry point first clamps the
// caller's count to the songs present, so the loops stay inside the list. Searching may fill in
// the songs' tags as a side effect, and paging may leave a key behind as the next command.
constexpr int PAGE_LINES = 27;
constexpr size_t SHOWN_PATH = 74;

// A count above song_count becomes song_count and a negative one becomes 0, so an empty list makes
// the callers' loops do nothing.
int clamp_count(const SongList& songs, int count) {
    if (count > songs.song_count) count = songs.song_count;
    return count < 0 ? 0 : count;
}

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// True when text occurs in field, 'A'-'Z' matching 'a'-'z'.
bool contains(const char* field, const char* text) {
    // Tries each start position in turn: "BA" in "abba" fails at 0, matches one letter at 1 and
    // both at 2. An empty field never matches.
    size_t n = std::strlen(text);
    for (const char* start = field; *start; ++start) {
        size_t i = 0;
        while (i < n && start[i] && fold(start[i]) == fold(text[i])) ++i;
        if (i == n) return true;
    }
    return false;
}

}  // namespace

void show_song_list(Jukebox& jb, int current_index, int count) {
    const SongList& songs = *jb.songs;
    count = clamp_count(songs, count);
    out_puts("Song File list:\n");
    for (int n = 1; n <= count; ++n) {
        const char* shown = last_characters(songs.entry[n - 1].path, SHOWN_PATH);
        if (n - 1 == current_index) {
            console_set_colour(COLOUR_YELLOW);
            console_print("\n\r#%d:%s << Current", n, shown);
            console_end_line();
            console_goto(1, console_row() - 1);
        } else {
            out_printf("\n#%d:%s", n, shown);
        }
        out_flush();
        if (n % PAGE_LINES == 0) {
            out_puts("\nSong List   - - - - Press Space to continue - - - - ESC to cancel - - - -");
            out_flush();
            // An extended key only stops the listing.
            int key = key_read_whole();
            if (key == ' ') continue;
            if (key != CHAR_ESC && !(key & KEY_EXTENDED)) jb.cmd.pending_command = static_cast<uint8_t>(key);
            return;
        }
    }
}

// Returns the index of the first match at or after start_index, or -1 for none or for empty text.
// Paths are tried before tags, so a path match at song 9 wins over a title match at song 2.
int search_songs(Jukebox& jb, int count, const char* text, int start_index) {
    SongList& songs = *jb.songs;
    count = clamp_count(songs, count);
    if (!text || !text[0]) return -1;
    if (start_index < 0) start_index = 0;
    for (int i = start_index; i < count; ++i)
        if (contains(songs.entry[i].path, text)) return i;
    if (!jb.settings.tags_loaded) {
        out_puts("\nSearching...\n");
        out_flush();
        // Starts at song 0 rather than start_index, because tags_loaded makes later searches skip
        // this pass, and they may start lower.
        for (int i = 0; i < count; ++i) read_song_tag(songs, i);
        jb.settings.tags_loaded = 1;
    }
    for (int i = start_index; i < count; ++i)
        if (contains(songs.entry[i].title, text) || contains(songs.entry[i].artist, text)) return i;
    return -1;
}

int export_m3u(const SongList& songs, int count) {
    count = clamp_count(songs, count);
    SafeFile file;
    if (!file.open(host_path("songlist.m3u"))) {
        out_puts("\a Error al crear el fichero lista.m3u\n\a");
        return 1;
    }
    // A name holding a line end would read back as two lines naming other files.
    int left_out = 0;
    // Paths are written as the list holds them, one to a line; an empty list gives an empty
    // playlist.
    for (int i = 0; i < count; ++i) {
        if (std::strpbrk(songs.entry[i].path, "\r\n")) {
            ++left_out;
            continue;
        }
        std::fputs(songs.entry[i].path, file.stream());
        std::fputc('\n', file.stream());
    }
    // A write that fails (a full disk) keeps the old playlist and says so.
    if (!file.commit()) {
        out_printf("\a\nsonglist.m3u could not be written (%s); the old one is kept.\n", file.error());
        return 1;
    }
    out_puts("\nWinamp songlist.m3u saved!\n");
    if (left_out > 0) out_printf("%d song(s) left out: a playlist line cannot hold a name with a line break.\n", left_out);
    return 0;
}
