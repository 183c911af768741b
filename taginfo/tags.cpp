// SPDX-License-Identifier: MIT
#include "taginfo/tags.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/console/cp437.h"
#include "modules/module_engine.h"
#include "taginfo/id3v2.h"
#include "platform/drives.h"
#include "platform/song_magic.h"

// Fills a song entry's title, artist and style from the song file: a module's own title, else an
// ID3v1 tag at the end, else an ID3v2 tag at the start. Album, year and comment go to the shared
// last_tag_ buffers instead, which keep the values of the last tag read until another replaces
// them. Texts stay as the tag holds them until a caller runs latin1_to_dos over them, and the
// style number is an index into this table.
const char* const style_names[STYLE_COUNT] = {
    "Blues", "Classic", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal",
    "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno", "Industrial",
    "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "EuroTechno", "Ambient", "Trip-Hop",
    "Vocal", "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental", "Acid", "House", "Game",
    "Sound Clip", "Gospel", "Noise", "AlternRock", "Bass", "Soul", "Punk", "Space", "Meditative",
    "Instrumental Pop", "Instrumental Rock", "Ethnic", "Gothic", "Darkwave", "Techno-Industrial",
    "Electronic", "Pop-Folk", "Eurodance", "Dream", "Southern Rock", "Comedy", "Cult", "Gansta",
    "Top 40", "Christian Rap", "Pop/Funk", "Jungle", "Native American", "Cabaret", "New Wave",
    "Psychadelic", "Rave", "Showtunes", "Trailer", "Lo-Fi", "Tribal", "Acid Punk", "Acid Jazz",
    "Polka", "Retro", "Musical", "Rock & Roll", "Hard Rock", "Folk", "Folk-Rock", "National Folk",
    "Swing", "Fast Fusion", "Bebob", "Latin", "Revival", "Celtic", "Bluegrass", "Avantgarde",
    "Gothic Rock", "Progressive Rock", "Psychedelic Rock", "Symphonic Rock", "Slow Rock", "Big Band",
    "Chorus", "Easy Listenning", "Acoustic", "Humour", "Speech", "Chansons", "Opera",
    "Chamber Music", "Sonata", "Symphony", "Booty Brass", "Primus", "Porn Groove", "Satire",
    "Slow Jam", "Club", "Tango", "Samba", "Folklore", "Ballad", "Poweer Ballad", "Rhytmic Soul",
    "Freestyle", "Duet", "Punk Rock", "Drum Solo", "A Capela", "Euro-House", "Dance Hall",
    "", "", "Unknown", "Hardcore",
};

const char* style_name(uint8_t style, const char* beyond_table) {
    // Styles 126 and 127 are inside the table and give an empty text, not beyond_table.
    return style < STYLE_COUNT ? style_names[style] : beyond_table;
}


namespace {

// The last 128 bytes of a tagged MPEG audio file.
struct Id3v1 {
    char magic[3];      // "TAG"
    char title[30];
    char artist[30];
    char album[30];
    char year[4];
    char comment[30];
    uint8_t style;      // ID3v1 style number
};
// The struct is filled straight from the file's bytes, so padding would shift the fields: 3 + 30 +
// 30 + 30 + 4 + 30 + 1 = 128.
static_assert(sizeof(Id3v1) == 128);

// A fixed-width Latin-1 field as a UTF-8 text of at most its width.
template <size_t M>
std::string take_field(const char (&field)[M]) {
    return latin1_to_utf8(field, M);
}

struct Latin1ToDos {
    unsigned char from, to;
};
const Latin1ToDos letter_table[] = {
    {0xE1, 0xA0},  // á
    {0xE9, 0x82},  // é
    {0xED, 0xA1},  // í
    {0xF3, 0xA2},  // ó
    {0xFA, 0xA3},  // ú
    {0xF1, 0xA4},  // ñ
    {0xD1, 0xA5},  // Ñ
    {0xBF, 0xA8},  // ¿
    {0xBA, 0xA7},  // º
    {0xFC, 0x81},  // ü
    {0xF6, 0x94},  // ö
    {0xE4, 0x84},  // ä
    {0xB4, 0xEF},  // ´
};

}  // namespace

std::string utf8_prefix(const std::string& text, size_t characters) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const int n = static_cast<int>(text.size());
    int i = 0;
    for (size_t taken = 0; i < n && taken < characters; ++taken) {
        int len = utf8_sequence_length(s + i, n - i);
        i += len > 0 ? len : 1;
    }
    return text.substr(0, static_cast<size_t>(i));
}

// Works in place, one byte for one, so the length stays. No byte it writes is also a source byte,
// so a second pass changes nothing: 0xE9 becomes 0x82 and remains so.
char* latin1_to_dos(char* text) {
    for (unsigned char* p = reinterpret_cast<unsigned char*>(text); *p; ++p)
        for (const Latin1ToDos& l : letter_table)
            if (*p == l.from) {
                *p = l.to;
                break;
            }
    return text;
}

namespace {

// The Vorbis comments of a FLAC, Ogg Vorbis or Opus file, or the INFO chunk
// of a WAV file, as libsndfile reads them (UTF-8).
TagRead read_sndfile_tags(int fd, SongTags& out) {
    SF_INFO info{};
    SNDFILE* sf = sf_open_fd(fd, SFM_READ, &info, 0);
    if (!sf) {
        close(fd);
        return TagRead::UNTAGGED;
    }
    const Utf8TagTexts texts{sf_get_string(sf, SF_STR_TITLE), sf_get_string(sf, SF_STR_ARTIST),
                             sf_get_string(sf, SF_STR_ALBUM),  sf_get_string(sf, SF_STR_DATE),
                             sf_get_string(sf, SF_STR_GENRE),  sf_get_string(sf, SF_STR_COMMENT)};
    const bool found = utf8_tag_fields(texts, out);
    sf_close(sf);
    close(fd);
    return found ? TagRead::TAGGED : TagRead::UNTAGGED;
}

}  // namespace

TagRead read_mpeg_tags(const char* host_path, SongTags& out) {
    out = SongTags{};
    int fd = open(host_path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return TagRead::UNREADABLE;
    unsigned char magic[SONG_MAGIC_BYTES] = {};
    if (pread(fd, magic, sizeof magic, 0) == static_cast<ssize_t>(sizeof magic) && is_sndfile_magic(magic))
        return read_sndfile_tags(fd, out);
    struct stat st;
    Id3v1 tag{};
    // A file shorter than a tag has none. One read at the file's end: the first
    // search reads every song's tag this way.
    if (fstat(fd, &st) != 0) {
        close(fd);
        return TagRead::UNREADABLE;
    }
    bool tagged = st.st_size >= static_cast<off_t>(sizeof tag) &&
                  pread(fd, &tag, sizeof tag, st.st_size - static_cast<off_t>(sizeof tag)) >=
                      static_cast<ssize_t>(sizeof tag.magic) &&
                  std::memcmp(tag.magic, "TAG", 3) == 0;
    // Without an ID3v1 tag, an ID3v2 tag at the start of the file tells the same;
    // a file shorter than its header has none.
    if (!tagged && (st.st_size < 10 || !S_ISREG(st.st_mode))) {
        close(fd);
        return TagRead::UNTAGGED;
    }
    if (!tagged) {
        FILE* f = fdopen(fd, "rb");
        if (!f) {
            close(fd);
            return TagRead::UNTAGGED;
        }
        bool found = read_id3v2_tag(f, out);
        std::fclose(f);
        return found ? TagRead::TAGGED : TagRead::UNTAGGED;
    }
    // A short read leaves the rest of the fields as zero bytes.
    close(fd);
    out.title = take_field(tag.title);
    out.artist = take_field(tag.artist);
    out.album = take_field(tag.album);
    out.year = take_field(tag.year);
    out.comment = take_field(tag.comment);
    out.style = tag.style > 129 ? STYLE_NONE : tag.style;
    out.id3v1 = true;
    return TagRead::TAGGED;
}

