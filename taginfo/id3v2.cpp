// SPDX-License-Identifier: MIT
// The ID3v2 reader: the frames that carry title, artist, album, year, genre and
// comment are decoded (Latin-1, UTF-16 of either byte order, UTF-8) into UTF-8
// texts of the ID3v1 fields' widths. Every other
// frame is stepped over. Compressed and encrypted frames are stepped over too.
#include "taginfo/id3v2.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "core/console/cp437.h"
#include "taginfo/tags.h"

namespace {

// Bytes of a wanted frame that are read; the rest are stepped over. 30 characters
// of UTF-16 with surrogates, a comment's description and the frame's own prefix
// fit many times over.
constexpr size_t FRAME_READ_LIMIT = 1024;

// The tag's bytes after its header, at most the declared size. With the whole-tag
// unsynchronisation of versions 2.2 and 2.3, a 0 byte after 0xFF is dropped.
struct TagBytes {
    FILE* f;
    uint32_t left;   // bytes of the declared size not yet read from the file
    bool unsync;
    bool after_ff = false;
    uint32_t size = left;   // the declared size

    // Back to the first byte after the header.
    bool restart() {
        left = size;
        after_ff = false;
        return fseeko(f, 10, SEEK_SET) == 0;
    }

    int get() {
        for (;;) {
            if (left == 0) return -1;
            int c = std::getc(f);
            if (c == EOF) {
                left = 0;
                return -1;
            }
            --left;
            bool dropped = unsync && after_ff && c == 0;
            after_ff = c == 0xFF;
            if (!dropped) return c;
        }
    }
    bool read(uint8_t* out, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            int c = get();
            if (c < 0) return false;
            out[i] = static_cast<uint8_t>(c);
        }
        return true;
    }
    bool skip(uint32_t n) {
        if (!unsync) {
            if (n > left || fseeko(f, n, SEEK_CUR) != 0) {
                left = 0;
                return false;
            }
            left -= n;
            return true;
        }
        for (uint32_t i = 0; i < n; ++i)
            if (get() < 0) return false;
        return true;
    }
};

uint32_t big_endian(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

bool syncsafe(const uint8_t* p, uint32_t& v) {
    v = 0;
    for (int i = 0; i < 4; ++i) {
        if (p[i] & 0x80) return false;
        v = (v << 7) | p[i];
    }
    return true;
}

// Drops the 0 byte after every 0xFF, in place; returns the new length.
size_t resynchronise(uint8_t* p, size_t n) {
    size_t out = 0;
    for (size_t i = 0; i < n; ++i) {
        p[out++] = p[i];
        if (p[i] == 0xFF && i + 1 < n && p[i + 1] == 0) ++i;
    }
    return out;
}

// One text of a frame in its encoding, up to its terminator or the end of the
// bytes, as code points. `used` is set to the bytes taken, terminator included.
// UTF-8 text up to its 0: a byte that starts no well-formed character is '?'.
std::u32string decode_utf8(const uint8_t* p, size_t n, size_t& used) {
    std::u32string out;
    size_t i = 0;
    while (i < n && p[i]) {
        unsigned char c = p[i];
        size_t len = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        char32_t cp = len == 1 ? c : c & (0x7F >> len);
        bool ok = len > 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k) {
            ok = (p[i + k] & 0xC0) == 0x80;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        static const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (ok && (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        out += ok ? cp : U'?';
        i += ok ? len : 1;
    }
    used = i < n ? i + 1 : i;
    return out;
}

// UTF-16 text up to its 0 unit; an unpaired surrogate is '?'.
std::u32string decode_utf16(int encoding, const uint8_t* p, size_t n, size_t& used) {
    std::u32string out;
    size_t i = 0;
    // UTF-16: encoding 1 starts with a byte-order mark (little-endian when it has
    // none, as Windows tools write it), encoding 2 is big-endian without one.
    bool big = encoding == 2;
    if (encoding == 1 && n >= 2) {
        if (p[0] == 0xFE && p[1] == 0xFF) {
            big = true;
            i = 2;
        } else if (p[0] == 0xFF && p[1] == 0xFE) {
            i = 2;
        }
    }
    auto unit = [&](size_t at) -> char32_t { return big ? (p[at] << 8) | p[at + 1] : (p[at + 1] << 8) | p[at]; };
    while (i + 1 < n) {
        char32_t u = unit(i);
        if (u == 0) {
            i += 2;
            used = i;
            return out;
        }
        i += 2;
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && unit(i) >= 0xDC00 && unit(i) <= 0xDFFF) {
            u = 0x10000 + ((u - 0xD800) << 10) + (unit(i) - 0xDC00);
            i += 2;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            u = U'?';
        }
        out += u;
    }
    used = n;
    return out;
}

std::u32string decode_text(int encoding, const uint8_t* p, size_t n, size_t& used) {
    std::u32string out;
    size_t i = 0;
    if (encoding == 0) {
        while (i < n && p[i]) out += p[i++];
        used = i < n ? i + 1 : i;
        return out;
    }
    if (encoding == 3) return decode_utf8(p, n, used);
    if (encoding != 1 && encoding != 2) {
        used = n;
        return out;
    }
    return decode_utf16(encoding, p, n, used);
}

// The first `width` code points in UTF-8; control characters become '?'.
std::string to_field(const std::u32string& text, size_t width) {
    std::string out;
    char buf[4];
    for (size_t n = 0; n < text.size() && n < width; ++n) {
        char32_t cp = text[n];
        if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) cp = U'?';
        out.append(buf, static_cast<size_t>(utf8_encode(cp, buf)));
    }
    return out;
}

bool all_digits(const std::u32string& s, size_t from, size_t to) {
    if (from >= to) return false;
    for (size_t i = from; i < to; ++i)
        if (s[i] < U'0' || s[i] > U'9') return false;
    return true;
}

int number_of(const std::u32string& s, size_t from, size_t to) {
    int n = 0;
    for (size_t i = from; i < to && n < 1000; ++i) n = n * 10 + static_cast<int>(s[i] - U'0');
    return n;
}

// The style number of a genre text: "(17)", "(17)Rock", "17" or a style name.
uint8_t style_of(const std::u32string& genre) {
    int number = -1;
    size_t close = genre.find(U')');
    if (!genre.empty() && genre[0] == U'(' && close != std::u32string::npos && all_digits(genre, 1, close))
        number = number_of(genre, 1, close);
    else if (all_digits(genre, 0, genre.size()))
        number = number_of(genre, 0, genre.size());
    if (number >= 0) return number > 129 ? STYLE_NONE : static_cast<uint8_t>(number);
    // A refinement such as "(RX)" or "(CR)" may stand before the name.
    std::u32string name = genre;
    if (!name.empty() && name[0] == U'(' && close != std::u32string::npos) name = name.substr(close + 1);
    std::string ascii;
    for (char32_t cp : name) {
        if (cp >= 0x80) return STYLE_NONE;
        ascii += static_cast<char>(cp);
    }
    for (int i = 0; i < STYLE_COUNT; ++i)
        if (style_names[i][0] && strcasecmp(ascii.c_str(), style_names[i]) == 0) return static_cast<uint8_t>(i);
    return STYLE_NONE;
}

enum class Field { NONE, TITLE, ARTIST, ALBUM, YEAR, GENRE, COMMENT };

struct FrameName {
    const char* id;
    Field field;
};
const FrameName frame_names[] = {
    {"TT2", Field::TITLE},  {"TP1", Field::ARTIST}, {"TAL", Field::ALBUM},  {"TYE", Field::YEAR},
    {"TCO", Field::GENRE},  {"COM", Field::COMMENT}, {"TIT2", Field::TITLE}, {"TPE1", Field::ARTIST},
    {"TALB", Field::ALBUM}, {"TYER", Field::YEAR},   {"TDRC", Field::YEAR},  {"TCON", Field::GENRE},
    {"COMM", Field::COMMENT},
};

Field field_of(const char* id) {
    for (const FrameName& f : frame_names)
        if (std::strcmp(f.id, id) == 0) return f.field;
    return Field::NONE;
}

struct Found {
    bool title = false, artist = false, album = false, year = false, genre = false, comment = false;
};

void take_frame(Field field, const uint8_t* p, size_t n, SongTags& out, Found& found) {
    if (n < 1) return;
    int encoding = p[0];
    size_t used = 0;
    if (field == Field::COMMENT) {
        // Encoding, language, a description, then the text; only the comment
        // without a description is the song's (the others are tools' notes).
        if (found.comment || n < 4) return;
        std::u32string description = decode_text(encoding, p + 4, n - 4, used);
        if (!description.empty()) return;
        out.comment = to_field(decode_text(encoding, p + 4 + used, n - 4 - used, used), TAG_TEXT_CHARACTERS);
        found.comment = true;
        return;
    }
    // The first text of a frame; version 2.4 may hold several, 0-separated.
    std::u32string text = decode_text(encoding, p + 1, n - 1, used);
    // The first frame of each kind counts.
    if (field == Field::TITLE && !found.title) {
        out.title = to_field(text, TAG_TEXT_CHARACTERS);
        found.title = true;
    } else if (field == Field::ARTIST && !found.artist) {
        out.artist = to_field(text, TAG_TEXT_CHARACTERS);
        found.artist = true;
    } else if (field == Field::ALBUM && !found.album) {
        out.album = to_field(text, TAG_TEXT_CHARACTERS);
        found.album = true;
    } else if (field == Field::YEAR && !found.year) {
        out.year = to_field(text, TAG_YEAR_CHARACTERS);
        found.year = true;
    } else if (field == Field::GENRE && !found.genre) {
        out.style = style_of(text);
        found.genre = true;
    }
}

bool frame_id_valid(const uint8_t* id, int n) {
    for (int i = 0; i < n; ++i)
        if (!((id[i] >= 'A' && id[i] <= 'Z') || (id[i] >= '0' && id[i] <= '9'))) return false;
    return true;
}

// Steps over the extended header of a 2.3 or 2.4 tag; false where the tag ends in it.
bool skip_extended_header(TagBytes& tag, int version) {
    uint8_t b[4];
    if (!tag.read(b, 4)) return false;
    uint32_t ext = 0;
    bool possible;
    if (version == 3) {
        ext = big_endian(b, 4);   // the bytes after the size
        possible = ext >= 6 && ext <= tag.left;
    } else {
        possible = syncsafe(b, ext) && ext >= 6 && ext - 4 <= tag.left;
        ext -= 4;   // the size counts itself
    }
    // Some writers set the flag and write no extended header: what stands
    // there is a frame, and the frames start at the header's end.
    return possible ? tag.skip(ext) : tag.restart();
}

}  // namespace

bool read_id3v2_tag(FILE* f, SongTags& out) {
    out = SongTags{};
    uint8_t header[10];
    if (fseeko(f, 0, SEEK_SET) != 0 || std::fread(header, 1, sizeof header, f) != sizeof header) return false;
    uint32_t size;
    int version = header[3];
    uint8_t flags = header[5];
    if (std::memcmp(header, "ID3", 3) != 0 || version < 2 || version > 4 || header[4] == 0xFF ||
        !syncsafe(header + 6, size))
        return false;
    if (version == 2 && (flags & 0x40)) return false;   // a compressed 2.2 tag has no defined compression
    TagBytes tag{f, size, version < 4 && (flags & 0x80) != 0};
    bool tag_unsync = (flags & 0x80) != 0;

    if (version >= 3 && (flags & 0x40) && !skip_extended_header(tag, version)) return false;

    const int id_len = version == 2 ? 3 : 4;
    const int header_len = version == 2 ? 6 : 10;
    Found found;
    uint8_t frame[FRAME_READ_LIMIT];
    for (;;) {
        uint8_t h[10];
        if (!tag.read(h, header_len) || h[0] == 0 || !frame_id_valid(h, id_len)) break;   // 0: the padding
        uint32_t frame_size;
        if (version == 2) {
            frame_size = big_endian(h + 3, 3);
        } else if (version == 3 || !syncsafe(h + 4, frame_size)) {
            frame_size = big_endian(h + 4, 4);   // some 2.4 writers give plain sizes
        }
        char id[5] = {};
        std::memcpy(id, h, id_len);
        Field field = field_of(id);
        uint8_t format = version == 2 ? 0 : h[9];
        bool unreadable = version == 3 ? (format & 0xC0) != 0 : version == 4 && (format & 0x0C) != 0;
        if (field == Field::NONE || unreadable || frame_size == 0) {
            if (!tag.skip(frame_size)) break;
            continue;
        }
        size_t n = frame_size < FRAME_READ_LIMIT ? frame_size : FRAME_READ_LIMIT;
        if (!tag.read(frame, n) || !tag.skip(frame_size - static_cast<uint32_t>(n))) break;
        // Bytes that flags put before the frame's data: a group (2.3 and 2.4) and a
        // data length (2.4).
        size_t prefix = 0;
        if (version == 3 && (format & 0x20)) prefix = 1;
        if (version == 4) prefix = ((format & 0x40) ? 1 : 0) + ((format & 0x01) ? 4 : 0);
        if (prefix > n) continue;
        uint8_t* data = frame + prefix;
        size_t len = n - prefix;
        if (version == 4 && (tag_unsync || (format & 0x02))) len = resynchronise(data, len);
        take_frame(field, data, len, out, found);
    }
    if (!found.title && !found.artist) {
        out = SongTags{};
        return false;
    }
    return true;
}

bool utf8_tag_fields(const Utf8TagTexts& texts, SongTags& out) {
    out = SongTags{};
    auto text = [](const char* t) {
        size_t used = 0;
        return t ? decode_text(3, reinterpret_cast<const uint8_t*>(t), std::strlen(t), used) : std::u32string();
    };
    const std::u32string title = text(texts.title), artist = text(texts.artist);
    if (title.empty() && artist.empty()) return false;
    out.title = to_field(title, TAG_TEXT_CHARACTERS);
    out.artist = to_field(artist, TAG_TEXT_CHARACTERS);
    out.album = to_field(text(texts.album), TAG_TEXT_CHARACTERS);
    out.year = to_field(text(texts.date), TAG_YEAR_CHARACTERS);
    out.comment = to_field(text(texts.comment), TAG_TEXT_CHARACTERS);
    if (texts.genre) out.style = style_of(text(texts.genre));
    return true;
}
