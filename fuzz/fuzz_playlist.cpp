// SPDX-License-Identifier: MIT
// Playlists: add_song_file on a .m3u holding the input, in a folder of a few songs
// and playlists that name each other, with the console on its scripted twin.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/jukebox.h"
#include "fuzz/scratch_file.h"
#include "library/selection.h"
#include "library/song_list.h"
#include "platform/drives.h"
#include "tests/support/scripted_console.h"

namespace {

Jukebox* jb = nullptr;
SongList* empty_list = nullptr;
SongList* nearly_full = nullptr;
ScriptedConsole* console = nullptr;

struct FolderFile {
    const char* name;
    const char* content;
};

// Songs, a name in code page 850 bytes (a Latin-1 "\xf1" converts to it), a UTF-8
// name, a playlist that names the input and itself, and a chain deeper than the
// reader follows. The chain is kept in a folder of its own: a name not found is
// looked for in its folder ignoring case, and a small top folder keeps that quick.
const FolderFile folder_files[] = {
    {"a.mp3", ""},
    {"B.XM", ""},
    {"song.mp2", ""},
    {"sub/c.mod", ""},
    {"sub/d.S3M", ""},
    {"\xa4" "and\xa3.mp3", ""},
    {"\xc3\xba.mp3", ""},
    {"loop.m3u", "list.m3u\nloop.m3u\na.mp3\n"},
    {"chain0.m3u", "deep/chain1.m3u\n"}, {"deep/chain1.m3u", "deep/chain2.m3u\n"},
    {"deep/chain2.m3u", "deep/chain3.m3u\n"}, {"deep/chain3.m3u", "deep/chain4.m3u\n"},
    {"deep/chain4.m3u", "deep/chain5.m3u\n"}, {"deep/chain5.m3u", "deep/chain6.m3u\n"},
    {"deep/chain6.m3u", "deep/chain7.m3u\n"}, {"deep/chain7.m3u", "deep/chain8.m3u\n"},
    {"deep/chain8.m3u", "deep/chain9.m3u\n"}, {"deep/chain9.m3u", "a.mp3\nlist.m3u\n"},
};

void check(bool ok) {
    if (!ok) __builtin_trap();
}

bool is_file(const char* name) {
    struct stat st;
    return stat(host_path(name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Reads the input as a playlist into songs, which already holds `start` songs;
// returns the songs it added.
int read_with(SongList& songs, int start) {
    jb->songs = &songs;
    songs.song_count = start;
    add_song_file(*jb, "list.m3u");
    check(songs.song_count >= start && songs.song_count <= SONGLIST_CAPACITY);
    for (int i = start; i < songs.song_count; ++i) {
        const SongEntry& e = songs.entry[i];
        check(std::strlen(e.path) <= SONG_PATH_LIMIT);
        check(e.kind == SONG_MPEG || e.kind == SONG_MODULE);
        check(is_file(e.path));
    }
    console->clear();
    return songs.song_count - start;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (chdir(scratch_dir().c_str()) != 0 || mkdir("sub", 0755) != 0 || mkdir("deep", 0755) != 0) std::abort();
    for (const FolderFile& ff : folder_files) {
        FILE* f = std::fopen(ff.name, "wb");
        if (!f) std::abort();
        std::fputs(ff.content, f);
        std::fclose(f);
    }
    drives_init();   // C: is the folder
    console = new ScriptedConsole("", false, true);
    jb = new Jukebox;
    empty_list = new SongList;
    nearly_full = new SongList;
    while (nearly_full->song_count < SONGLIST_CAPACITY - 2) song_list_add(*nearly_full, "a.mp3", SONG_MPEG);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    write_scratch("list.m3u", data, size);
    // A nearly full list: it takes two songs and no more. The names found do
    // not depend on the list, so a playlist that added nothing to the empty
    // list adds nothing here either and is not read again.
    if (read_with(*empty_list, 0) > 0) read_with(*nearly_full, SONGLIST_CAPACITY - 2);
    return 0;
}
