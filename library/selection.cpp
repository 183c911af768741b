// SPDX-License-Identifier: MIT
// Named files and .m3u playlists into the song list; playing songs one after
// another from an index or at random, each handed to the player of its kind.
#include "library/selection.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/console/console.h"
#include "core/console/cp437.h"
#include "library/text.h"
#include "platform/clock.h"
#include "platform/drives.h"
#include "library/song_tags.h"

namespace {

constexpr size_t LINE_BYTES = 256;
// Playlists open at once through playlists naming playlists.
constexpr size_t PLAYLIST_DEPTH = 8;

struct FileId {
    dev_t dev;
    ino_t ino;
};

// The playlists being read, outermost first: one already open is not read again;
// and the songs the full list left out.
struct PlaylistChain {
    std::vector<FileId> open;
    int left_out = 0;
};

void add_named(Jukebox& jb, const char* name, PlaylistChain& chain);

// The text after the name's last '.', or "" when there is none or a '/', '\' or
// ':' follows it.
const char* extension_of(const char* name) {
    const char* dot = std::strrchr(name, '.');
    if (!dot || std::strpbrk(dot, "/\\:")) return "";
    return dot + 1;
}

void append_song(SongList& songs, const char* name, SongKind kind, PlaylistChain& chain) {
    // Names beyond the list's room, and names longer than a path holds (cutting
    // would name another file), are refused; the first are counted.
    if (song_list_full(songs))
        ++chain.left_out;
    else
        song_list_add(songs, name, kind);
}

// Reads one line (without its line end) into line, keeping at most LINE_BYTES - 1
// bytes of it; the rest of an overlong line is read past. Then skips the CR and LF
// bytes that follow. False at the end of the file with nothing read.
bool read_line(FILE* f, char (&line)[LINE_BYTES], bool& too_long) {
    size_t len = 0;
    too_long = false;
    int c = std::getc(f);
    if (c == EOF) return false;
    while (c != EOF && c != '\n' && c != '\r') {
        if (len < LINE_BYTES - 1)
            line[len++] = static_cast<char>(c);
        else
            too_long = true;
        c = std::getc(f);
    }
    line[len] = '\0';
    while (c == '\n' || c == '\r') c = std::getc(f);
    if (c != EOF) std::ungetc(c, f);
    return true;
}

void read_playlist(Jukebox& jb, const char* name, PlaylistChain& chain) {
    FILE* f = std::fopen(host_path(name).c_str(), "rb");
    if (!f) return;
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || chain.open.size() >= PLAYLIST_DEPTH) {
        std::fclose(f);
        return;
    }
    for (const FileId& id : chain.open)
        if (id.dev == st.st_dev && id.ino == st.st_ino) {
            std::fclose(f);
            return;
        }
    chain.open.push_back({st.st_dev, st.st_ino});

    char line[LINE_BYTES];
    bool too_long = false;
    bool first = true;
    while (read_line(f, line, too_long)) {
        char* text = line;
        // A byte-order mark written by Unicode editors is no part of the first name.
        if (first && std::strncmp(text, "\xEF\xBB\xBF", 3) == 0) text += 3;
        first = false;
        if (text[0] == '\0' || text[0] == '#') continue;
        char written[LINE_BYTES];
        std::strcpy(written, text);
        latin1_to_dos(text);
        // A Latin-1 line (a Windows tool's playlist) names a file that the host
        // spells in UTF-8.
        std::string utf8 = has_non_utf8_bytes(written) ? latin1_to_utf8(written) : std::string();
        if (!too_long && host_file_exists(text)) {
            add_named(jb, text, chain);
        } else if (!too_long && std::strcmp(text, written) != 0 && host_file_exists(written)) {
            // A UTF-8 playlist names the file as the host spells it.
            add_named(jb, written, chain);
        } else if (!too_long && !utf8.empty() && host_file_exists(utf8.c_str())) {
            add_named(jb, utf8.c_str(), chain);
        } else {
            out_printf("In list: %s, %s not found!\n", name, is_utf8_text(written) ? written : text);
        }
    }
    chain.open.pop_back();
    std::fclose(f);
}

void add_named(Jukebox& jb, const char* name, PlaylistChain& chain) {
    const char* ext = extension_of(name);
    SongKind kind;
    if (strcasecmp(ext, "m3u") == 0 || strcasecmp(ext, "m3u8") == 0)   // m3u8: the UTF-8 spelling
        read_playlist(jb, name, chain);
    else if (ext[0] && song_kind_by_name(name, kind))
        append_song(*jb.songs, name, kind, chain);
    else
        out_printf("%s is not a supported file format by Vinylox!\n", name);
}

// The players start-up registered, and the ones in use (test twins, or those).
SongPlayers registered_players{nullptr, nullptr};
const SongPlayers* players = &registered_players;

void print_rule() {
    char rule[51];
    std::memset(rule, 196, sizeof rule);   // '─'
    out_write(rule, sizeof rule);
}

}  // namespace

int add_song_file(Jukebox& jb, const char* name) {
    PlaylistChain chain;
    add_named(jb, name, chain);
    return chain.left_out;
}

void tell_list_full(const SongList& songs) {
    out_printf("\nThe song list is full: songs after #%d are left out.\n", songs.song_count);
}

int play_song(Jukebox& jb, int index, int count) {
    if (index < 0 || index >= jb.songs->song_count) return 0;
    SongPlayer player = jb.songs->entry[index].kind == SONG_MODULE ? players->module : players->mpeg;
    return player ? player(jb, index, count) : 0;
}

int play_in_order(Jukebox& jb, int end, int& index) {
    input_discard();
    if (end > jb.songs->song_count) end = jb.songs->song_count;
    // An index before the list (after a number entry of 0) starts from the first song.
    if (index < 0) index = 0;
    while (index < end) {
        jb.cmd.next_index = index + 1 < end ? index + 1 : -1;
        print_song_header(HEADER_ORDERED, index + 1, jb.songs->entry[index].path);
        if (play_song(jb, index, end) != 0) break;
        ++index;
    }
    jb.cmd.next_index = -1;
    return index;
}

int play_at_random(Jukebox& jb, int count) {
    CommandState& c = jb.cmd;
    if (!c.random_seeded) {
        // Through a seed sequence: the generator's first values would otherwise
        // follow the seconds so closely that runs started within half an hour
        // of each other began with the same song.
        std::seed_seq seed{static_cast<unsigned>(clock_seconds())};
        c.random_picks.seed(seed);
        c.random_seeded = true;
    }
    input_discard();
    if (count > jb.songs->song_count) count = jb.songs->song_count;
    // The song that played last (the one a key skips) is not picked first.
    const int previous = c.current_index;
    int last = 0;
    std::uniform_int_distribution<int> pick_of(0, std::max(0, count - 1));
    auto draw = [&](int after) {
        int pick = pick_of(c.random_picks);
        while (pick == after && count != 1) pick = pick_of(c.random_picks);
        return pick;
    };
    const long long turns = 5LL * count;
    int pick = turns > 0 ? draw(previous) : 0;
    for (long long turn = 0; turn < turns; ++turn) {
        // The pick after this one is drawn before this one plays, so that the
        // player can have its first sound ready.
        const int next = turn + 1 < turns ? draw(pick) : -1;
        c.next_index = next;
        print_song_header(HEADER_RANDOM, pick + 1, jb.songs->entry[pick].path);
        int result = play_song(jb, pick, count);
        last = pick;
        if (result != 0) break;
        pick = next;
    }
    c.next_index = -1;
    return last;
}

void selection_register_players(const SongPlayers& real) { registered_players = real; }

void selection_use_players(const SongPlayers* replacement) {
    players = replacement ? replacement : &registered_players;
}

void print_song_header(SongHeaderVariant variant, int number, const char* path) {
    if (variant != HEADER_ORDERED) out_puts("\n");
    print_rule();
    out_puts("\n");
    console_set_colour(COLOUR_YELLOW);
    if (variant == HEADER_NUMBER_ENTRY)
        console_print("Playing: #%d %s\n", number, path);
    else
        console_print("Playing: #%d %s", number, path);
    console_end_line();
}
