// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "library/scan.h"
#include "tests/library/temp_tree.h"
#include "tests/support/scripted_console.h"

namespace {

// Runs scan_for_songs over real files: a fixture test builds a temporary tree, maps it to a drive
// letter with DriveMapping, scans, and mostly compares the whole list, order included, through
// paths_of. The scan appends to the SongList it is given and its result tells whether that list
// holds songs, so a test that scans again sets song_count to 0 first unless it wants the old
// entries counted. A console object has to be alive during the scan, because messages and key
// checks go through it. DriveMapping must likewise outlive the scan, since the paths are drive
// paths.
std::vector<std::string> paths_of(const SongList& songs) {
    std::vector<std::string> out;
    for (int i = 0; i < songs.song_count; ++i) out.push_back(songs.entry[i].path);
    return out;
}

// A terminal whose first key is pressed once the list holds `after` songs.
class KeyAfterSongs final : public ConsoleIo {
public:
    // Installs itself for the span of its own block. The destructor passes nullptr and does not
    // put back a console installed earlier, so two consoles should not overlap.
    KeyAfterSongs(const SongList& songs, int after) : songs_(songs), after_(after) { console_use_io(this); }
    ~KeyAfterSongs() override { console_use_io(nullptr); }
    void write(const char*, size_t) override {}
    int read_byte(int) override {
        // -1 means no key yet. With after = 40, reads return -1 while the list holds 0 to 39
        // songs, the first read at 40 gives 'x', and later reads give -1 again because pressed_ is
        // set.
        if (pressed_ || songs_.song_count < after_) return -1;
        pressed_ = true;
        return 'x';
    }
    bool is_terminal() const override { return true; }
    bool utf8() const override { return true; }

private:
    // A reference, not a copy: the count has to be seen growing while the scan is still running.
    const SongList& songs_;
    int after_;
    bool pressed_ = false;
};

// GoogleTest builds a new fixture for each test, so the list starts afresh and filters set in
// settings by one test do not reach the next.
class ScanTest : public ::testing::Test {
protected:
    TempTree tree;
    TestJukebox box;
    PlayerSettings settings;
};

TEST_F(ScanTest, ListsSongsByExtensionInByteOrderDepthFirst) {
    // Near misses are mixed in with the songs: a song extension followed by another
    // (song.mp3.bak), a bare "xm" without a dot, a longer extension (a.xmm), and names or folders
    // starting with a dot.
    for (const char* f : {"SONG.MP3", "b.mp2", "A.XM", "tune.Xm", "x.s3m", "y.MOD", "notes.txt", "song.mp3.bak",
                          ".hidden.mp3", ".hiddendir/z.mp3", "music/02 two.mp3", "music/01 one.mp3",
                          "music/10 ten.mp3", "music/sub/deep.mod", "zz.mp3", "xm", "ab", "a.xmm"})
        tree.file(f);
    tree.dir("empty");
    DriveMapping drives(tree.root());
    ScriptedConsole console;
    ASSERT_TRUE(scan_for_songs("c:", box.songs(), settings));
    // Capitals sort before small letters, so SONG.MP3 precedes b.mp2. A folder takes its place
    // among the files by name and is listed in full there: everything in music comes between b.mp2
    // and tune.Xm.
    EXPECT_EQ(paths_of(box.songs()),
              (std::vector<std::string>{"c:\\A.XM", "c:\\SONG.MP3", "c:\\b.mp2", "c:\\music\\01 one.mp3",
                                        "c:\\music\\02 two.mp3", "c:\\music\\10 ten.mp3", "c:\\music\\sub\\deep.mod",
                                        "c:\\tune.Xm", "c:\\x.s3m", "c:\\y.MOD", "c:\\zz.mp3"}));
    // Runs parallel to the expected paths: 1 for the xm, s3m and mod files, 0 for mp2 and mp3.
    // Adding a file above shifts both lists.
    const int expected_kind[] = {1, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0};
    for (int i = 0; i < box.count(); ++i) {
        SCOPED_TRACE(box.songs().entry[i].path);
        EXPECT_EQ(box.songs().entry[i].kind, expected_kind[i]);
        EXPECT_EQ(box.songs().entry[i].title, "");
        EXPECT_EQ(box.songs().entry[i].artist, "");
        EXPECT_EQ(box.songs().entry[i].style, 128);
    }
    EXPECT_EQ(console.output(), "");

    // From a subdirectory the paths start with its drive path.
    box.songs().song_count = 0;
    ASSERT_TRUE(scan_for_songs("c:/music/sub", box.songs(), settings));
    EXPECT_EQ(paths_of(box.songs()), (std::vector<std::string>{"c:\\music\\sub\\deep.mod"}));
}

TEST_F(ScanTest, NamesKeepTheirUtf8Bytes) {
    const std::vector<std::string> names = {"Beyonc\xC3\xA9.mp3", "Espa\xC3\xB1ol.mp3", "M\xC3\xBCller.xm",
                                            "\xD0\x9F\xD0\xB5\xD1\x81\xD0\xBD\xD1\x8F.mp3",
                                            "\xE9\x9F\xB3\xE6\xA5\xBD.mp3"};
    for (const std::string& n : names) tree.file("songs/" + n);
    DriveMapping drives(tree.root());
    ScriptedConsole console;
    ASSERT_TRUE(scan_for_songs("c:/songs", box.songs(), settings));
    // An ASSERT, since the loop below reads entries 0 to 4 and must not run on a shorter list.
    ASSERT_EQ(box.count(), 5);
    // Byte order of the names.
    std::vector<std::string> sorted = names;
    // std::string compares bytes as unsigned, so names starting with 0xD0 or 0xE9 come after the
    // ASCII ones. A comparison of signed chars would put them first.
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < 5; ++i) EXPECT_EQ(box.songs().entry[i].path, "c:\\songs\\" + sorted[i]);
}

TEST_F(ScanTest, NoMp3AndNoModFilterTheScan) {
    for (const char* f : {"a.mp3", "b.mp2", "c.mod", "d.s3m", "e.xm", "f.UMX", "g.flac", "h.OGG", "i.oga", "j.opus",
                          "k.Wav", "l.txt"})
        tree.file(f);
    DriveMapping drives(tree.root());
    ScriptedConsole console;
    struct Case {
        bool no_mp3, no_mod;
        std::vector<std::string> expected;
    } cases[] = {
        {true, false, {"c:\\c.mod", "c:\\d.s3m", "c:\\e.xm", "c:\\f.UMX"}},
        // The turntable's songs: MPEG audio, FLAC, Ogg Vorbis, Opus and WAV.
        {false, true, {"c:\\a.mp3", "c:\\b.mp2", "c:\\g.flac", "c:\\h.OGG", "c:\\i.oga", "c:\\j.opus", "c:\\k.Wav"}},
        {true, true, {}},
    };
    for (const Case& c : cases) {
        settings.no_mp3 = c.no_mp3;
        settings.no_mod = c.no_mod;
        // Without this reset the last case would still hold the songs of the case before it, and
        // the scan would return true where false is expected.
        box.songs().song_count = 0;
        EXPECT_EQ(scan_for_songs("c:", box.songs(), settings), !c.expected.empty());
        EXPECT_EQ(paths_of(box.songs()), c.expected);
    }
}

TEST_F(ScanTest, ExcludedSystemModulesOnAnyDriveAndFromAnyStart) {
    // Only the first four are left out. The match ignores case and covers the whole path from the
    // drive root, so other.mod, the .mp3 of the same name and the copy below music all stay.
    for (const char* f : {"windows/system/conlock.mod", "WINDOWS/SYSTEM/REDIRECT.MOD", "windows/system/winoa386.mod",
                          "windows/command/xcopy32.mod", "windows/system/other.mod", "windows/system/conlock.mp3",
                          "music/windows/system/conlock.mod"})
        tree.file(f);
    TempTree d_tree;
    d_tree.file("windows/system/conlock.mod");
    d_tree.file("windows/system/keep.xm");
    DriveMapping drives(tree.root(), d_tree.root());
    ScriptedConsole console;

    ASSERT_TRUE(scan_for_songs("c:", box.songs(), settings));
    EXPECT_EQ(paths_of(box.songs()),
              (std::vector<std::string>{"c:\\music\\windows\\system\\conlock.mod", "c:\\windows\\system\\conlock.mp3",
                                        "c:\\windows\\system\\other.mod"}));
    box.songs().song_count = 0;
    // Starting inside windows must not change the match: it still works on the path from the drive
    // root, not on the part below the start folder.
    ASSERT_TRUE(scan_for_songs("c:/windows", box.songs(), settings));
    EXPECT_EQ(paths_of(box.songs()),
              (std::vector<std::string>{"c:\\windows\\system\\conlock.mp3", "c:\\windows\\system\\other.mod"}));
    box.songs().song_count = 0;
    ASSERT_TRUE(scan_for_songs("d:", box.songs(), settings));
    EXPECT_EQ(paths_of(box.songs()), (std::vector<std::string>{"d:\\windows\\system\\keep.xm"}));
}

TEST_F(ScanTest, AKeyStopsTheScanAndStaysUnread) {
    // 100 songs, well past the 40 at which the key comes, so a scan that ignored the key would
    // show in the count.
    for (int d = 0; d < 5; ++d)
        for (int f = 0; f < 20; ++f) tree.file("dir" + std::to_string(d) + "/song" + std::to_string(f) + ".mp3");
    DriveMapping drives(tree.root());
    {
        KeyAfterSongs keys(box.songs(), 40);
        EXPECT_TRUE(scan_for_songs("c:", box.songs(), settings));
        // Exactly 40 requires a key check between one song and the next; a check once per folder
        // of 20 songs would only pass here by chance of the numbers.
        EXPECT_EQ(box.count(), 40);
        // The terminal hands out 'x' a single time, so the key must survive both the scan's check
        // and this one for key_read to return it.
        EXPECT_TRUE(key_waiting());
        EXPECT_EQ(key_read(), 'x');
    }
    {
        // A key already waiting stops the scan before the first entry.
        box.songs().song_count = 0;
        KeyAfterSongs keys(box.songs(), 0);
        EXPECT_FALSE(scan_for_songs("c:", box.songs(), settings));
        EXPECT_EQ(box.count(), 0);
    }
}

TEST_F(ScanTest, FollowsSymbolicLinksAndEntersEachFolderOnce) {
    tree.file("music/a.mp3");
    // Link targets are relative to the folder holding the link: ".." leads back to the drive root
    // and "." to music itself. Following either without remembering visited folders would list
    // a.mp3 again under longer paths.
    tree.link("music/loop", "..");
    tree.link("music/self", ".");
    // Only folders are limited to one visit. A link to a file is listed under its own name even
    // though its target is listed too.
    tree.link("music/link.mp3", "a.mp3");
    tree.link("music/dangling.mp3", "nowhere.mp3");
    TempTree outside;
    outside.file("album/b.xm");
    // The target lies outside the mapped root, yet its song is listed under the link's name, as
    // c:\elsewhere\b.xm.
    tree.link("elsewhere", outside.path("album"));
    // Pseudo file systems are never walked: /proc/self/root would lead to the whole system.
    tree.link("proc", "/proc");
    tree.link("sys", "/sys");
    DriveMapping drives(tree.root());
    ScriptedConsole console;
    ASSERT_TRUE(scan_for_songs("c:", box.songs(), settings));
    EXPECT_EQ(paths_of(box.songs()),
              (std::vector<std::string>{"c:\\elsewhere\\b.xm", "c:\\music\\a.mp3", "c:\\music\\link.mp3"}));
}

TEST_F(ScanTest, FolderWithoutWritePermissionIsEntered) {
    tree.file("cdrom/track.mp3");
    // Read and search rights without write. The mode is set after the file is made, because an
    // ordinary user could not create track.mp3 in the folder afterwards.
    chmod(tree.path("cdrom").c_str(), 0555);
    DriveMapping drives(tree.root());
    ScriptedConsole console;
    ASSERT_TRUE(scan_for_songs("c:", box.songs(), settings));
    EXPECT_EQ(paths_of(box.songs()), (std::vector<std::string>{"c:\\cdrom\\track.mp3"}));
}

// Permissions do not hold for root, so the scan runs in a child that has given
// them up; it reports its list and its error output through a pipe.
TEST_F(ScanTest, UnreadableFoldersAreSkipped) {
    tree.file("locked/hidden.mp3");
    tree.file("open/song.mp3");
    tree.file("z.mp3");
    tree.dir("closed");
    chmod(tree.path("locked").c_str(), 0000);
    chmod(tree.path("closed").c_str(), 0000);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        // The group goes first: once the user id is given up, the process may no longer change its
        // group. Exit code 2 tells the parent to skip the test, which also happens when it was not
        // started with the rights to switch.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        std::string report;
        {
            new DriveMapping(tree.root());   // kept: going back needs rights the child gave up
            ScriptedConsole console;
            TestJukebox child_box;
            bool found = scan_for_songs("c:", child_box.songs(), settings);
            report += found ? "true\n" : "false\n";
            for (const std::string& p : paths_of(child_box.songs())) report += p + "\n";
            child_box.songs().song_count = 0;
            found = scan_for_songs("c:/closed", child_box.songs(), settings);
            report += found ? "true\n" : "false\n";
            report += console.output();
        }
        // The report is a few dozen bytes, so one write to the empty pipe takes it whole; anything
        // shorter ends with code 3 and fails the parent's status check.
        if (write(fds[1], report.data(), report.size()) != static_cast<ssize_t>(report.size())) _exit(3);
        // _exit keeps the child from returning into the test runner and from running destructors,
        // so the temporary tree is left for the parent to remove.
        _exit(0);
    }
    // The parent's copy of the write end has to be closed before reading, or read would never
    // report end of file and the loop would hang.
    close(fds[1]);
    std::string report;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) report.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot give up root here";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The first scan skips the locked folder silently and finds two songs. The second starts in a
    // folder it cannot read, so it returns false, and the one message in the console output is its
    // own.
    EXPECT_EQ(report, "true\nc:\\open\\song.mp3\nc:\\z.mp3\nfalse\n\r\nFiles Not Found!!!\r\n");
}

TEST_F(ScanTest, NothingFoundReportsOnStandardErrorOnlyForAnEmptyRootOrUnreadableStart) {
    DriveMapping drives(tree.root());
    ScriptedConsole console;
    EXPECT_FALSE(scan_for_songs("c:", box.songs(), settings));
    EXPECT_EQ(console.output(), "\r\nFiles Not Found!!!\r\n");
    console.clear();
    EXPECT_FALSE(scan_for_songs("q:", box.songs(), settings));   // no such drive
    EXPECT_EQ(console.output(), "\r\nFiles Not Found!!!\r\n");
    console.clear();
    tree.dir("empty");
    tree.file(".only-hidden.mp3");
    // An empty folder below the root gives false but prints nothing, unlike the empty root and the
    // missing drive above.
    EXPECT_FALSE(scan_for_songs("c:/empty", box.songs(), settings));
    EXPECT_EQ(console.output(), "");
    // The result counts the whole list, not only this scan's songs.
    box.songs().song_count = 1;
    EXPECT_TRUE(scan_for_songs("c:/empty", box.songs(), settings));
    EXPECT_EQ(box.count(), 1);
}

TEST_F(ScanTest, PathsThatWouldNotFitAreSkipped) {
    // "c:\" + dir + "\" + name: 3 + 200 + 1 + n characters.
    std::string dir(200, 'd');
    // 47 letters and ".mp3" make 51, and 3 + 200 + 1 + 51 = 255, the longest path the list takes.
    // The next name is one character longer and must be dropped.
    std::string fits = std::string(51 - 4, 'f') + ".mp3";      // 255 characters in all
    std::string too_long = std::string(52 - 4, 'g') + ".mp3";  // 256
    tree.file(dir + "/" + fits);
    tree.file(dir + "/" + too_long);
    // A tree far deeper than a path can be: its songs are out of reach, the walk stays bounded.
    std::string deep;
    // 300 levels of two characters make 600, far beyond the 255 limit.
    for (int i = 0; i < 300; ++i) deep += "n/";
    tree.file(deep + "lost.mp3");
    tree.file("z.mp3");
    DriveMapping drives(tree.root());
    ScriptedConsole console;
    ASSERT_TRUE(scan_for_songs("c:", box.songs(), settings));
    // z.mp3 sorts last, so its presence shows that the walk goes on after the names and folders it
    // had to skip.
    EXPECT_EQ(paths_of(box.songs()), (std::vector<std::string>{"c:\\" + dir + "\\" + fits, "c:\\z.mp3"}));
    EXPECT_EQ(std::strlen(box.songs().entry[0].path), 255u);
}

TEST_F(ScanTest, ListsThousandsOfSongsInOrder) {
    // Past the 1300 songs a DOS list held: every song is listed, in the walk's order.
    std::vector<std::string> expected;
    for (int f = 0; f < 40; ++f)
        for (int i = 0; i < 100; ++i) {
            // Appended in place: GCC 12 at -O3 takes a chain of temporaries for overlapping copies.
            std::string rel = "f";
            // Offsets 10 and 100 keep the numbers at a fixed width (f10 to f49, 100 to 199), so
            // byte order equals the order of these loops. Counting from 0 would sort f10 before
            // f2.
            rel += std::to_string(10 + f);
            rel += '/';
            rel += std::to_string(100 + i);
            rel += ".mp3";
            tree.file(rel);
            std::string path = "c:\\f";
            path += std::to_string(10 + f);
            path += '\\';
            path += std::to_string(100 + i);
            path += ".mp3";
            expected.push_back(path);
        }
    DriveMapping drives(tree.root());
    ScriptedConsole console;
    ASSERT_TRUE(scan_for_songs("c:", box.songs(), settings));
    EXPECT_EQ(paths_of(box.songs()), expected);
    EXPECT_EQ(console.output(), "");
    // A rescan from an empty list gives the same list again.
    box.songs().song_count = 0;
    ASSERT_TRUE(scan_for_songs("c:", box.songs(), settings));
    EXPECT_EQ(paths_of(box.songs()), expected);
}

TEST_F(ScanTest, StopsAtTheListCapacity) {
    for (int i = 0; i < 10; ++i) tree.file("many/" + std::to_string(10 + i) + ".mp3");
    DriveMapping drives(tree.root());
    ScriptedConsole console;
    while (box.count() < SONGLIST_CAPACITY - 3) song_list_add(box.songs(), "c:\\a.mp3", SONG_MPEG);
    // Three places are left for ten files: 10.mp3, 11.mp3 and 12.mp3 go in, which is why 12.mp3 is
    // expected in the last entry. The other seven bring a single message, not one each.
    ASSERT_TRUE(scan_for_songs("c:", box.songs(), settings));
    EXPECT_EQ(box.count(), SONGLIST_CAPACITY);
    EXPECT_STREQ(box.songs().entry[SONGLIST_CAPACITY - 1].path, "c:\\many\\12.mp3");
    EXPECT_EQ(console.output(), "\r\nThe song list is full: songs after #" + std::to_string(SONGLIST_CAPACITY) +
                                    " are left out.\r\n");
    // A full list takes nothing more.
    EXPECT_TRUE(scan_for_songs("c:", box.songs(), settings));
    EXPECT_EQ(box.count(), SONGLIST_CAPACITY);
}

TEST(ScanHelpers, ExcludedNamesAndBackslashes) {
    // The helper takes the path without its drive letter, already with backslashes.
    EXPECT_TRUE(is_excluded_file("windows\\system\\conlock.mod"));
    EXPECT_TRUE(is_excluded_file("Windows\\Command\\XCOPY32.MOD"));
    EXPECT_FALSE(is_excluded_file("windows\\system\\conlock.mod.bak"));
    EXPECT_FALSE(is_excluded_file("music\\windows\\system\\conlock.mod"));
    // An array rather than a pointer to the literal, because use_backslashes changes the
    // characters in place.
    char path[] = "c:/music/a/b.mp3";
    use_backslashes(path);
    EXPECT_STREQ(path, "c:\\music\\a\\b.mp3");
}

}  // namespace
