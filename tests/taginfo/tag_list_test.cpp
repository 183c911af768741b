// SPDX-License-Identifier: MIT
#include <cstring>
#include <string>

#include "players/tag_list.h"
#include "taginfo/tags.h"
#include "tests/library/temp_tree.h"
#include "tests/support/scripted_console.h"
#include "tests/taginfo/id3v2_builder.h"

namespace {

// Checks the song list that write_tag_list produces, both as the bytes of TAGSMP3.TXT and as the
// screen output, since the two space their columns differently. A test lays files in a temporary
// tree, maps the drives onto it, adds songs by DOS path and lets a ScriptedConsole supply the
// answers. The mapping and the console must stand before the call, and the script needs a key for
// every page prompt as well as for the closing question. The last tests follow the file on to the
// printer.
const std::string HEADER = "\t\tVinylox List By Orvend\r\n";
// The corners stand over the bars of the file's rows. A row opens with a space and three digits,
// so its first bar is the fifth character, after four here. The 31 dashes cover a title of 30 and
// a space; the 32 cover a space, an artist of 30 and a space.
const std::string TOP = "    \xDA" + std::string(31, '\xC4') + "\xC2" + std::string(32, '\xC4') + "\xBF";
const std::string BOTTOM = "\r\n    \xC0" + std::string(31, '\xC4') + "\xC1" + std::string(32, '\xC4') + "\xD9";
const std::string QUESTION = "\nInformation saved in TAGSMP3.TXT, Do you want print it? (y/n):";
const std::string PAGE_PROMPT = "\nTag Song List   - - - Press Space to continue - - - ESC to cancel - - -";

// Counts bytes, so it suits only single-byte text. The text may have at most 30 bytes: the
// subtraction is unsigned and would wrap round for a longer one.
std::string pad30(const std::string& s) { return s + std::string(30 - s.size(), ' '); }

class TagListTest : public ::testing::Test {
protected:
    void add(const std::string& path, SongKind kind = SONG_MPEG) {
        song_list_add(box.songs(), path.c_str(), kind);
    }
    // The environment belongs to the whole process, so a printer set by one test would otherwise
    // still be set in the next.
    void TearDown() override { unsetenv("VINYLOX_PRINTER"); }
    TempTree tree;
    TestJukebox box;
};

TEST_F(TagListTest, FileAndScreenColumns) {
    std::string body(300, 'x');
    tree.file("tagged.mp3", body + id3v1_tag("Ni\xF1o", "Artist", "", "", "", 17));
    tree.file("junk.mod", "not a module");
    tree.file("MP3/SONG.MP3", body);
    tree.file("full.mp3", body + id3v1_tag("123456789012345678901234567890", "A", "", "", "", 200));
    tree.file("song.mp3", body);
    tree.file("dir/t.mp3", body);
    DriveMapping drives(tree.root());
    add("c:\\tagged.mp3");
    add("c:\\junk.mod", SONG_MODULE);
    add("c:\\MP3\\SONG.MP3");
    add("c:\\gone.mp3");   // vanished since the scan
    add("c:\\full.mp3");
    add("song.mp3");   // named on the command line: no drive to cut
    add("dir\\t.mp3");
    // Seven songs stay below a full page, so the only key needed is the answer to the print
    // question.
    ScriptedConsole console("n", false, false);
    write_tag_list(box.jb, 7);

    // An untagged or vanished MP3 gets its path without the drive, while the module gets blank
    // columns and Unknown. The last literal is split after \xB3 because the d of dir would be read
    // as another hex digit.
    EXPECT_EQ(tree.read("TAGSMP3.TXT"),
              HEADER + TOP +
                  "\r\n 001\xB3" + pad30("Ni\xA4o") + " \xB3 " + pad30("Artist") + " \xB3 Rock" +
                  "\r\n 002\xB3" + pad30("") + " \xB3 " + pad30("") + " \xB3 Unknown" +
                  "\r\n 003\xB3\\MP3\\SONG.MP3" +
                  "\r\n 004\xB3\\gone.mp3" +
                  "\r\n 005\xB3" + "123456789012345678901234567890 \xB3 " + pad30("A") + " \xB3 Unknown" +
                  "\r\n 006\xB3song.mp3\r\n 007\xB3" "dir\\t.mp3" + BOTTOM);
    // Screen rows lack the leading space and the space before each later bar, which the file's
    // rows have.
    EXPECT_EQ(console.output(),
              plain_screen("Getting Tags...\n"
                           "\n001\xB3" + pad30("Ni\xA4o") + "\xB3 " + pad30("Artist") + "\xB3 Rock" +
                           "\n002\xB3" + pad30("") + "\xB3 " + pad30("") + "\xB3 Unknown" +
                           "\n003\xB3\\MP3\\SONG.MP3" +
                           "\n004\xB3\\gone.mp3" +
                           "\n005\xB3" + "123456789012345678901234567890\xB3 " + pad30("A") + "\xB3 Unknown" +
                           "\n006\xB3song.mp3\n007\xB3" "dir\\t.mp3" + QUESTION + "n"));
    // The records keep the texts as written, in UTF-8.
    EXPECT_EQ(box.songs().entry[0].title, "Ni\xC3\xB1o");
    EXPECT_EQ(box.jb.cmd.pending_command, 0);
}

TEST_F(TagListTest, Id3v2OnlyFilesPastSong999) {
    using namespace id3v2;
    std::string audio(300, 'x');
    tree.file("v24.mp3", tag(4, frame(4, "TIT2", text(UTF16_LE, U"Ni\u00f1o \u266a")) +
                                    frame(4, "TPE1", text(UTF8, U"Mu\u00f1eca")) + frame(4, "TCON", text(UTF8, U"Rock"))) +
                             audio);
    // This tag has no artist frame, so the artist column must come out blank, and its genre is
    // given as a number in brackets, which the list must turn into a name.
    tree.file("v23.mp3", tag(3, frame(3, "TIT2", text(LATIN1, U"Thousand")) + frame(3, "TCON", text(LATIN1, U"(129)"))) +
                             audio);
    tree.file("plain.mp3", audio);
    DriveMapping drives(tree.root());
    for (int i = 0; i < 999; ++i) add("c:\\plain.mp3");
    add("c:\\v24.mp3");
    add("c:\\v23.mp3");
    // A prompt comes after every 27 songs: 1001 / 27 = 37, and the last of them follows song 37 *
    // 27 = 999, leaving two songs for the final page.
    std::string keys(1001 / 27, ' ');
    ScriptedConsole console(keys + "n", false, false);
    write_tag_list(box.jb, 1001);

    std::string file = tree.read("TAGSMP3.TXT");
    // Only the end of the file is compared, from the last three-digit number on. The note
    // character has no byte in the list and becomes '?'.
    std::string tail = "\r\n 999\xB3\\plain.mp3" "\r\n 1000\xB3" + pad30("Ni\xA4o ?") + " \xB3 " + pad30("Mu\xA4" "eca") +
                       " \xB3 Rock" + "\r\n 1001\xB3" + pad30("Thousand") + " \xB3 " + pad30("") + " \xB3 Hardcore" + BOTTOM;
    ASSERT_GE(file.size(), tail.size());
    EXPECT_EQ(file.substr(file.size() - tail.size()), tail);
    EXPECT_NE(console.output().find("\r\n1000\xB3" + pad30("Ni\xA4o ?") + "\xB3 "), std::string::npos);
}

// The file is in the DOS code page whole: an ID3v2 character that code page 437
// has is its byte there, '?' stands for the rest, and an ID3v1 text keeps its
// Latin-1 bytes through the letter conversion. A UTF-8 screen shows every text
// as written, padded to its column by characters.
TEST_F(TagListTest, FileInCodePage437AndUtf8ScreenAsWritten) {
    using namespace id3v2;
    std::string audio(300, 'x');
    // Eight characters with seven spaces between them make 15 columns, though more bytes in UTF-8.
    // Two of them, the Cyrillic letter and the snowman, are expected as '?' in the file.
    const std::u32string title = U"\u00eb \u00c9 \u00e7 \u00df \u00e5 \u0416 \u2603 \u03a9";
    tree.file("v2.mp3", tag(3, frame(3, "TIT2", text(UTF16_LE, title)) + frame(3, "TPE1", text(UTF8, U"Bj\u00f6rk"))) + audio);
    tree.file("v1.mp3", audio + id3v1_tag("No\xEBl \xF1", "Se\xF1or", "", "", "", 17));
    DriveMapping drives(tree.root());
    add("c:\\v2.mp3");
    add("c:\\v1.mp3");
    ScriptedConsole console("n", false, true);
    write_tag_list(box.jb, 2);

    // The same letter can give different bytes: an e with diaeresis is \x89 when it comes from
    // ID3v2 but stays \xEB from ID3v1, whereas the n with tilde becomes \xA4.
    EXPECT_EQ(tree.read("TAGSMP3.TXT"),
              HEADER + TOP + "\r\n 001\xB3" + pad30("\x89 \x90 \x87 \xE1 \x86 ? ? \xEA") + " \xB3 " + pad30("Bj\x94rk") +
                  " \xB3 Unknown" + "\r\n 002\xB3" + pad30("No\xEBl \xA4") + " \xB3 " + pad30("Se\xA4or") + " \xB3 Rock" +
                  BOTTOM);
    // Thirty columns each, whatever the bytes.
    const std::string screen = console.output();
    // The bar is three bytes in UTF-8 but one column. The title's 15 characters take 15 spaces and
    // the artist's 5 take 25, so padding by bytes would fail here.
    EXPECT_NE(screen.find("001\xE2\x94\x82" + utf8(title) + std::string(15, ' ') + "\xE2\x94\x82 " + utf8(U"Bj\u00f6rk") +
                          std::string(25, ' ') + "\xE2\x94\x82 Unknown"),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find("002\xE2\x94\x82" + utf8(U"No\u00ebl \u00f1") + std::string(23, ' ')), std::string::npos) << screen;
    EXPECT_EQ(box.songs().entry[1].artist, utf8(U"Se\u00f1or"));
}

TEST_F(TagListTest, PagePromptAnswers) {
    tree.file("s.mp3");
    DriveMapping drives(tree.root());
    // One song more than a page holds, so the prompt appears exactly once and song 28 shows
    // whether the list went on.
    for (int i = 0; i < 28; ++i) add("c:\\s.mp3");
    std::string lines;
    for (int n = 1; n <= 27; ++n) lines += "\r\n " + std::string(n < 10 ? "00" : "0") + std::to_string(n) + "\xB3\\s.mp3";
    struct Case {
        std::string keys;
        bool finished;
        int pending;
    } cases[] = {{" n", true, 0}, {"\x1b", false, 0}, {"t", false, 't'}};
    // Space goes on to the end, Escape stops with no command left behind, and another key stops
    // and stays pending as a command. The exact file comparisons also show that each run starts
    // the file afresh.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        // The jukebox is shared by the cases, so a command left by one must not be taken for the
        // result of the next.
        box.jb.cmd.pending_command = 0;
        ScriptedConsole console(c.keys, false, false);
        write_tag_list(box.jb, 28);
        std::string out = console.output();
        size_t prompt = out.find(plain_screen(PAGE_PROMPT));
        ASSERT_NE(prompt, std::string::npos);
        // The row is 10 bytes long, three digits, a bar and six of path, so the prompt must follow
        // song 27 directly.
        EXPECT_EQ(out.rfind("027\xB3\\s.mp3", prompt), prompt - 10);
        if (c.finished) {
            EXPECT_EQ(tree.read("TAGSMP3.TXT"), HEADER + TOP + lines + "\r\n 028\xB3\\s.mp3" + BOTTOM);
            EXPECT_EQ(out.substr(prompt + plain_screen(PAGE_PROMPT).size()),
                      plain_screen("\n028\xB3\\s.mp3" + QUESTION + "n"));
        } else {
            // Stopped: no bottom border, no question.
            EXPECT_EQ(tree.read("TAGSMP3.TXT"), HEADER + TOP + lines);
            EXPECT_EQ(out.substr(prompt + plain_screen(PAGE_PROMPT).size()), "");
        }
        EXPECT_EQ(box.jb.cmd.pending_command, c.pending);
    }
}

TEST_F(TagListTest, SongsFrom1000OnHaveFourDigits) {
    tree.file("s.mp3");
    DriveMapping drives(tree.root());
    for (int i = 0; i < 1001; ++i) add("c:\\s.mp3");
    ScriptedConsole console(std::string(1001 / 27, ' ') + "n", false, false);
    write_tag_list(box.jb, 1001);
    std::string file = tree.read("TAGSMP3.TXT");
    EXPECT_NE(file.find("\r\n 999\xB3\\s.mp3\r\n 1000\xB3\\s.mp3\r\n 1001\xB3\\s.mp3" + BOTTOM), std::string::npos);
    // A row is 13 bytes with three digits: line end 2, space 1, number 3, bar 1, path 6. The two
    // songs from 1000 on take 14, so no row may be missing or doubled.
    EXPECT_EQ(file.size(), HEADER.size() + TOP.size() + 999 * 13 + 2 * 14 + BOTTOM.size());
}

TEST_F(TagListTest, WithoutTheFileTheListIsOnlyShown) {
    tree.file("s.mp3");
    tree.dir("TAGSMP3.TXT");   // cannot be created as a file
    DriveMapping drives(tree.root());
    add("c:\\s.mp3");
    ScriptedConsole console("y", false, false);
    write_tag_list(box.jb, 1);
    // The y is still unread: with no file there is nothing to print, so the question is not asked.
    EXPECT_EQ(console.output(), plain_screen("Getting Tags...\n\n001\xB3\\s.mp3"));
}

TEST_F(TagListTest, YesPrintsTheFileWithAFormFeed) {
    tree.file("s.mp3");
    tree.file("printer.out");
    DriveMapping drives(tree.root());
    add("c:\\s.mp3");
    setenv("VINYLOX_PRINTER", tree.path("printer.out").c_str(), 1);
    {
        // Each block ends its console before the next is made, because the destructor unregisters
        // the console in use.
        ScriptedConsole console("Y", false, false);
        write_tag_list(box.jb, 1);
        EXPECT_EQ(console.output(), plain_screen("Getting Tags...\n\n001\xB3\\s.mp3" + QUESTION + "Y"));
    }
    EXPECT_EQ(tree.read("printer.out"), tree.read("TAGSMP3.TXT") + "\f");
    {
        // Any answer but y leaves the printer alone.
        tree.file("printer.out");
        ScriptedConsole console("x", false, false);
        write_tag_list(box.jb, 1);
        EXPECT_EQ(tree.read("printer.out"), "");
    }
    {
        // The folders on this path do not exist, so opening the printer fails and the message
        // follows the echoed answer.
        setenv("VINYLOX_PRINTER", tree.path("no/such/device").c_str(), 1);
        ScriptedConsole console("y", false, false);
        write_tag_list(box.jb, 1);
        EXPECT_EQ(console.output(),
                  plain_screen("Getting Tags...\n\n001\xB3\\s.mp3" + QUESTION + "ySong information couldn't be printed!!\n"));
    }
}

TEST_F(TagListTest, PrintFileReportsAFileThatCannotBeOpened) {
    DriveMapping drives(tree.root());
    setenv("VINYLOX_PRINTER", tree.path("printer.out").c_str(), 1);
    // The file was never created; the result is the same 1 that a refused print job gives.
    EXPECT_EQ(print_file("missing.txt"), 1);
}

}  // namespace
