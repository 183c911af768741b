// SPDX-License-Identifier: MIT
#include "library/song_tags.h"

#include <unistd.h>

#include <string>

#include "core/console/cp437.h"
#include "modules/module_engine.h"
#include "platform/drives.h"

// Moves what the tag reader and the module engine find in a file into its SongEntry. read_song_tag
// also sets these three shared texts through song_take_tags, while read_mpeg_song_tag writes to
// the given record only. In both, an unreadable file leaves the record alone and an untagged one
// clears it.
std::string last_tag_album;
std::string last_tag_year;
std::string last_tag_comment;

namespace {

void clear_tag(SongEntry& e) {
    e.title.clear();
    e.artist.clear();
    e.style = STYLE_NONE;
}

}  // namespace

void song_take_tags(SongEntry& song, const SongTags& tags) {
    song.title = tags.title;
    song.artist = tags.artist;
    song.style = tags.style;
    // A module leaves the texts of the last tagged MPEG file standing.
    if (song.kind == SONG_MODULE) return;
    last_tag_album = tags.album;
    last_tag_year = tags.year;
    last_tag_comment = tags.comment;
}

int read_song_tag(SongList& songs, int index, SongTags* read) {
    if (index < 0 || index >= songs.song_count) return 0;
    SongEntry& e = songs.entry[index];
    std::string host = host_path(e.path);
    SongTags tags;
    if (e.kind == SONG_MODULE) {
        // The result of module_get_info is not looked at, so this test is what tells a file that
        // cannot be opened (0, record untouched) from a module without a readable title (1, title
        // empty).
        if (access(host.c_str(), R_OK) != 0) return 0;
        ModuleInfo info{};
        module_get_info(host.c_str(), &info);   // a module it cannot read gives no title
        info.title[sizeof info.title - 1] = '\0';
        // Module names are DOS texts unless a tracker wrote UTF-8.
        tags.title = utf8_prefix(utf8_or_cp437(info.title), TAG_TEXT_CHARACTERS);
        song_take_tags(e, tags);
        if (read) *read = tags;
        return 1;
    }
    TagRead result = read_mpeg_tags(host.c_str(), tags);
    if (result == TagRead::UNREADABLE) return 0;
    // Returns 0 like an unreadable file, but here the record and the caller's tags are emptied, so
    // nothing from an earlier read lingers.
    if (result == TagRead::UNTAGGED) {
        clear_tag(e);
        if (read) *read = SongTags{};
        return 0;
    }
    song_take_tags(e, tags);
    if (read) *read = tags;
    return 1;
}

int read_mpeg_song_tag(SongEntry& song) {
    SongTags tags;
    TagRead result = read_mpeg_tags(host_path(song.path).c_str(), tags);
    if (result == TagRead::UNREADABLE) return 0;
    if (result == TagRead::UNTAGGED) {
        clear_tag(song);
        return 0;
    }
    song.title = std::move(tags.title);
    song.artist = std::move(tags.artist);
    song.style = tags.style;
    return 1;
}
