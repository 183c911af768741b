// SPDX-License-Identifier: MIT
#include "taginfo/tags.h"

#include <sndfile.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "modules/module_engine.h"
#include "taginfo/id3v2.h"
#include "platform/drives.h"
#include "platform/song_magic.h"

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
    return style < STYLE_COUNT ? style_names[style] : beyond_table;
}

char last_tag_album[31];
char last_tag_year[5];
char last_tag_comment[31];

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
static_assert(sizeof(Id3v1) == 128);

// A fixed-width field as a text of at most its width.
template <size_t N, size_t M>
void take_field(char (&dest)[N], const char (&field)[M]) {
    static_assert(N == M + 1);
    std::memcpy(dest, field, M);
    dest[M] = '\0';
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

void clear_tag(SongEntry& e) {
    e.title[0] = '\0';
    e.artist[0] = '\0';
    e.style = STYLE_NONE;
}

// The fields into the song's record and the last tag's album, year and comment.
void take_fields(SongEntry& e, const Id3v2Fields& fields) {
    std::memcpy(e.title, fields.title, sizeof e.title);
    std::memcpy(e.artist, fields.artist, sizeof e.artist);
    std::memcpy(last_tag_album, fields.album, sizeof last_tag_album);
    std::memcpy(last_tag_year, fields.year, sizeof last_tag_year);
    std::memcpy(last_tag_comment, fields.comment, sizeof last_tag_comment);
    e.style = fields.style;
}

// The Vorbis comments of a FLAC, Ogg Vorbis or Opus file, or the INFO chunk
// of a WAV file, as libsndfile reads them (UTF-8). False when it has none.
bool read_sndfile_tag(const std::string& host, Id3v2Fields& fields) {
    SF_INFO info{};
    SNDFILE* sf = sf_open(host.c_str(), SFM_READ, &info);
    if (!sf) return false;
    const Utf8TagTexts texts{sf_get_string(sf, SF_STR_TITLE), sf_get_string(sf, SF_STR_ARTIST),
                             sf_get_string(sf, SF_STR_ALBUM),  sf_get_string(sf, SF_STR_DATE),
                             sf_get_string(sf, SF_STR_GENRE),  sf_get_string(sf, SF_STR_COMMENT)};
    const bool found = utf8_tag_fields(texts, fields);
    sf_close(sf);
    return found;
}

}  // namespace

char* latin1_to_dos(char* text) {
    for (unsigned char* p = reinterpret_cast<unsigned char*>(text); *p; ++p)
        for (const Latin1ToDos& l : letter_table)
            if (*p == l.from) {
                *p = l.to;
                break;
            }
    return text;
}

int read_song_tag(SongList& songs, int index) {
    if (index < 0 || index >= songs.song_count) return 0;
    SongEntry& e = songs.entry[index];
    std::string host = host_path(e.path);
    FILE* f = std::fopen(host.c_str(), "rb");
    if (!f) return 0;
    if (e.kind == SONG_MODULE) {
        ModuleInfo info{};
        module_get_info(host.c_str(), &info);   // a module it cannot read gives no title
        info.title[sizeof info.title - 1] = '\0';
        std::snprintf(e.title, sizeof e.title, "%s", info.title);
        e.artist[0] = '\0';
        e.style = STYLE_NONE;
        std::fclose(f);
        return 1;
    }
    unsigned char magic[SONG_MAGIC_BYTES] = {};
    if (std::fread(magic, 1, sizeof magic, f) == sizeof magic && is_sndfile_magic(magic)) {
        std::fclose(f);
        Id3v2Fields fields;
        if (!read_sndfile_tag(host, fields)) {
            clear_tag(e);
            return 0;
        }
        take_fields(e, fields);
        return 1;
    }
    struct stat st;
    Id3v1 tag{};
    // A file shorter than a tag has none.
    bool tagged = fstat(fileno(f), &st) == 0 && st.st_size >= static_cast<off_t>(sizeof tag) &&
                  fseeko(f, st.st_size - static_cast<off_t>(sizeof tag), SEEK_SET) == 0 &&
                  std::fread(tag.magic, 1, sizeof tag.magic, f) == sizeof tag.magic &&
                  std::memcmp(tag.magic, "TAG", 3) == 0;
    if (!tagged) {
        // Without an ID3v1 tag, an ID3v2 tag at the start of the file tells the same.
        Id3v2Fields v2;
        bool found = read_id3v2_tag(f, v2);
        std::fclose(f);
        if (!found) {
            clear_tag(e);
            return 0;
        }
        take_fields(e, v2);
        return 1;
    }
    // A short read leaves the rest of the fields as zero bytes.
    (void)!std::fread(reinterpret_cast<char*>(&tag) + sizeof tag.magic, 1, sizeof tag - sizeof tag.magic, f);
    std::fclose(f);
    take_field(e.title, tag.title);
    take_field(e.artist, tag.artist);
    take_field(last_tag_album, tag.album);
    take_field(last_tag_year, tag.year);
    take_field(last_tag_comment, tag.comment);
    e.style = tag.style > 129 ? STYLE_NONE : tag.style;
    return 1;
}
