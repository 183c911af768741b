// SPDX-License-Identifier: MIT
// ID3v1 tags: read_song_tag on a song file holding the input, checked against the
// tag layout read independently from the same bytes.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/scratch_file.h"
#include "library/song_list.h"
#include "platform/song_magic.h"
#include "taginfo/tags.h"

namespace {

SongList* songs = nullptr;

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// True when field (of width bytes, terminator after them) holds exactly the tag bytes
// up to the first zero byte or the width.
bool field_is(const char* field, size_t width, const uint8_t* tag_bytes) {
    size_t n = strnlen(reinterpret_cast<const char*>(tag_bytes), width);
    return std::memchr(field, '\0', width + 1) != nullptr && std::strlen(field) == n &&
           std::memcmp(field, tag_bytes, n) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    songs = new SongList;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string song_path = write_scratch("song.mp3", data, size);

    songs->song_count = 0;
    song_list_add(*songs, song_path.c_str(), SONG_MPEG);
    SongEntry& e = songs->entry[0];
    // What an earlier song left in the record must not survive a read.
    std::memset(e.title, 'x', sizeof e.title - 1);
    e.title[sizeof e.title - 1] = '\0';
    std::memset(e.artist, 'y', sizeof e.artist - 1);
    e.artist[sizeof e.artist - 1] = '\0';
    e.style = 77;

    int result = read_song_tag(*songs, 0);
    const uint8_t* tag = size >= 128 ? data + size - 128 : nullptr;
    bool has_tag = tag && std::memcmp(tag, "TAG", 3) == 0;
    // Without an ID3v1 tag an ID3v2 tag may answer; the ID3v2 target checks those.
    if (!has_tag && size >= 3 && std::memcmp(data, "ID3", 3) == 0) return 0;
    // A FLAC, Ogg or WAV file's tags are its own; fuzz_sndfile checks those.
    if (size >= SONG_MAGIC_BYTES) {
        unsigned char magic[SONG_MAGIC_BYTES];
        std::memcpy(magic, data, sizeof magic);
        if (is_sndfile_magic(magic)) return 0;
    }
    check(result == (has_tag ? 1 : 0));
    if (has_tag) {
        check(field_is(e.title, 30, tag + 3));
        check(field_is(e.artist, 30, tag + 33));
        check(field_is(last_tag_album, 30, tag + 63));
        check(field_is(last_tag_year, 4, tag + 93));
        check(field_is(last_tag_comment, 30, tag + 97));
        check(e.style == (tag[127] > 129 ? 128 : tag[127]));
    } else {
        check(e.title[0] == '\0' && e.artist[0] == '\0' && e.style == 128);
    }

    // The letter conversion keeps the length and converting twice changes nothing more.
    char once[31], twice[31];
    std::memcpy(once, e.title, sizeof once);
    latin1_to_dos(once);
    std::memcpy(twice, once, sizeof twice);
    latin1_to_dos(twice);
    check(std::strlen(once) == std::strlen(e.title) && std::memcmp(once, twice, sizeof once) == 0);
    return 0;
}
