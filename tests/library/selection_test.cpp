// SPDX-License-Identifier: MIT
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "library/selection.h"
#include "library/song_list.h"
#include "platform/clock.h"
#include "tests/library/temp_tree.h"
#include "tests/support/scripted_console.h"

namespace {

// Checks how names and playlists become entries of a song list, and how such a list is then played
// in order or at random. The playlist tests write files into a temporary tree, map a DOS drive
// onto it, pass names to add_song_file and compare both the stored entries and the console text.
// The playing tests fill the list directly, install fake players and compare the sequence of
// indexes they log. The mapping and the console have to stand before the call under test, since
// names are resolved through one and messages are caught by the other. The log is a global shared
// by the fakes, so it is replaced before a run whose sequence matters.
const std::string FIXTURES = VINYLOX_FIXTURES "/library";

struct Song {
    std::string path;
    // The expected lists use 0 for MP3, MP2, WAV, FLAC, Ogg and Opus names and 1 for XM, S3M, MOD
    // and UMX names.
    int kind;
    // Comparing member by member lets EXPECT_EQ compare whole vectors, so a wrong order fails just
    // as a wrong path does.
    bool operator==(const Song&) const = default;
};

// GoogleTest picks this operator up to print readable entries when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Song& s) { return os << "{" << s.path << ", " << s.kind << "}"; }

// Copies the list into values that own their text, so a result stays valid when the list is
// refilled. It walks song_count and not the size of entry, because the tests empty a list by
// lowering the count alone.
std::vector<Song> songs_of(const SongList& songs) {
    std::vector<Song> out;
    for (int i = 0; i < songs.song_count; ++i) out.push_back({songs.entry[i].path, songs.entry[i].kind});
    return out;
}

// GoogleTest builds a new fixture for each test, so neither files nor songs carry over. The
// mapping and the console are locals of the test body and are therefore gone before the tree is
// destroyed.
class SelectionTest : public ::testing::Test {
protected:
    TempTree tree;
    TestJukebox box;
};

TEST_F(SelectionTest, NamedFilesAreTakenByExtensionAsWritten) {
    // The tree stays empty here: a name given directly is accepted on its extension without the
    // file having to exist, unlike a line of a playlist.
    DriveMapping drives(tree.root());
    ScriptedConsole console("", false, false);
    // The extension counts in the last part of the path, in upper or lower case. "album.mp3/track"
    // is refused since its dot belongs to a folder, and "c:x" has no extension behind the drive.
    // Twelve of the seventeen names pass.
    for (const char* name : {"song.MP3", "tune.xm", "tune.S3M", "c:\\music\\a.mp2", "dir/old.mod", "noext", "a.wav",
                             "album.mp3/track", "c:x", "music.umx", "GAME.UMX", "rip.Flac", "a.ogg", "b.OGA",
                             "c.opus", "notes.txt", "album.flac/track"})
        add_song_file(box.jb, name);
    EXPECT_EQ(songs_of(box.songs()), (std::vector<Song>{{"song.MP3", 0},
                                                        {"tune.xm", 1},
                                                        {"tune.S3M", 1},
                                                        {"c:\\music\\a.mp2", 0},
                                                        {"dir/old.mod", 1},
                                                        {"a.wav", 0},
                                                        {"music.umx", 1},
                                                        {"GAME.UMX", 1},
                                                        {"rip.Flac", 0},
                                                        {"a.ogg", 0},
                                                        {"b.OGA", 0},
                                                        {"c.opus", 0}}));
    EXPECT_EQ(console.output(), plain_screen("noext is not a supported file format by Vinylox!\n"
                                             "album.mp3/track is not a supported file format by Vinylox!\n"
                                             "c:x is not a supported file format by Vinylox!\n"
                                             "notes.txt is not a supported file format by Vinylox!\n"
                                             "album.flac/track is not a supported file format by Vinylox!\n"));
}

TEST_F(SelectionTest, PlaylistLinesCommentsLineEndsAndMissingFiles) {
    tree.file("music/a.mp3");
    tree.file("music/b.xm");
    // Mixes the line ends a reader has to cope with: CR LF, empty lines of both kinds, a stray CR
    // before a name and a last line without an end. The stray CR must be dropped, as the message
    // below shows "missing.mp3" without it.
    tree.file("list.m3u", "#EXTM3U\n#EXTINF:123,Artist - Title\nc:\\music\\a.mp3\r\n\r\n\n\rmissing.mp3\r\nc:\\music\\b.xm");
    tree.file("empty.m3u", "");
    DriveMapping drives(tree.root());
    ScriptedConsole console("", false, true);
    add_song_file(box.jb, "list.m3u");
    add_song_file(box.jb, "empty.m3u");
    add_song_file(box.jb, "absent.m3u");   // cannot be opened: silently nothing
    EXPECT_EQ(songs_of(box.songs()), (std::vector<Song>{{"c:\\music\\a.mp3", 0}, {"c:\\music\\b.xm", 1}}));
    // One message for three playlists: the empty one is as silent as the absent one, and the lines
    // starting with # are not taken for names.
    EXPECT_EQ(console.output(), plain_screen("In list: list.m3u, missing.mp3 not found!\n"));
}

TEST_F(SelectionTest, PlaylistLinesAreConvertedFromLatin1OrTakenAsWrittenInUtf8) {
    // The literal is split because a hex escape swallows the hex digits after it: unsplit, the "a"
    // would become part of the escape.
    tree.file("espa\xA4" "a.mp3");                        // a DOS name: ñ in code page 850
    tree.file("\xD0\x9F\xD0\xB5\xD1\x81\xD0\xBD\xD1\x8F.mp3");   // Cyrillic in UTF-8; 0xD1 is Latin-1 Ñ
    tree.file("\xE9\x9F\xB3\xE6\xA5\xBD.mp3");            // Japanese; 0xE9 is Latin-1 é
    tree.file("caf\xC3\xA9.mp3");
    // The byte 0xF1 followed by "a" is not valid UTF-8, so that line is converted and finds the
    // file spelled with 0xA4. The Cyrillic and Japanese lines are valid UTF-8 and have to be left
    // alone: converting their 0xD1 or 0xE9 bytes would produce names that match no file.
    tree.file("list.m3u",
              "espa\xF1" "a.mp3\n"
              "\xD0\x9F\xD0\xB5\xD1\x81\xD0\xBD\xD1\x8F.mp3\n"
              "\xE9\x9F\xB3\xE6\xA5\xBD.mp3\n"
              "caf\xC3\xA9.mp3\n"
              "\xD0\xBD\xD0\xB5\xD1\x82.mp3\n"    // missing, shown as written
              "ni\xF1o.mp3\n");                  // missing Latin-1 name, shown converted
    DriveMapping drives(tree.root());
    ScriptedConsole console("", false, true);
    add_song_file(box.jb, "list.m3u");
    EXPECT_EQ(songs_of(box.songs()), (std::vector<Song>{{"espa\xA4" "a.mp3", 0},
                                                        {"\xD0\x9F\xD0\xB5\xD1\x81\xD0\xBD\xD1\x8F.mp3", 0},
                                                        {"\xE9\x9F\xB3\xE6\xA5\xBD.mp3", 0},
                                                        {"caf\xC3\xA9.mp3", 0}}));
    // On a UTF-8 screen: the UTF-8 name as it is, the converted one as its code page 437 ñ.
    EXPECT_EQ(console.output(), plain_screen("In list: list.m3u, \xD0\xBD\xD0\xB5\xD1\x82.mp3 not found!\n"
                                             "In list: list.m3u, ni\xC3\xB1o.mp3 not found!\n"));
}

// A Windows tool's playlist is written in Latin-1, and the files it names carry
// UTF-8 names on a Linux disk; a hidden file is a file like any other.
TEST_F(SelectionTest, Latin1PlaylistLinesFindTheirUtf8Files) {
    // Entry i here and entry i of utf8 spell the same name. Several letters, such as 0xEF, 0xE7
    // and 0xC5, are not among the thirteen that latin1_to_dos changes, so the DOS spelling cannot
    // be the only one tried. The last pair has an accented folder as well.
    const char* const latin1[] = {"Caf\xE9", "Espa\xF1" "ol", "M\xFC" "ller", "Na\xEF" "ve", "Fa\xE7" "ade",
                                  "\xC5ngstr\xF6m", "Cr\xE8me br\xFBl\xE9" "e", "\xC9t\xE9\\\xD8resund"};
    const char* const utf8[] = {"Caf\xC3\xA9", "Espa\xC3\xB1" "ol", "M\xC3\xBC" "ller", "Na\xC3\xAF" "ve", "Fa\xC3\xA7" "ade",
                                "\xC3\x85ngstr\xC3\xB6m", "Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e",
                                "\xC3\x89t\xC3\xA9/\xC3\x98resund"};
    std::string list = "#EXTM3U\r\n";
    std::vector<Song> expected;
    // The bound has to match the length of both arrays. Even entries become .mp3 files of kind 0
    // and odd ones .xm files of kind 1, so entry 1 is "Español.xm" with kind 1.
    for (size_t i = 0; i < 8; ++i) {
        std::string ext = i % 2 ? ".xm" : ".mp3";
        tree.file(std::string("music/") + utf8[i] + ext);
        list += "#EXTINF:200,Artist - Title " + std::to_string(i) + "\r\n";
        list += std::string("music\\") + latin1[i] + ext + "\r\n";
        // The list is expected to hold the spelling that found the file, in UTF-8, but with the
        // backslashes of the playlist line. That is why the slash inside the last name is turned
        // round below.
        std::string stored = std::string("music\\") + utf8[i] + ext;
        for (char& c : stored)
            if (c == '/') c = '\\';
        expected.push_back({stored, static_cast<int>(i % 2)});
    }
    tree.file(".hidden.mp3");
    list += ".hidden.mp3\r\nmusic\\Caf\xE9 noir.mp3\r\n";   // the last one is missing
    // Goes in after the eight names, as the list keeps the order of the playlist.
    expected.push_back({".hidden.mp3", 0});
    tree.file("windows.m3u", list);
    DriveMapping drives(tree.root());
    ScriptedConsole console("", false, false);
    add_song_file(box.jb, "windows.m3u");
    EXPECT_EQ(songs_of(box.songs()), expected);
    // A line found in none of its spellings is shown as the DOS spelling, as before.
    EXPECT_EQ(console.output(), plain_screen("In list: windows.m3u, music\\Caf\x82 noir.mp3 not found!\n"));
    // A stored path is opened later without the playlist at hand, so it has to lead to the file by
    // itself. Storing the Latin-1 bytes of the line would pass the count but fail here.
    for (const Song& s : expected) EXPECT_TRUE(host_file_exists(s.path.c_str())) << s.path;
}

// Upper-case 8.3 lines climbing above the folder the program was started in
// reach the same files as the lower-case ones do.
TEST_F(SelectionTest, UpperCaseLinesClimbingAboveTheStartFolder) {
    tree.file("modules/mph.xm");
    tree.file("mpeg/real/silence.mp2");
    // The mixed case matters: simply lowering "LOSER.UMX" would give a name that does not exist on
    // a case-sensitive disk.
    tree.file("umx/Loser.umx");
    tree.file("playlists/gen/dos.m3u", "..\\..\\MODULES\\MPH.XM\r\n..\\..\\MPEG\\REAL\\SILENCE.MP2\r\n"
                                       "..\\..\\UMX\\LOSER.UMX\r\n../../modules/mph.xm\r\n..\\..\\MODULES\\NONE.XM\r\n");
    // Started in the playlist's folder: C: is that folder.
    DriveMapping drives(tree.path("playlists/gen"));
    ScriptedConsole console("", false, false);
    add_song_file(box.jb, "dos.m3u");
    // The paths are kept as the playlist spells them, upper case included. The matching with the
    // real names on disk happens when a path is resolved, as the check with host_path below shows.
    EXPECT_EQ(songs_of(box.songs()), (std::vector<Song>{{"..\\..\\MODULES\\MPH.XM", 1},
                                                        {"..\\..\\MPEG\\REAL\\SILENCE.MP2", 0},
                                                        {"..\\..\\UMX\\LOSER.UMX", 1},
                                                        {"../../modules/mph.xm", 1}}));
    EXPECT_EQ(console.output(), plain_screen("In list: dos.m3u, ..\\..\\MODULES\\NONE.XM not found!\n"));
    // Each line names the very file the lower-case one does.
    std::string upper = host_path("..\\..\\MODULES\\MPH.XM"), lower = host_path("../../modules/mph.xm");
    struct stat a, b;
    ASSERT_EQ(stat(upper.c_str(), &a), 0) << upper;
    ASSERT_EQ(stat(lower.c_str(), &b), 0) << lower;
    // Equal inode numbers prove that both spellings reach one file, even if host_path returns them
    // as different text. The comparison holds because both lie in the same tree.
    EXPECT_EQ(a.st_ino, b.st_ino);
}

// The real playlists are read from the folder they live in, with the files they
// name standing in the tree as empty files.
class CorpusPlaylistTest : public SelectionTest {
protected:
    // The folders come first because copy_file does not create missing parents. The song files may
    // be empty, since adding a name looks at whether the file exists and at its extension, not at
    // its contents.
    void SetUp() override {
        tree.dir("playlists/gen");
        tree.dir("playlists/real");
        for (const char* f : {"gen/dos_uppercase_83.m3u", "gen/extm3u_crlf_backslash.m3u", "gen/plain_lf_edgecases.m3u",
                              "gen/utf8_bom.m3u8", "real/cmus_2.10_saved_abs.m3u", "real/mpd_corpus_test.m3u",
                              "real/opencity_sound_extinf-1.m3u"})
            std::filesystem::copy_file(FIXTURES + "/playlists/" + f, tree.path(std::string("playlists/") + f),
                                       std::filesystem::copy_options::overwrite_existing);
        // gd-matth.it and welcome.voc are here although their formats are refused: a line whose
        // file is missing is reported as not found, so the message about the format needs the file
        // to exist. Adding a file such as modules/starpaws.mod would break the expected messages
        // below.
        for (const char* f : {"modules/mph.xm", "modules/tuxr.mod", "modules/loser.s3m", "modules/gd-matth.it",
                              "mpeg/real/silence.mp2", "mpeg/gen/mp3_44k_js_128_id3v1v2.mp3",
                              "mpeg/gen/mp2_48k_st_192.mp2", "mpeg/gen/mp3_44k_st_128_id3v24.mp3",
                              "samples/real/welcome.voc", "samples/gen/wav_s16_stereo_44100.wav",
                              "playlists/real/title.ogg", "playlists/real/sound/destroy.wav"})
            tree.file(f);
    }
};

TEST_F(CorpusPlaylistTest, GeneratedPlaylists) {
    // Plain lines need the playlist folder: the dirs hold "../../" names.
    const std::string extm3u_songs_text = "In list: extm3u_crlf_backslash.m3u, ..\\..\\modules\\starpaws.mod not found!\n";
    // Kept apart because two cases need it: the playlist itself, and plain_lf_edgecases.m3u, which
    // names that playlist in one of its lines.
    const std::vector<Song> extm3u_songs = {{"..\\..\\mpeg\\gen\\mp3_44k_js_128_id3v1v2.mp3", 0},
                                            {"..\\..\\modules\\mph.xm", 1},
                                            {"..\\..\\mpeg\\gen\\mp2_48k_st_192.mp2", 0}};
    // The messages are compared as one text, so their order counts too. In the last case the
    // blanks around "../../modules/loser.s3m" are part of the name, which makes it not found
    // although the file stands in the tree, and a folder such as "../../samples/gen" is not found
    // either.
    struct Case {
        const char* playlist;
        std::vector<Song> songs;
        std::string messages;
    } cases[] = {
        {"dos_uppercase_83.m3u",
         {{"..\\..\\MODULES\\MPH.XM", 1}, {"..\\..\\MPEG\\REAL\\SILENCE.MP2", 0}},
         "..\\..\\MODULES\\GD-MATTH.IT is not a supported file format by Vinylox!\n"},
        {"extm3u_crlf_backslash.m3u", extm3u_songs, extm3u_songs_text},
        {"utf8_bom.m3u8",
         {{"../../mpeg/gen/mp3_44k_st_128_id3v24.mp3", 0}},
         "In list: utf8_bom.m3u8, ../../modules/music.s3m not found!\n"},
        {"plain_lf_edgecases.m3u",
         {{"../../modules/tuxr.mod", 1}},
         "In list: plain_lf_edgecases.m3u,    ../../modules/loser.s3m    not found!\n"
         "In list: plain_lf_edgecases.m3u, ../../modules/does_not_exist.xm not found!\n"
         "In list: plain_lf_edgecases.m3u, ../../samples/gen not found!\n"
         "In list: plain_lf_edgecases.m3u, http://127.0.0.1:1/stream.mp3 not found!\n"
         "In list: plain_lf_edgecases.m3u, /nonexistent/absolute/path.mp3 not found!\n" +
             extm3u_songs_text + "../../samples/real/welcome.voc is not a supported file format by Vinylox!\n"},
    };
    // The index ties this to the place of plain_lf_edgecases.m3u in the table. The songs of the
    // nested playlist belong between the module before it and the WAV after it, which gives 1 + 3
    // + 1 = 5 songs.
    cases[3].songs.insert(cases[3].songs.end(), extm3u_songs.begin(), extm3u_songs.end());
    cases[3].songs.push_back({"../../samples/gen/wav_s16_stereo_44100.wav", 0});   // a WAV is a song
    DriveMapping drives(tree.root());
    // Relative lines are resolved from the current folder of the drive: from \playlists\gen,
    // "..\..\modules\mph.xm" is \modules\mph.xm. This has to follow the mapping, which provides
    // the drive.
    ASSERT_TRUE(drive_chdir("\\playlists\\gen"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.playlist);
        ScriptedConsole console("", false, false);
        // The box is shared by the cases, so the songs of the previous one are dropped here. The
        // console is new in each round and needs no clearing.
        box.songs().song_count = 0;
        add_song_file(box.jb, c.playlist);
        EXPECT_EQ(songs_of(box.songs()), c.songs);
        EXPECT_EQ(console.output(), plain_screen(c.messages));
    }
}

TEST_F(CorpusPlaylistTest, PlaylistsWrittenByOtherPrograms) {
    DriveMapping drives(tree.root());
    ASSERT_TRUE(drive_chdir("\\playlists\\real"));
    ScriptedConsole console("", false, false);
    add_song_file(box.jb, "mpd_corpus_test.m3u");
    // Added without emptying the list, so the songs of both playlists are expected one after the
    // other.
    add_song_file(box.jb, "opencity_sound_extinf-1.m3u");
    // An Ogg Vorbis and a WAV file are songs.
    EXPECT_EQ(songs_of(box.songs()), (std::vector<Song>{{"title.ogg", 0}, {"sound/destroy.wav", 0}}));
    // Of the sounds this playlist names, destroy.wav is the one placed in the tree. The others
    // have to be reported in the order of the playlist.
    std::string expected;
    for (const char* missing : {"eline", "eplant", "park", "road", "rci", "terrain"})
        expected += std::string("In list: opencity_sound_extinf-1.m3u, sound/") + missing + ".wav not found!\n";
    EXPECT_EQ(console.output(), plain_screen(expected));

    // Absolute host paths are taken as they stand.
    if (access("/tmp/corpus", F_OK) == 0) GTEST_SKIP() << "/tmp/corpus exists on this machine";
    console.clear();
    box.songs().song_count = 0;
    add_song_file(box.jb, "cmus_2.10_saved_abs.m3u");
    EXPECT_EQ(box.count(), 0);
    expected.clear();
    for (const char* f : {"/tmp/corpus/mpeg/gen/mp2_48k_st_192.mp2", "/tmp/corpus/modules/mph.xm",
                          "/tmp/corpus/mpeg/gen/mp3_44k_js_128_id3v1v2.mp3", "/tmp/corpus/mpeg/real/bounce.mp3",
                          "/tmp/corpus/mpeg/gen/mp3_44k_st_128_id3v24.mp3"})
        expected += std::string("In list: cmus_2.10_saved_abs.m3u, ") + f + " not found!\n";
    EXPECT_EQ(console.output(), plain_screen(expected));
}

TEST_F(SelectionTest, AUrlIsNotFetched) {
    // A real listener on the loopback address gives a fetch something to connect to. Being
    // non-blocking, it lets accept return at once when nobody has called, instead of hanging the
    // test.
    int server = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(server, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero from the initialisation, so the system picks a free one. getsockname
    // reads it back below, and ntohs turns it from network byte order into the number for the URL.
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(server, 4), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/stream.mp3";
    tree.file("web.m3u", url + "\n");
    DriveMapping drives(tree.root());
    ScriptedConsole console("", false, false);
    add_song_file(box.jb, "web.m3u");
    EXPECT_EQ(box.count(), 0);
    EXPECT_EQ(console.output(), plain_screen("In list: web.m3u, " + url + " not found!\n"));
    // The system completes a connection into the queue of a listening socket before accept is
    // called, so an attempt made during add_song_file would still be waiting here. EAGAIN means
    // the queue is empty.
    EXPECT_LT(accept(server, nullptr, nullptr), 0);
    EXPECT_EQ(errno, EAGAIN);
    close(server);
}

TEST_F(SelectionTest, PlaylistsNamingThemselvesStop) {
    tree.file("a.mp3");
    tree.file("b.mp3");
    // The line naming the list itself stands first, so reading has to go on after it is passed
    // over for a.mp3 to be added, and added once.
    tree.file("self.m3u", "self.m3u\na.mp3\n");
    // The loop over two lists: one.m3u adds a.mp3 and enters two.m3u, whose line back to one.m3u
    // is passed over before b.mp3 is added.
    tree.file("one.m3u", "a.mp3\ntwo.m3u\n");
    tree.file("two.m3u", "one.m3u\nb.mp3\n");
    // A long chain of different playlists stops at a bound as well.
    for (int i = 0; i < 20; ++i)
        tree.file("chain" + std::to_string(i) + ".m3u", "a.mp3\nchain" + std::to_string(i + 1) + ".m3u\n");
    DriveMapping drives(tree.root());
    ScriptedConsole console("", false, false);
    add_song_file(box.jb, "self.m3u");
    EXPECT_EQ(songs_of(box.songs()), (std::vector<Song>{{"a.mp3", 0}}));
    box.songs().song_count = 0;
    add_song_file(box.jb, "one.m3u");
    EXPECT_EQ(songs_of(box.songs()), (std::vector<Song>{{"a.mp3", 0}, {"b.mp3", 0}}));
    box.songs().song_count = 0;
    add_song_file(box.jb, "chain0.m3u");
    // Each link adds one song before naming the next, so the count is the number of lists read:
    // eight, chain0 to chain7, out of twenty.
    EXPECT_EQ(box.count(), 8);
    // The console was not cleared between the runs, so this covers all three: neither a loop nor
    // the bound on the chain prints a message.
    EXPECT_EQ(console.output(), "");
}

TEST_F(SelectionTest, NamesBeyondTheCapacityAreRefused) {
    tree.file("a.mp3");
    tree.file("big.m3u", "a.mp3\na.mp3\na.mp3\na.mp3\n");
    DriveMapping drives(tree.root());
    ScriptedConsole console("", false, false);
    while (box.count() < SONGLIST_CAPACITY - 2) song_list_add(box.songs(), "b.mp3", SONG_MPEG);
    // The songs left out are counted, for the caller to tell once; an overlong
    // name is refused, not counted.
    EXPECT_EQ(add_song_file(box.jb, "big.m3u"), 2);
    EXPECT_EQ(box.count(), SONGLIST_CAPACITY);
    EXPECT_STREQ(box.songs().entry[SONGLIST_CAPACITY - 1].path, "a.mp3");
    EXPECT_EQ(add_song_file(box.jb, "more.mp3"), 1);
    EXPECT_EQ(box.count(), SONGLIST_CAPACITY);
    EXPECT_EQ(console.output(), "");
    box.songs().song_count = 0;
    // The list was emptied just before, so the refusal comes from the length of the name and not
    // from a lack of room. The result 0 keeps it out of the count of songs left out.
    EXPECT_EQ(add_song_file(box.jb, (std::string(SONG_PATH_LIMIT, 'x') + ".mp3").c_str()), 0);
    EXPECT_EQ(box.count(), 0);
    tell_list_full(box.songs());
    // The number in the message is the present count of the list, which is 0 here after the reset.
    EXPECT_EQ(console.output(), "\r\nThe song list is full: songs after #0 are left out.\r\n");
}

TEST_F(SelectionTest, JunkAndOverlongLinesAreReportedNotAdded) {
    tree.file("a.mp3");
    // The fixed seed makes the junk the same in each run, as the standard defines the output of
    // mt19937 exactly.
    std::mt19937 random(7);
    std::string junk;
    for (int i = 0; i < 65536; ++i) junk += static_cast<char>(random());
    tree.file("junk.m3u", junk);
    // A 10 MB line names no file the list can hold; the line after it is read.
    std::string huge(10 * 1024 * 1024, 'x');
    tree.file("huge.m3u", huge + ".mp3\na.mp3\n");
    std::string path_long = std::string(300, 'p') + ".mp3";
    tree.file(path_long);
    DriveMapping drives(tree.root());
    ScriptedConsole console("", false, false);
    add_song_file(box.jb, "junk.m3u");
    EXPECT_EQ(box.count(), 0);
    // The text of the messages depends on the junk, so it is enough that some line was reported
    // under the name of the list.
    EXPECT_NE(console.output().find("In list: junk.m3u, "), std::string::npos);
    console.clear();
    add_song_file(box.jb, "huge.m3u");
    EXPECT_EQ(songs_of(box.songs()), (std::vector<Song>{{"a.mp3", 0}}));
    // The message shows the first 255 characters of the line, so the ".mp3" at its end is cut off.
    // The song after it proves that the rest of the long line was skipped and not read as further
    // names.
    EXPECT_EQ(console.output(), plain_screen("In list: huge.m3u, " + std::string(255, 'x') + " not found!\n"));
    // A name longer than a path holds would be cut into another name: refused.
    console.clear();
    add_song_file(box.jb, path_long.c_str());
    // The one song is a.mp3 from the playlist before; the overlong name added nothing.
    EXPECT_EQ(box.count(), 1);
}

// ---- playing ----------------------------------------------------------------

struct PlayLog {
    std::vector<int> played;   // indexes, module songs as -1 - index
    int stop_at = -1;          // index whose play returns a command key
    int key = 'm';
};
// Global because the players are plain functions that receive a jukebox and indexes but no log.
// Assigning a new PlayLog also clears stop_at, so a stop has to be set after it.
PlayLog play_log;

// Stands in for both players. A module song is logged as -1 - index, so that index 0 stays
// distinct: song 4 becomes -5, and the same formula turns -5 back into 4. Returning 0 lets playing
// go on; at stop_at it leaves the key in pending_command and returns it, as a command key would.
int fake_player(Jukebox& jb, int index, int, bool module) {
    play_log.played.push_back(module ? -1 - index : index);
    if (index != play_log.stop_at) return 0;
    jb.cmd.pending_command = static_cast<uint8_t>(play_log.key);
    return play_log.key;
}
int fake_mp3(Jukebox& jb, int index, int count) { return fake_player(jb, index, count, false); }
int fake_module(Jukebox& jb, int index, int count) { return fake_player(jb, index, count, true); }
const SongPlayers fakes{fake_mp3, fake_module};

class PlayTest : public ::testing::Test {
protected:
    // Ten songs, c:\s1.mp3 to c:\s10.mp3, with index 4 as the one module, c:\s5.xm. Numbers in
    // names and headers are one above the index.
    void SetUp() override {
        play_log = PlayLog{};
        selection_use_players(&fakes);
        box.songs().song_count = 0;
        for (int i = 0; i < 10; ++i) {
            std::string path = "c:\\s" + std::to_string(i + 1) + (i == 4 ? ".xm" : ".mp3");
            song_list_add(box.songs(), path.c_str(), i == 4 ? SONG_MODULE : SONG_MPEG);
        }
    }
    // The players and the clock are set outside the fixture's own objects, so they have to be
    // reset here or they would carry over into the next test.
    void TearDown() override {
        selection_use_players(nullptr);
        clock_set_fixed_seconds(0);
    }
    TestJukebox box;
};

// The byte 0xC4 is the horizontal line of code page 437; a rule is 51 of them.
const std::string RULE(51, '\xC4');

// The three kinds differ in their line breaks: the ordered header starts without one, the other
// two start on a new line, and number entry ends with a second line feed. The number is printed as
// passed in, so the caller adds the one.
TEST_F(PlayTest, HeaderVariants) {
    ScriptedConsole console("", false, false);
    print_song_header(HEADER_ORDERED, 3, "c:\\a.mp3");
    EXPECT_EQ(console.output(), RULE + "\r\nPlaying: #3 c:\\a.mp3\n\r");
    console.clear();
    print_song_header(HEADER_RANDOM, 12, "c:\\b.mp3");
    EXPECT_EQ(console.output(), "\r\n" + RULE + "\r\nPlaying: #12 c:\\b.mp3\n\r");
    console.clear();
    print_song_header(HEADER_NUMBER_ENTRY, 7, "c:\\c.xm");
    EXPECT_EQ(console.output(), "\r\n" + RULE + "\r\nPlaying: #7 c:\\c.xm\n\n\r");
}

TEST_F(PlayTest, InOrderPlaysToTheEndOrUntilACommandKey) {
    ScriptedConsole console("", false, false);
    int index = 3;
    // The end is exclusive: from index 3 to 10 seven songs are played. The index is passed by
    // reference and stands on the end afterwards, whereas a command key leaves it on the song that
    // was stopped, as the second run shows.
    EXPECT_EQ(play_in_order(box.jb, 10, index), 10);
    EXPECT_EQ(index, 10);
    EXPECT_EQ(play_log.played, (std::vector<int>{3, -5, 5, 6, 7, 8, 9}));
    std::string out = console.output();
    EXPECT_EQ(out.find(RULE + "\r\nPlaying: #4 c:\\s4.mp3\n\r"), 0u);
    EXPECT_NE(out.find("Playing: #10 c:\\s10.mp3\n\r"), std::string::npos);

    play_log = PlayLog{};
    play_log.stop_at = 6;
    index = 0;
    EXPECT_EQ(play_in_order(box.jb, 10, index), 6);
    EXPECT_EQ(index, 6);
    EXPECT_EQ(box.jb.cmd.pending_command, 'm');
    EXPECT_EQ(play_log.played, (std::vector<int>{0, 1, 2, 3, -5, 5, 6}));

    // One song after a search; an end past the list and an index before it stay inside it.
    play_log = PlayLog{};
    index = 7;
    EXPECT_EQ(play_in_order(box.jb, 8, index), 8);
    index = -1;
    // The index -1 starts at song 0 and the end 50 is cut to 10, so the whole list is played once.
    EXPECT_EQ(play_in_order(box.jb, 50, index), 10);
    EXPECT_EQ(play_log.played, (std::vector<int>{7, 0, 1, 2, 3, -5, 5, 6, 7, 8, 9}));
}

TEST_F(PlayTest, AtRandomPlaysFiveTimesTheCountWithoutRepeats) {
    ScriptedConsole console("", false, false);
    // The generator is seeded from the clock, so a fixed time makes the picks repeatable.
    clock_set_fixed_seconds(1000000);
    int last = play_at_random(box.jb, 10);
    ASSERT_EQ(play_log.played.size(), 50u);
    std::vector<int> picks;
    // Turns the module entries back into plain indexes, so that the checks for repeats see -5 as
    // song 4.
    for (int p : play_log.played) picks.push_back(p < 0 ? -1 - p : p);
    EXPECT_EQ(last, picks.back());
    EXPECT_NE(picks[0], 0);   // the first pick differs from the start value 0
    for (size_t i = 1; i < picks.size(); ++i) EXPECT_NE(picks[i], picks[i - 1]);
    EXPECT_EQ(std::count(play_log.played.begin(), play_log.played.end(), -5),
              std::count(picks.begin(), picks.end(), 4));   // module songs go to the module player
    EXPECT_EQ(std::count(console.output().begin(), console.output().end(), '\xC4'), 50 * 51);

    // The generator is seeded once: a second call in the same second goes on
    // with the sequence, and its first pick is not the song the first call ended on.
    std::vector<int> first = play_log.played;
    play_log = PlayLog{};
    // Hands over the song the first call ended on, which is the one the next first pick has to
    // avoid.
    box.jb.cmd.current_index = last;
    play_at_random(box.jb, 10);
    EXPECT_NE(play_log.played, first);
    EXPECT_NE(play_log.played[0] < 0 ? -1 - play_log.played[0] : play_log.played[0], last);
    // Another run started at the same time picks the same songs.
    TestJukebox other;
    other.songs() = box.songs();
    play_log = PlayLog{};
    play_at_random(other.jb, 10);
    EXPECT_EQ(play_log.played, first);

    // A command key stops it and the song it ended is the result.
    TestJukebox third;
    third.songs() = box.songs();
    play_log = PlayLog{};
    play_log.stop_at = first[3] < 0 ? -1 - first[3] : first[3];
    int stopped = play_at_random(third.jb, 10);
    EXPECT_EQ(stopped, play_log.stop_at);
    EXPECT_EQ(play_log.played.back() < 0 ? -1 - play_log.played.back() : play_log.played.back(), stopped);
    // Song first[3] may also be among the three picks before it, and the run then ends sooner.
    // Four is therefore a limit and not an exact count.
    EXPECT_LE(play_log.played.size(), 4u);
}

TEST_F(PlayTest, RunsStartedSecondsApartBeginWithDifferentSongs) {
    ScriptedConsole console("", false, false);
    std::set<int> first_picks;
    for (int second = 0; second < 10; ++second) {
        clock_set_fixed_seconds(1000000 + second);
        // A new jukebox for each second, because one that is already seeded would not look at the
        // clock again.
        TestJukebox run;
        run.songs() = box.songs();
        play_log = PlayLog{};
        play_at_random(run.jb, 10);
        first_picks.insert(play_log.played[0]);
    }
    // Different seeds may well give the same first pick, so the test asks for four different songs
    // out of ten runs, enough to show that the time has an effect.
    EXPECT_GE(first_picks.size(), 4u);
}

TEST_F(PlayTest, AtRandomOverOneSongPlaysItFiveTimesAndOverNoneNothing) {
    ScriptedConsole console("", false, false);
    box.songs().song_count = 1;
    // With a single song the rule against repeats has to give way, as there is no other pick to
    // wait for. Five times the count is 5 plays.
    EXPECT_EQ(play_at_random(box.jb, 1), 0);
    EXPECT_EQ(play_log.played, (std::vector<int>{0, 0, 0, 0, 0}));
    play_log = PlayLog{};
    box.songs().song_count = 0;
    EXPECT_EQ(play_at_random(box.jb, 0), 0);
    EXPECT_TRUE(play_log.played.empty());
    // The random header puts a line break, the rule and another break before the text: 2 + 51 + 2
    // = 55.
    EXPECT_EQ(console.output().find("Playing: #1 c:\\s1.mp3"), RULE.size() + 2 * 2);
}

}  // namespace
