// SPDX-License-Identifier: MIT
#include <cstring>
#include <string>

#include "library/song_tags.h"
#include "tests/library/temp_tree.h"

namespace {

// Checks the conversion of Latin-1 text to DOS letters, the table of style names and the reading
// of tags into the song list. The reader tests write files into a temporary tree or use a real
// one, map the drive, add entries holding old values and see which of them read_song_tag replaces.
// Album, year and comment go to globals that keep the last tag read, so the order of the reads
// matters.
const std::string FIXTURES = VINYLOX_FIXTURES "/library";

TEST(Latin1ToDos, ConvertsTheThirteenLettersOnly) {
    const unsigned char from[] = {0xE1, 0xE9, 0xED, 0xF3, 0xFA, 0xF1, 0xD1, 0xBF, 0xBA, 0xFC, 0xF6, 0xE4, 0xB4};
    const unsigned char to[] = {0xA0, 0x82, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA8, 0xA7, 0x81, 0x94, 0x84, 0xEF};
    for (size_t i = 0; i < sizeof from; ++i) {
        char text[] = {'x', static_cast<char>(from[i]), 'y', 0};
        // Compares pointers, not text: the conversion works in place and returns its argument.
        EXPECT_EQ(latin1_to_dos(text), text);
        EXPECT_EQ(static_cast<unsigned char>(text[1]), to[i]) << "byte " << int(from[i]);
    }
    // Every other byte stays, and a second conversion changes nothing.
    std::string all;
    // Starts at 1, since a zero byte would end the text and leave the rest unconverted.
    for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
    std::string once = all;
    latin1_to_dos(once.data());
    int changed = 0;
    for (size_t i = 0; i < all.size(); ++i) changed += all[i] != once[i];
    EXPECT_EQ(changed, 13);
    // Converting twice is harmless because none of the DOS codes produced is itself one of the
    // thirteen letters converted.
    std::string twice = once;
    latin1_to_dos(twice.data());
    EXPECT_EQ(twice, once);

    char ane[] = {65, static_cast<char>(241), 101, 0};
    latin1_to_dos(ane);
    EXPECT_STREQ(ane, "A\xA4" "e");
    char empty[] = "";
    EXPECT_STREQ(latin1_to_dos(empty), "");
}

TEST(StyleNames, EveryStoredStyleHasAName) {
    EXPECT_STREQ(style_names[0], "Blues");
    EXPECT_STREQ(style_names[17], "Rock");
    EXPECT_STREQ(style_names[125], "Dance Hall");
    // The gap at 126 and 127 holds empty names and not null pointers, so a stored style can be
    // printed without a check. style_name returns these empty names too; its fallback is for
    // numbers from 130 on.
    EXPECT_STREQ(style_names[126], "");
    EXPECT_STREQ(style_names[127], "");
    EXPECT_STREQ(style_names[128], "Unknown");
    EXPECT_STREQ(style_names[129], "Hardcore");
    for (int i = 0; i < STYLE_COUNT; ++i) EXPECT_NE(style_names[i], nullptr);
    // The one lookup: numbers past the table give the caller's word for them.
    EXPECT_STREQ(style_name(129, "?"), "Hardcore");
    EXPECT_STREQ(style_name(126, "?"), "");
    EXPECT_STREQ(style_name(130, "?"), "?");
    EXPECT_STREQ(style_name(255, "Unknown"), "Unknown");
}

class TagReaderTest : public ::testing::Test {
protected:
    // The old values make a field that was cleared distinguishable from one left alone. The last
    // entry is the new one as long as song_list_add accepts the path, which holds for the short
    // paths used here.
    void add(const std::string& path, SongKind kind) {
        song_list_add(box.songs(), path.c_str(), kind);
        SongEntry& e = box.songs().entry.back();
        e.title = "old title";
        e.artist = "old artist";
        e.style = 5;
    }
    const SongEntry& song(int i) { return box.songs().entry[i]; }
    TempTree tree;
    TestJukebox box;
};

TEST_F(TagReaderTest, ReadsTheFixedWidthFields) {
    // An ID3v1 tag is the last 128 bytes of a file, so the body stands before it and must not be
    // mistaken for part of it.
    std::string body(1000, '\x55');
    tree.file("full.mp3", body + id3v1_tag("123456789012345678901234567890", "Artist with blanks   ", "The Album",
                                           "1999", "A comment", 200));
    tree.file("short.mp3", body + id3v1_tag("Ti", "Ar", "Al", "20", "Co", 126));
    tree.file("styles.mp3", body + id3v1_tag("T", "A", "", "", "", 129));
    DriveMapping drives(tree.root());
    add("c:\\full.mp3", SONG_MPEG);
    add("c:\\short.mp3", SONG_MPEG);
    add("c:\\styles.mp3", SONG_MPEG);

    EXPECT_EQ(read_song_tag(box.songs(), 0), 1);
    EXPECT_EQ(song(0).title, "123456789012345678901234567890");   // all 30, no terminator in the file
    EXPECT_EQ(song(0).artist, "Artist with blanks   ");           // trailing blanks stay
    EXPECT_EQ(song(0).style, 128);                                    // above 129
    // These globals are overwritten by the next tag, so they have to be checked before song 1 is
    // read.
    EXPECT_EQ(last_tag_album, "The Album");
    EXPECT_EQ(last_tag_year, "1999");
    EXPECT_EQ(last_tag_comment, "A comment");

    EXPECT_EQ(read_song_tag(box.songs(), 1), 1);
    EXPECT_EQ(song(1).title, "Ti");
    EXPECT_EQ(last_tag_year, "20");
    EXPECT_EQ(song(1).style, 126);
    EXPECT_STREQ(style_names[song(1).style], "");

    EXPECT_EQ(read_song_tag(box.songs(), 2), 1);
    // The highest style kept as it is; the 200 in the first file became 128, "Unknown".
    EXPECT_EQ(song(2).style, 129);
}

TEST_F(TagReaderTest, UntaggedShortAndMissingFiles) {
    tree.file("tagged.mp3", std::string(500, 'x') + id3v1_tag("T", "A", "Album", "2001", "Comment", 17));
    tree.file("plain.mp3", std::string(500, 'x'));
    tree.file("empty.mp3", "");
    tree.file("tiny.mp3", "TAG" + std::string(124, 'x'));   // 127 bytes: no room for a tag
    tree.dir("folder.mp3");
    DriveMapping drives(tree.root());
    add("c:\\tagged.mp3", SONG_MPEG);
    add("c:\\plain.mp3", SONG_MPEG);
    add("c:\\empty.mp3", SONG_MPEG);
    add("c:\\tiny.mp3", SONG_MPEG);
    add("c:\\folder.mp3", SONG_MPEG);
    add("c:\\gone.mp3", SONG_MPEG);
    // Read first to fill the globals, which the files without a tag must then leave alone.
    ASSERT_EQ(read_song_tag(box.songs(), 0), 1);
    // Covers plain, empty, tiny and folder: the result is 0, yet title and artist are cleared and
    // the style becomes 128. The missing file, index 5, also gives 0 but keeps its old values.
    for (int i = 1; i <= 4; ++i) {
        SCOPED_TRACE(song(i).path);
        EXPECT_EQ(read_song_tag(box.songs(), i), 0);
        EXPECT_EQ(song(i).title, "");
        EXPECT_EQ(song(i).artist, "");
        EXPECT_EQ(song(i).style, 128);
    }
    // The last tag's album, year and comment stay.
    EXPECT_EQ(last_tag_album, "Album");
    EXPECT_EQ(last_tag_year, "2001");
    EXPECT_EQ(last_tag_comment, "Comment");
    // A file that cannot be opened leaves its record as it was.
    EXPECT_EQ(read_song_tag(box.songs(), 5), 0);
    EXPECT_EQ(song(5).title, "old title");
    EXPECT_EQ(song(5).artist, "old artist");
    EXPECT_EQ(song(5).style, 5);
}

TEST_F(TagReaderTest, RealFileWithATag) {
    DriveMapping drives(FIXTURES + "/mpeg");
    add("c:\\real\\beep.mp3", SONG_MPEG);
    ASSERT_EQ(read_song_tag(box.songs(), 0), 1);
    EXPECT_EQ(song(0).title, "checkout scanner beep");
    EXPECT_EQ(song(0).artist, "checkout scanner beep");
    EXPECT_EQ(last_tag_album, "checkout scanner beep");
    EXPECT_EQ(last_tag_year, "");
    // Style 0 is a real entry, "Blues"; the value for no known style is 128.
    EXPECT_EQ(song(0).style, 0);
}

TEST_F(TagReaderTest, ModuleTheEngineCannotReadHasAnEmptyTitle) {
    tree.file("notamodule.mod", "just text, no module header");
    DriveMapping drives(tree.root());
    add("c:\\notamodule.mod", SONG_MODULE);
    // The result is 1 even though no title could be read, so for a module it does not tell whether
    // there is one. The old values are replaced all the same.
    EXPECT_EQ(read_song_tag(box.songs(), 0), 1);
    EXPECT_EQ(song(0).title, "");
    EXPECT_EQ(song(0).artist, "");
    EXPECT_EQ(song(0).style, 128);
}

}  // namespace
