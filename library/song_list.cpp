// SPDX-License-Identifier: MIT
#include "library/song_list.h"

#include <strings.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// Keeps the song list: records in a vector, and their path texts copied end to end into large
// blocks the records point into. song_list_add first drops records beyond song_count and rewinds
// the path store to match, then stores the path and appends its record. That rewind relies on the
// paths lying in the same order as the records. Copying a list replays its songs through
// song_list_add, so the copy points into its own blocks. The extension table at the end tells a
// file's kind from its name.
constexpr size_t BLOCK_BYTES = 256 * 1024;

}  // namespace

const char* SongPaths::add(const char* text, size_t length) {
    // A path lies whole in one block, its 0 byte counted: with 144 bytes left a path of 143
    // characters still fits, while one of 144 opens a new block and leaves the rest unused.
    if (blocks_.empty() || BLOCK_BYTES - blocks_.back().used < length + 1) {
        Block b{std::unique_ptr<char[]>(new (std::nothrow) char[BLOCK_BYTES]), 0};
        if (!b.bytes) return nullptr;
        try {
            blocks_.push_back(std::move(b));
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    Block& b = blocks_.back();
    char* out = b.bytes.get() + b.used;
    std::memcpy(out, text, length);
    out[length] = '\0';
    b.used += length + 1;
    return out;
}

void SongPaths::rewind_to(const char* end) {
    while (!blocks_.empty()) {
        Block& b = blocks_.back();
        const char* begin = b.bytes.get();
        // Blocks are tried from the newest back, and those not holding end are freed. Both limits
        // count as inside: end at begin + used drops nothing, and end at begin empties the block
        // but keeps it for the next path.
        if (end >= begin && end <= begin + b.used) {
            b.used = static_cast<size_t>(end - begin);
            return;
        }
        blocks_.pop_back();
    }
}

void SongPaths::clear() { blocks_.clear(); }

size_t SongPaths::bytes_held() const { return blocks_.size() * BLOCK_BYTES; }

SongList::SongList(const SongList& other) { *this = other; }

SongList& SongList::operator=(const SongList& other) {
    // Without this test a self-assignment would clear the very songs it is about to copy.
    if (this == &other) return *this;
    song_count = 0;
    entry.clear();
    paths.clear();
    int count = other.song_count < 0 ? 0 : other.song_count;
    if (static_cast<size_t>(count) > other.entry.size()) count = static_cast<int>(other.entry.size());
    entry.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const SongEntry& from = other.entry[static_cast<size_t>(i)];
        // When memory for a path or record runs out, the copy keeps the songs added so far and
        // stays consistent.
        if (!song_list_add(*this, from.path, static_cast<SongKind>(from.kind))) break;
        SongEntry& to = entry.back();
        to.title = from.title;
        to.artist = from.artist;
        to.style = from.style;
        to.kind = from.kind;
    }
    return *this;
}

bool song_list_full(const SongList& songs) { return songs.song_count >= SONGLIST_CAPACITY; }

bool song_list_add(SongList& songs, const char* path, size_t length, SongKind kind) {
    if (songs.song_count < 0) songs.song_count = 0;
    // The length limit also guarantees that a path and its 0 byte fit into a fresh block, which
    // SongPaths::add does not check itself.
    if (song_list_full(songs) || length > SONG_PATH_LIMIT) return false;
    size_t count = static_cast<size_t>(songs.song_count);
    if (count > songs.entry.size()) return false;   // a count the records do not back
    if (count < songs.entry.size()) {
        // The records beyond the count belong to an earlier list, and so do their paths.
        songs.entry.resize(count);
        if (count == 0) {
            songs.paths.clear();
        } else {
            const char* last = songs.entry.back().path;
            songs.paths.rewind_to(last + std::strlen(last) + 1);
        }
    }
    const char* stored = songs.paths.add(path, length);
    if (!stored) return false;
    SongEntry e{};
    e.path = stored;
    e.style = 128;
    e.kind = kind;
    try {
        songs.entry.push_back(e);
    } catch (const std::bad_alloc&) {
        // Takes back the path just stored, so that the blocks again end with the last record's
        // path.
        songs.paths.rewind_to(stored);
        return false;
    }
    ++songs.song_count;
    return true;
}

bool song_list_add(SongList& songs, const char* path, SongKind kind) {
    return song_list_add(songs, path, std::strlen(path), kind);
}

namespace {

struct SongExtension {
    const char* extension;
    SongKind kind;
};

constexpr SongExtension SONG_EXTENSIONS[] = {
    {"mp3", SONG_MPEG},   {"mp2", SONG_MPEG},  {"flac", SONG_MPEG}, {"ogg", SONG_MPEG},
    {"oga", SONG_MPEG},   {"opus", SONG_MPEG}, {"wav", SONG_MPEG},  {"mod", SONG_MODULE},
    {"s3m", SONG_MODULE}, {"xm", SONG_MODULE},
    {"umx", SONG_MODULE},   // a package with a module inside, told by its content
};

}  // namespace

bool song_kind_by_name(const char* name, SongKind& kind) {
    // Only the text after the last dot counts: "a.b.MP3" is a song, while "song." and a name
    // without a dot are not, and kind is then left as it was.
    const char* dot = std::strrchr(name, '.');
    if (!dot) return false;
    for (const SongExtension& e : SONG_EXTENSIONS)
        if (strcasecmp(dot + 1, e.extension) == 0) {
            kind = e.kind;
            return true;
        }
    return false;
}

std::string song_extensions(SongKind kind, const char* separator, const char* last_separator) {
    std::vector<const char*> names;
    for (const SongExtension& e : SONG_EXTENSIONS)
        if (e.kind == kind) names.push_back(e.extension);
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        // With ", " and " or " the modules give ".mod, .s3m, .xm or .umx"; a single name gets no
        // separator.
        if (i > 0) text += i + 1 == names.size() ? last_separator : separator;
        text += std::string(".") + names[i];
    }
    return text;
}
