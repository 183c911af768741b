// SPDX-License-Identifier: MIT
#include <cstring>
#include <string>
#include <vector>

#include "players/list_view.h"
#include "library/scan.h"
#include "library/selection.h"
#include "tests/library/temp_tree.h"
#include "tests/support/scripted_console.h"
#include "tests/taginfo/id3v2_builder.h"

namespace {

void set_songs(SongList& songs, const std::vector<std::string>& paths) {
    songs.song_count = 0;
    for (const std::string& p : paths) song_list_add(songs, p.c_str(), SONG_MPEG);
}

std::vector<std::string> numbered(int n) {
    std::vector<std::string> paths;
    for (int i = 1; i <= n; ++i) paths.push_back("c:\\s" + std::to_string(i) + ".mp3");
    return paths;
}

const char* const PAGE_PROMPT = "\r\nSong List   - - - - Press Space to continue - - - - ESC to cancel - - - -";

class ListViewTest : public ::testing::Test {
protected:
    TempTree tree;
    TestJukebox box;
};

TEST_F(ListViewTest, ListMarksTheCurrentSong) {
    set_songs(box.songs(), {"c:\\a.mp3", "c:\\b.mp3", "c:\\c.mp3"});
    ScriptedConsole console("", false, false);
    show_song_list(box.jb, 1, 3);
    EXPECT_EQ(console.output(), "Song File list:\r\n\r\n#1:c:\\a.mp3\n\r#2:c:\\b.mp3 << Current\n\r"
                                "\n"   // the cursor back to the row of the current song, off a terminal
                                "\r\n#3:c:\\c.mp3");
    EXPECT_EQ(box.jb.cmd.pending_command, 0);
}

TEST_F(ListViewTest, PagePromptAfterEvery27Songs) {
    set_songs(box.songs(), numbered(30));
    struct Case {
        std::string keys;
        int pending;
        bool rest_listed;
    } cases[] = {{" ", 0, true}, {"\x1b", 0, false}, {"x", 'x', false}, {"\x1bOP", 0, false} /* F1 */};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        box.jb.cmd.pending_command = 0;
        ScriptedConsole console(c.keys, false, false);
        show_song_list(box.jb, 40, 30);
        std::string out = console.output();
        size_t prompt = out.find(PAGE_PROMPT);
        ASSERT_NE(prompt, std::string::npos);
        EXPECT_EQ(out.rfind("#27:c:\\s27.mp3", prompt), prompt - 14);
        EXPECT_EQ(out.find(PAGE_PROMPT, prompt + 1), std::string::npos);
        std::string after = out.substr(prompt + std::strlen(PAGE_PROMPT));
        EXPECT_EQ(after, c.rest_listed ? "\r\n#28:c:\\s28.mp3\r\n#29:c:\\s29.mp3\r\n#30:c:\\s30.mp3" : "");
        EXPECT_EQ(box.jb.cmd.pending_command, c.pending);
    }
}

TEST_F(ListViewTest, LongPathsShowTheirLast74Characters) {
    std::string ascii = "c:\\" + std::string(63, 'm') + "\\song.mp3" + "12345";   // 80 characters
    ASSERT_EQ(ascii.size(), 80u);
    // 80 characters, 40 of them two bytes long in UTF-8.
    std::string utf8 = "c:\\";
    for (int i = 0; i < 40; ++i) utf8 += "\xC3\xA9";
    utf8 += std::string(37 - 4, 'u') + ".mp3";
    set_songs(box.songs(), {ascii, utf8});
    ScriptedConsole console("", false, true);
    show_song_list(box.jb, 5, 2);
    std::string shown_utf8;
    for (int i = 0; i < 37; ++i) shown_utf8 += "\xC3\xA9";
    shown_utf8 += std::string(33, 'u') + ".mp3";
    EXPECT_EQ(console.output(),
              "Song File list:\r\n\r\n#1:" + ascii.substr(6) + "\r\n#2:" + shown_utf8);
}

// Typed text, paths and tags are compared in one form: case and accents aside,
// whatever the character set of the terminal or of the tag.
TEST_F(ListViewTest, SearchFindsPathsBeforeTagsInOneFoldedForm) {
    using namespace id3v2;
    tree.file("MP3/BEATLES.MP3");
    tree.file("MP3/first.mp3", std::string(200, 'x') + id3v1_tag("Song xaaab", "Someone"));
    tree.file("MP3/second.mp3", std::string(200, 'x') + id3v1_tag("Other", "The Tagged Band"));
    tree.file("MP3/caf\xC3\xA9.mp3");
    tree.file("MP3/later aab.mp3");
    tree.file("MP3/v1.mp3", std::string(200, 'x') + id3v1_tag("Pi\xF1" "a Colada", "Se\xF1or Bj\xF6rk"));
    tree.file("MP3/v2.mp3", tag(3, frame(3, "TIT2", text(UTF16_LE, U"D\u00e9j\u00e0 vu")) +
                                       frame(3, "TPE1", text(UTF16_LE, U"\u041c\u0443\u0437\u044b\u043a\u0430"))) +
                                std::string(200, 'x'));
    DriveMapping drives(tree.root());
    set_songs(box.songs(), {"C:\\MP3\\BEATLES.MP3", "C:\\MP3\\first.mp3", "C:\\MP3\\second.mp3",
                            "C:\\MP3\\caf\xC3\xA9.mp3", "C:\\MP3\\later aab.mp3", "C:\\MP3\\v1.mp3", "C:\\MP3\\v2.mp3"});
    struct Case {
        const char* text;
        int start, found;
    } cases[] = {
        {"beat", 0, 0},       // path, letters folded
        {"aab", 0, 4},        // a path match in a later song wins over the title of song 2
        {"xaaab", 0, 1},      // title
        {"tagged band", 0, 2},   // artist
        {"aab", 4, 4},
        {"beat", 1, -1},      // before the start index
        {"\xC3\xA9", 0, 0},   // é is e: BEATLES
        {"caf\xC3\xA9", 0, 3},   // é in a path
        {"CAF\xC3\x89", 0, 3},   // É
        {"cafe", 0, 3},       // no accent typed
        {"Pi\xC3\xB1" "a", 0, 5},   // a Latin-1 ID3v1 title
        {"PI\xC3\x91" "A", 0, 5},
        {"pina", 0, 5},
        {"se\xC3\xB1or bj\xC3\xB6rk", 0, 5},
        {"bjork", 0, 5},
        {"deja vu", 0, 6},    // an ID3v2 title in UTF-16
        {"\xD0\x9C\xD0\xA3\xD0\x97\xD0\xAB\xD0\x9A\xD0\x90", 0, 6},   // МУЗЫКА
        {"mp3C:", 0, -1},     // never across two songs' paths
        {"", 0, -1},
    };
    {
        ScriptedConsole console("", false, true);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.text);
            EXPECT_EQ(search_songs(box.jb, 7, c.text, c.start), c.found);
        }
        // The tags were read once, at the first search that needed them.
        EXPECT_EQ(console.output(), "\r\nSearching...\r\n");
        EXPECT_EQ(box.jb.settings.tags_loaded, 1);
        EXPECT_EQ(box.songs().entry[1].title, "Song xaaab");
    }
    // Typed in a Latin-1 terminal, the same letters are its bytes.
    ScriptedConsole console("", true, false);
    console.use_terminal("ISO-8859-1", {});
    EXPECT_EQ(search_songs(box.jb, 7, "Pi\xF1" "a", 0), 5);
    EXPECT_EQ(search_songs(box.jb, 7, "SE\xD1OR", 0), 5);
    EXPECT_EQ(search_songs(box.jb, 7, "d\xE9j\xE0", 0), 6);
}

// The first search reads every tag; a key stops that: ESC is taken, another key
// is the next command. The tags are read in full by a search let through.
TEST_F(ListViewTest, AKeyStopsTheFirstSearchsTagReading) {
    std::vector<std::string> paths;
    for (int i = 0; i < 3000; ++i) {
        // Built by appending: GCC 12 warns wrongly (-Wrestrict) of a literal + a temporary here.
        const std::string number = std::to_string(i);
        const std::string name = std::string("s").append(number).append(".mp3");
        tree.file(name, std::string(200, 'x') + id3v1_tag(std::string("Title ").append(number), "Band"));
        paths.push_back(std::string("c:\\").append(name));
    }
    tree.file("tune.mod", "not a module");
    paths.push_back("c:\\tune.mod");
    DriveMapping drives(tree.root());
    set_songs(box.songs(), paths);
    box.songs().entry.back().kind = SONG_MODULE;
    for (const char* key : {"\x1b", "x"}) {
        ScriptedConsole console(key, true, true);
        EXPECT_EQ(search_songs(box.jb, 3001, "title 2999", 0), SEARCH_CANCELLED) << key;
        EXPECT_EQ(box.jb.settings.tags_loaded, 0);
        EXPECT_EQ(box.jb.cmd.pending_command, key[0] == 'x' ? 'x' : 0);
    }
    ScriptedConsole console("", false, true);
    EXPECT_EQ(search_songs(box.jb, 3001, "title 2999", 0), 2999);
    EXPECT_EQ(box.jb.settings.tags_loaded, 1);
    for (int i = 0; i < 3000; i += 499) EXPECT_EQ(box.songs().entry[i].title, std::string("Title ").append(std::to_string(i)));
    EXPECT_EQ(box.songs().entry[3000].title, "");
}

TEST_F(ListViewTest, ExportWritesOnePathPerLine) {
    DriveMapping drives(tree.root());
    set_songs(box.songs(), {"c:\\a.mp3", "c:\\music\\espa\xA4" "a.xm", "song.MP3"});
    ScriptedConsole console("", false, false);
    EXPECT_EQ(export_m3u(box.songs(), 3), 0);
    EXPECT_EQ(tree.read("songlist.m3u"), "c:\\a.mp3\nc:\\music\\espa\xA4" "a.xm\nsong.MP3\n");
    EXPECT_EQ(console.output(), "\r\nWinamp songlist.m3u saved!\r\n");
    // An empty list gives an empty file.
    EXPECT_EQ(export_m3u(box.songs(), 0), 0);
    EXPECT_EQ(tree.read("songlist.m3u"), "");
}

// A name with a line end in it cannot be one line of the playlist: it is left
// out, said so, and every other name is written byte for byte.
TEST_F(ListViewTest, ExportLeavesOutNamesWithLineBreaks) {
    tree.file("two\nlines.mp3");
    tree.file("plain.mp3");
    tree.file("car\rriage.xm");
    tree.file("caf\xC3\xA9 \x01 tab\t.mp3");
    DriveMapping drives(tree.root());
    ScriptedConsole console("", false, false);
    PlayerSettings settings;
    ASSERT_TRUE(scan_for_songs("c:", box.songs(), settings));
    ASSERT_EQ(box.count(), 4);
    ASSERT_EQ(export_m3u(box.songs(), 4), 0);
    EXPECT_EQ(tree.read("songlist.m3u"), "c:\\caf\xC3\xA9 \x01 tab\t.mp3\nc:\\plain.mp3\n");
    EXPECT_EQ(console.output(), "\r\nWinamp songlist.m3u saved!\r\n"
                                "2 song(s) left out: a playlist line cannot hold a name with a line break.\r\n");
    // Read back, the playlist names only files that exist.
    TestJukebox back;
    console.clear();
    add_song_file(back.jb, "songlist.m3u");
    EXPECT_EQ(back.count(), 2);
    EXPECT_EQ(console.output(), "");
}

TEST_F(ListViewTest, ExportReportsAFileThatCannotBeCreated) {
    tree.dir("songlist.m3u");
    DriveMapping drives(tree.root());
    set_songs(box.songs(), {"c:\\a.mp3"});
    ScriptedConsole console("", false, false);
    EXPECT_EQ(export_m3u(box.songs(), 1), 1);
    EXPECT_EQ(console.output(), "\a Error al crear el fichero lista.m3u\r\n\a");
}

// Songs with letters beyond ASCII in their names are found by the scan and by a
// search, and come back the same through songlist.m3u.
TEST_F(ListViewTest, Utf8NamesRoundTripThroughTheExport) {
    const std::vector<std::string> names = {"caf\xC3\xA9.mp3", "Espa\xC3\xB1ol.mp3", "M\xC3\xBCller.xm",
                                            "\xD0\x9F\xD0\xB5\xD1\x81\xD0\xBD\xD1\x8F.mp3",
                                            "\xE9\x9F\xB3\xE6\xA5\xBD.mp3"};
    for (const std::string& n : names) tree.file("music/" + n);
    DriveMapping drives(tree.root());
    ScriptedConsole console("", false, true);
    PlayerSettings settings;
    ASSERT_TRUE(scan_for_songs("c:", box.songs(), settings));
    ASSERT_EQ(box.count(), 5);
    for (const std::string& n : names) {
        SCOPED_TRACE(n);
        int found = search_songs(box.jb, box.count(), n.substr(0, n.size() - 3).c_str(), 0);
        ASSERT_GE(found, 0);
        EXPECT_EQ(std::string(box.songs().entry[found].path), "c:\\music\\" + n);
    }
    ASSERT_EQ(export_m3u(box.songs(), box.count()), 0);
    TestJukebox back;
    add_song_file(back.jb, "songlist.m3u");
    ASSERT_EQ(back.count(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_STREQ(back.songs().entry[i].path, box.songs().entry[i].path);
        EXPECT_EQ(back.songs().entry[i].kind, box.songs().entry[i].kind);
    }
    EXPECT_EQ(console.output().find("not found"), std::string::npos);
}

}  // namespace
