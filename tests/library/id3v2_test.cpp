// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "library/song_tags.h"
#include "tests/library/temp_tree.h"
#include "tests/taginfo/id3v2_builder.h"

namespace {

using namespace id3v2;
using namespace std::string_literals;

// Some MPEG-looking bytes after the tag, as in a real file.
const std::string AUDIO = std::string("\xFF\xFB\x90\x44", 4) + std::string(600, '\x55');

// Builds MP3 files in memory, reads their tags through the song list and compares the outcome with
// a table. Each case holds a whole file and what must be found afterwards: title, artist and style
// in the song's entry; album, year and comment in the last_tag_ globals. The fixture fills those
// places with old values first, so a field left alone differs from one that was blanked.
struct Case {
    const char* name;
    std::string file;
    // What read_song_tag returns: 1 when a title or an artist was found, 0 when neither was.
    int result;
    std::string title;
    std::string artist;
    // Album, year and comment change together with a result of 1, when a missing one becomes
    // empty. With 0 they keep the values from SetUp.
    std::string album;
    std::string year;
    // 128 is expected when no genre is taken: no genre frame, an unknown name such as Synthwave,
    // or a number above the table such as 200.
    int style;
    std::string comment;
};

// The same fields in the encoding asked for, so the rows that use them differ in encoding alone.
// The euro sign, U+20AC, has no Latin-1 byte and shrinks to 0xAC there, which is why that row
// expects another sign in the title.
std::string v3_frames(Encoding e) {
    return frame(3, "TIT2", text(e, U"Ni\u00f1o de la \u20acalle")) + frame(3, "TPE1", text(e, U"Caf\u00e9 \u00e8 Orquesta")) +
           frame(3, "TALB", text(e, U"\u00c1lbum")) + frame(3, "TYER", text(e, U"1999")) +
           frame(3, "TCON", text(e, U"(17)")) + frame(3, "COMM", comment("", "Nice one"));
}

std::vector<Case> cases() {
    const std::string long_title = frame(4, "TIT2", text(UTF8, U"A title of well over thirty characters \U0001F3B5"));
    // Nothing in these 5000 bytes looks like a frame, so the title behind them is reached only by
    // stepping over the declared size.
    std::string apic = frame(3, "APIC", std::string(5000, '\xFF'));
    // The size is 201: one encoding byte and 200 letters. Written plainly it ends in 0xC9, whose
    // high bit a syncsafe size never has; syncsafe it would end in 01 49. The artist after this
    // frame is found only if the size is taken as plain.
    std::string v4_plain_size = "TIT2" + big_endian(201, 4) + std::string(2, '\0') + text(LATIN1, std::u32string(200, U'x'));
    // In little-endian UTF-16 the letter U+00FF is the bytes FF 00, a pair that unsynchronisation
    // must split with an extra zero. Without such a letter the row would hardly test the undoing.
    std::string unsync_frames = frame(3, "TIT2", text(UTF16_LE, U"\u00fcber \u00ff")) + frame(3, "TPE1", text(UTF16_LE, U"Band"));
    std::string v4_unsync_title = text(UTF16_LE, U"Sync \u00ff\u00e4");
    // 0x02 is the frame's own unsynchronisation flag in version 2.4. The tag's flags in that row
    // carry just the extended-header bit, so the reader has to heed the frame's.
    std::string v4_unsync_frame = frame(4, "TIT2", unsynchronise(v4_unsync_title), 0x02);
    // In the row with group and data length, the flag byte 0x41 is 0x40 for a group byte plus 0x01
    // for a four-byte data length. Those five bytes count in the frame's size, hence the + 5,
    // while the data length gives the text's size before unsynchronisation.
    return {
        {"version 2.3, Latin-1 (the euro sign's low byte, 0xAC, is a Latin-1 sign)", tag(3, v3_frames(LATIN1)) + AUDIO, 1,
         utf8(U"Ni\u00f1o de la \u00acalle"), utf8(U"Caf\u00e9 \u00e8 Orquesta"),
         utf8(U"\u00c1lbum"), "1999", 17, "Nice one"},
        {"version 2.3, UTF-16 little-endian", tag(3, v3_frames(UTF16_LE)) + AUDIO, 1, utf8(U"Ni\u00f1o de la \u20acalle"),
         utf8(U"Caf\u00e9 \u00e8 Orquesta"), utf8(U"\u00c1lbum"), "1999", 17, "Nice one"},
        {"version 2.3, UTF-16 big-endian with its mark", tag(3, v3_frames(UTF16_BE_BOM)) + AUDIO, 1,
         utf8(U"Ni\u00f1o de la \u20acalle"), utf8(U"Caf\u00e9 \u00e8 Orquesta"), utf8(U"\u00c1lbum"), "1999", 17, "Nice one"},
        {"version 2.4, UTF-8, date and genre by name",
         tag(4, frame(4, "TIT2", text(UTF8, U"\u00bfQu\u00e9?")) + frame(4, "TPE1", text(UTF8, U"Band\0Other"s)) +
                    frame(4, "TDRC", text(UTF8, U"2004-05-12")) + frame(4, "TCON", text(UTF8, U"techno"))) +
             AUDIO,
         1, utf8(U"\u00bfQu\u00e9?"), "Band", "", "2004", 18, ""},
        {"version 2.4, UTF-16 big-endian, numeric genre",
         tag(4, frame(4, "TPE1", text(UTF16_BE, U"\u00d1u")) + frame(4, "TCON", text(UTF16_BE, U"129"))) + AUDIO, 1,
         "", utf8(U"\u00d1u"), "", "", 129, ""},
        {"version 2.2", tag(2, frame(2, "TT2", text(LATIN1, U"Old")) + frame(2, "TP1", text(UTF16_LE, U"Tool")) +
                                   frame(2, "TAL", text(LATIN1, U"Disc")) + frame(2, "TYE", text(LATIN1, U"1998")) +
                                   frame(2, "TCO", text(LATIN1, U"(0)Blues")) + frame(2, "COM", comment("", "c")) +
                                   std::string(64, '\0')) +
                            AUDIO,
         1, "Old", "Tool", "Disc", "1998", 0, "c"},
        {"whole-tag unsynchronisation and an extended header",
         tag(3, unsynchronise(big_endian(6, 4) + std::string(6, '\0') + unsync_frames), 0x80 | 0x40) + AUDIO, 1,
         utf8(U"\u00fcber \u00ff"), "Band", "", "", 128, ""},
        {"version 2.4: extended header, unsynchronised frame",
         tag(4, syncsafe(6) + std::string(1, '\1') + std::string(1, '\0') + v4_unsync_frame, 0x40) + AUDIO, 1,
         utf8(U"Sync \u00ff\u00e4"), "", "", "", 128, ""},
        {"version 2.4: unsynchronised tag, group and data length before the text",
         tag(4, "TIT2" + syncsafe(static_cast<uint32_t>(unsynchronise(v4_unsync_title).size() + 5)) +
                    std::string(1, '\0') + std::string(1, '\x41') + "G" + syncsafe(static_cast<uint32_t>(v4_unsync_title.size())) +
                    unsynchronise(v4_unsync_title),
             0x80) +
             AUDIO,
         1, utf8(U"Sync \u00ff\u00e4"), "", "", "", 128, ""},
        {"a long title is cut to thirty characters", tag(4, long_title) + AUDIO, 1,
         "A title of well over thirty ch", "", "", "", 128, ""},
        {"texts beyond Latin-1 are kept whole, thirty characters of any width",
         tag(3, frame(3, "TIT2", text(UTF16_LE, U"D\u00e9j\u00e0 vu \u2014 \u00c7a va")) +
                    frame(3, "TPE1", text(UTF16_BE_BOM, U"\u041c\u0443\u0437\u044b\u043a\u0430")) +
                    frame(3, "TALB", text(UTF16_LE, U"\u65e5\u672c\u8a9e")) +
                    frame(3, "COMM", "\x03" "eng" + std::string(1, '\0') +
                                         utf8(std::u32string(29, U'\u00e9') + U"\U0001F3B5\u00e9"))) +
             AUDIO,
         1, utf8(U"D\u00e9j\u00e0 vu \u2014 \u00c7a va"), utf8(U"\u041c\u0443\u0437\u044b\u043a\u0430"),
         utf8(U"\u65e5\u672c\u8a9e"), "", 128, utf8(std::u32string(29, U'\u00e9') + U"\U0001F3B5")},
        {"the extended-header flag without an extended header: the frames follow the header",
         tag(3, frame(3, "TIT2", text(LATIN1, U"Flagged")) + frame(3, "TPE1", text(LATIN1, U"Writer")), 0x40) + AUDIO,
         1, "Flagged", "Writer", "", "", 128, ""},
        {"the same in version 2.4",
         tag(4, frame(4, "TIT2", text(UTF8, U"Flagged")) + std::string(20, '\0'), 0x40) + AUDIO, 1, "Flagged", "",
         "", "", 128, ""},
        {"a plain frame size in version 2.4, a picture stepped over",
         tag(4, v4_plain_size + frame(4, "TPE1", text(LATIN1, U"After"))) + AUDIO, 1, std::string(30, 'x'),
         "After", "", "", 128, ""},
        {"frames the reader cannot take are stepped over",
         tag(3, apic + frame(3, "TIT2", "zlib bytes", 0x80) + frame(3, "COMM", comment("iTunNORM", " 0000")) +
                    frame(3, "TIT2", text(LATIN1, U"Second")) + frame(3, "TCON", text(LATIN1, U"Synthwave")) +
                    std::string(100, '\0')) +
             AUDIO,
         1, "Second", "", "", "", 128, ""},
        {"genre above the style table", tag(3, frame(3, "TIT2", text(LATIN1, U"T")) + frame(3, "TCON", text(LATIN1, U"(200)"))),
         1, "T", "", "", "", 128, ""},
        {"a tag with neither title nor artist", tag(3, frame(3, "TALB", text(LATIN1, U"Only an album"))) + AUDIO, 0, "",
         "", "old album", "1900", 128, "old comment"},
        {"the ID3v1 tag wins over the ID3v2 tag",
         tag(3, frame(3, "TIT2", text(LATIN1, U"Version two"))) + AUDIO +
             id3v1_tag("Version one", "V1 artist", "V1 album", "2001", "V1 comment", 3),
         1, "Version one", "V1 artist", "V1 album", "2001", 3, "V1 comment"},
        {"version 2.5 and a broken size are no tags",
         "ID3\x05" + std::string(2, '\0') + syncsafe(20) + frame(4, "TIT2", text(LATIN1, U"no")) + AUDIO, 0, "", "",
         "old album", "1900", 128, "old comment"},
    };
}

class Id3v2Test : public ::testing::Test {
protected:
    // Runs before each test, and again by hand for each row of the table.
    void SetUp() override {
        last_tag_album = "old album";
        last_tag_year = "1900";
        last_tag_comment = "old comment";
    }
    // Emptying the list first puts the new song at index 0, the index that is then read. The drive
    // mapping is a local that must outlive read_song_tag, because the song's path is on drive c:.
    int read(const std::string& bytes) {
        tree.file("song.mp3", bytes);
        DriveMapping drives(tree.root());
        box.songs().song_count = 0;
        song_list_add(box.songs(), "c:\\song.mp3", SONG_MPEG);
        // A title that must not survive: even a read that returns 0 is expected to leave it empty.
        box.songs().entry[0].title = "old title";
        return read_song_tag(box.songs(), 0);
    }
    const SongEntry& song() { return box.songs().entry[0]; }
    TempTree tree;
    TestJukebox box;
};

TEST_F(Id3v2Test, FieldsOfEveryVersionAndEncoding) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // All rows share one fixture, so without this call a row would start with the album, year
        // and comment of the row before it.
        SetUp();
        EXPECT_EQ(read(c.file), c.result);
        EXPECT_EQ(song().title, c.title);
        EXPECT_EQ(song().artist, c.artist);
        EXPECT_EQ(song().style, c.style);
        EXPECT_EQ(last_tag_album, c.album);
        EXPECT_EQ(last_tag_year, c.year);
        EXPECT_EQ(last_tag_comment, c.comment);
    }
}

// The tag's end is the nearer of its declared size and the file's end, and a frame crossing it is
// dropped whole. In the last check the good title behind the oversized artist frame is not looked
// for, since that frame's size was the only way to it.
TEST_F(Id3v2Test, NothingPastTheDeclaredSizeIsRead) {
    std::string title = frame(3, "TIT2", text(LATIN1, U"Inside"));
    std::string artist = frame(3, "TPE1", text(LATIN1, U"Outside the tag"));
    // The artist frame's header is inside the declared size, its text beyond it.
    std::string file = tag(3, title + artist, 0, static_cast<uint32_t>(title.size() + 14)) + AUDIO;
    EXPECT_EQ(read(file), 1);
    EXPECT_EQ(song().title, "Inside");
    // The 14 bytes cover the ten-byte frame header and four bytes of content, yet the artist stays
    // empty instead of getting a shortened name.
    EXPECT_EQ(song().artist, "");
    // The title's text ends one byte past the declared size: the tag has nothing.
    file = tag(3, title + artist, 0, static_cast<uint32_t>(title.size() - 1)) + AUDIO;
    EXPECT_EQ(read(file), 0);
    EXPECT_EQ(song().title, "");
    // A tag that declares more than the file holds gives what is there.
    EXPECT_EQ(read(tag(3, title, 0, 100000)), 1);
    EXPECT_EQ(song().title, "Inside");
    // A frame declaring more than the tag holds ends the reading there.
    EXPECT_EQ(read(tag(3, "TPE1" + big_endian(0x7FFFFFFF, 4) + std::string(2, '\0') + text(LATIN1, U"x") + title) +
                   AUDIO),
              0);
}

}  // namespace
