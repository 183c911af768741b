// SPDX-License-Identifier: MIT
// ID3v2 tags: read_song_tag on a song file holding the input (one without an ID3v1
// tag). The texts must be what the letter conversion can show, and the result must
// not change when every byte after the tag's declared size is cut off or replaced:
// the reader never looks past it.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "library/song_list.h"
#include "taginfo/tags.h"
#include "fuzz/scratch_file.h"

namespace {

SongList* songs = nullptr;

void check(bool ok) {
    if (!ok) __builtin_trap();
}

struct Read {
    int result;
    std::string title, artist, album, year, comment;
    int style;
    bool operator==(const Read&) const = default;
};

bool has_id3v1(const std::string& bytes) { return bytes.size() >= 128 && bytes.compare(bytes.size() - 128, 3, "TAG") == 0; }

// A text field: terminated within its width, every byte printable ASCII or one of
// the Latin-1 letters that latin1_to_dos converts.
void check_field(const char* field, size_t width) {
    check(std::memchr(field, '\0', width + 1) != nullptr);
    static const unsigned char letters[] = {0xE1, 0xE9, 0xED, 0xF3, 0xFA, 0xF1, 0xD1, 0xBF, 0xBA, 0xFC, 0xF6, 0xE4, 0xB4};
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(field); *p; ++p)
        check((*p >= 0x20 && *p < 0x7F) || std::memchr(letters, *p, sizeof letters) != nullptr);
}

Read read_file(const std::string& bytes) {
    std::string path = write_scratch("song.mp3", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    songs->song_count = 0;
    song_list_add(*songs, path.c_str(), SONG_MPEG);
    SongEntry& e = songs->entry[0];
    std::strcpy(e.title, "old title");
    std::strcpy(last_tag_album, "old album");
    std::strcpy(last_tag_year, "1900");
    std::strcpy(last_tag_comment, "old comment");
    Read r{read_song_tag(*songs, 0), e.title, e.artist, last_tag_album, last_tag_year, last_tag_comment, e.style};
    check(r.result == 0 || r.result == 1);
    check(e.style <= 129);
    if (r.result == 1) {
        check_field(e.title, 30);
        check_field(e.artist, 30);
        check_field(last_tag_album, 30);
        check_field(last_tag_year, 4);
        check_field(last_tag_comment, 30);
    } else {
        // No tag: the record is emptied and the last tag's fields stay.
        check(r.title.empty() && r.artist.empty() && e.style == 128);
        check(r.album == "old album" && r.year == "1900" && r.comment == "old comment");
    }
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    songs = new SongList;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (has_id3v1(bytes)) return 0;   // the ID3v1 target's inputs
    Read whole = read_file(bytes);
    if (size < 10 || bytes.compare(0, 3, "ID3") != 0) {
        check(whole.result == 0);
        return 0;
    }
    uint32_t declared = 0;
    for (int i = 6; i < 10; ++i) declared = (declared << 7) | (data[i] & 0x7F);
    size_t end = 10 + static_cast<size_t>(declared);
    if (end >= size) return 0;
    // The same tag with nothing after it, and with other bytes after it.
    for (char fill : {'\0', '\xFF'}) {
        std::string other = bytes.substr(0, end) + (fill ? std::string(size - end, fill) : "");
        if (has_id3v1(other)) continue;
        check(read_file(other) == whole);
    }
    return 0;
}
