// SPDX-License-Identifier: MIT
// The song list page by page, the text search over paths and tags, and the
// list saved as a playlist.
#include "players/list_view.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/console/console.h"
#include "core/console/keys.h"
#include "library/text.h"
#include "platform/drives.h"
#include "platform/safe_file.h"
#include "library/song_tags.h"

namespace {

constexpr int PAGE_LINES = 27;
constexpr size_t SHOWN_PATH = 74;

int clamp_count(const SongList& songs, int count) {
    if (count > songs.song_count) count = songs.song_count;
    return count < 0 ? 0 : count;
}

// True when the searched text (in its search form) occurs in field, the two
// compared in one form: case and accents aside.
bool contains(const char* field, const std::u32string& wanted, std::u32string& room) {
    search_form(field, room);
    return room.find(wanted) != std::u32string::npos;
}

// Songs a reading thread takes at a time.
constexpr int TAG_CHUNK = 256;
constexpr int MOST_READERS = 8;
constexpr int KEY_LOOK_MS = 10;   // how often a key is looked for meanwhile

// A key pressed while the tags are read stops the reading: ESC is taken, any
// other key becomes the next command (an extended key only stops it).
bool key_stops(Jukebox& jb) {
    if (!key_interrupts()) return false;
    int key = key_read();
    if (key == 0) key_read();
    else if (key != CHAR_ESC) jb.cmd.pending_command = static_cast<uint8_t>(key);
    return true;
}

// Reads the tag of every song, the MPEG files' on several threads at once (the
// wait is for the files, one open and one read each), the modules' after them
// here; a key stops it. False when stopped: the songs read keep what was read.
bool read_every_tag(Jukebox& jb, int count) {
    SongList& songs = *jb.songs;
    std::atomic<int> next{0};
    std::atomic<bool> stop{false};
    std::atomic<int> finished{0};
    const int readers = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, MOST_READERS);
    auto read_mpeg = [&] {
        for (int from; !stop && (from = next.fetch_add(TAG_CHUNK)) < count;)
            for (int i = from; i < std::min(count, from + TAG_CHUNK) && !stop; ++i)
                if (songs.entry[i].kind == SONG_MPEG) read_mpeg_song_tag(songs.entry[i]);
        ++finished;
    };
    std::vector<std::thread> pool;
    for (int r = 0; r < readers; ++r) {
        try {
            pool.emplace_back(read_mpeg);
        } catch (const std::system_error&) {
            break;   // no more threads to be had: those started do the work
        }
    }
    if (pool.empty()) read_mpeg();
    const int started = std::max<int>(1, static_cast<int>(pool.size()));
    // At least one look: a key typed ahead stops it as well.
    do {
        if (key_stops(jb)) stop = true;
        else std::this_thread::sleep_for(std::chrono::milliseconds(KEY_LOOK_MS));
    } while (finished < started && !stop);
    for (std::thread& t : pool) t.join();
    if (stop) return false;
    for (int i = 0; i < count; ++i) {
        if (songs.entry[i].kind == SONG_MODULE) read_song_tag(songs, i);
        if (i % TAG_CHUNK == 0 && key_stops(jb)) return false;
    }
    return true;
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

int search_songs(Jukebox& jb, int count, const char* text, int start_index) {
    SongList& songs = *jb.songs;
    count = clamp_count(songs, count);
    if (!text || !text[0]) return -1;
    if (start_index < 0) start_index = 0;
    // The typed text is the locale's; paths and tags are UTF-8 (or code page 437).
    std::u32string wanted, room;
    search_form(typed_to_utf8(text).c_str(), wanted);
    if (wanted.empty()) return -1;
    for (int i = start_index; i < count; ++i)
        if (contains(songs.entry[i].path, wanted, room)) return i;
    if (!jb.settings.tags_loaded) {
        out_puts("\nSearching...\n");
        out_flush();
        if (!read_every_tag(jb, count)) return SEARCH_CANCELLED;
        jb.settings.tags_loaded = 1;
    }
    for (int i = start_index; i < count; ++i)
        if (contains(songs.entry[i].title.c_str(), wanted, room) || contains(songs.entry[i].artist.c_str(), wanted, room))
            return i;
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
