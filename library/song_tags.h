// SPDX-License-Identifier: MIT
// The tag reader's findings in the song list: a song's record takes the title,
// artist and style its file's tags (or a module's song name) give.
#pragma once
#include <string>

#include "library/song_list.h"
#include "taginfo/tags.h"

// Album, year and comment (UTF-8) of the last MPEG file read that had a tag.
extern std::string last_tag_album;
extern std::string last_tag_year;
extern std::string last_tag_comment;

// The tags into the song's record and, for an MPEG file, into the last_tag_ texts.
void song_take_tags(SongEntry& song, const SongTags& tags);

// Fills title, artist and style of the song from its ID3v1 tag (else from an
// ID3v2 tag at the start of the file), or the title of a
// module from the module's own song name (as UTF-8; a name that is not UTF-8 is
// read as code page 437). 1 when the song has information, 0 when
// it has no tag (title and artist emptied) or cannot be opened (record untouched).
// tags, when given, gets what was read.
int read_song_tag(SongList& songs, int index, SongTags* tags = nullptr);

// The same for one MPEG song's record alone (the last_tag_ texts stay as they
// are), so that several threads may read songs of one list at once.
int read_mpeg_song_tag(SongEntry& song);
