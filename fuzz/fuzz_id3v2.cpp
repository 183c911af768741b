// SPDX-License-Identifier: MIT
// ID3v2 tags: read_song_tag on a song file holding the input (one without an ID3v1
// tag). The texts must be well-formed UTF-8 of at most their widths in characters,
// without control characters, and the result must
// not change when every byte after the tag's declared size is cut off or replaced:
// the reader never looks past it.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/console/cp437.h"
#include "library/song_list.h"
#include "library/song_tags.h"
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

// A text field: well-formed UTF-8 of at most width characters, none a control character.
void check_field(const std::string& field, size_t width) {
    const auto* p = reinterpret_cast<const unsigned char*>(field.data());
    const int n = static_cast<int>(field.size());
    size_t characters = 0;
    for (int i = 0; i < n; ++characters) {
        int len = p[i] < 0x80 ? 1 : utf8_sequence_length(p + i, n - i);
        check(len > 0);
        char32_t cp = len == 1 ? p[i] : utf8_decode(p + i, len);
        check(cp >= 0x20 && !(cp >= 0x7F && cp < 0xA0));
        i += len;
    }
    check(characters <= width);
}

Read read_file(const std::string& bytes) {
    std::string path = write_scratch("song.mp3", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    songs->song_count = 0;
    song_list_add(*songs, path.c_str(), SONG_MPEG);
    SongEntry& e = songs->entry[0];
    e.title = "old title";
    last_tag_album = "old album";
    last_tag_year = "1900";
    last_tag_comment = "old comment";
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
