// SPDX-License-Identifier: MIT
// ID3v1 tags: read_song_tag on a song file holding the input, checked against the
// tag layout read independently from the same bytes (each Latin-1 byte is one
// character, in UTF-8).

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/console/cp437.h"
#include "fuzz/scratch_file.h"
#include "library/song_list.h"
#include "platform/song_magic.h"
#include "library/song_tags.h"

namespace {

SongList* songs = nullptr;

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// True when field holds exactly the tag bytes up to the first zero byte or the
// width, read as Latin-1.
bool field_is(const std::string& field, size_t width, const uint8_t* tag_bytes) {
    size_t n = strnlen(reinterpret_cast<const char*>(tag_bytes), width);
    std::string latin1;
    for (size_t i = 0; i < field.size(); ++i) {
        auto c = static_cast<unsigned char>(field[i]);
        if (c >= 0xC2 && c <= 0xC3 && i + 1 < field.size()) {
            latin1 += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(field[++i]) & 0x3F));
        } else {
            if (c >= 0x80) return false;
            latin1 += static_cast<char>(c);
        }
    }
    return latin1.size() == n && std::memcmp(latin1.data(), tag_bytes, n) == 0;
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
    e.title.assign(30, 'x');
    e.artist.assign(30, 'y');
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
        check(e.title.empty() && e.artist.empty() && e.style == 128);
    }

    // The letter conversion keeps the length and converting twice changes nothing more.
    if (has_tag) {
        char once[31] = {}, twice[31];
        std::memcpy(once, tag + 3, 30);
        const size_t length = std::strlen(once);
        latin1_to_dos(once);
        std::memcpy(twice, once, sizeof twice);
        latin1_to_dos(twice);
        check(std::strlen(once) == length && std::memcmp(once, twice, sizeof once) == 0);
    }
    return 0;
}
