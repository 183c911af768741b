// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/drives.h"

namespace {

// Exercises the drive layer against a real directory tree and the process's own working directory.
// Each test gets a fresh scratch folder that becomes the root of drive C, because SetUp enters it
// before drives_init, while VINYLOX_DRIVE_D names the folder behind drive D. Both the working
// directory and the environment are shared by the whole process, so TearDown puts them back before
// the next test.
class DrivesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vinylox-drives-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        char real[PATH_MAX];
        // getcwd reports a path without symbolic links, so root must be resolved too, or the
        // comparisons would fail where /tmp is a link.
        ASSERT_NE(realpath(tmpl, real), nullptr);
        root = real;
        ASSERT_EQ(mkdir((root + "/Music").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((root + "/Music/Album").c_str(), 0755), 0);
        std::ofstream(root + "/Music/Album/Song.mp3") << "x";
        ASSERT_EQ(mkdir((root + "/other").c_str(), 0755), 0);
        char cwd[PATH_MAX];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        saved = cwd;
        ASSERT_EQ(chdir(root.c_str()), 0);
        setenv("VINYLOX_DRIVE_D", (root + "/other").c_str(), 1);
        drives_init();
    }
    void TearDown() override {
        unsetenv("VINYLOX_DRIVE_D");
        // Leave the scratch folder first, so the process does not stand in a deleted directory.
        ASSERT_EQ(chdir(saved.c_str()), 0);
        std::system(("rm -rf '" + root + "'").c_str());
    }
    std::string root, saved;
};

TEST_F(DrivesTest, StartsOnCAtTheStartingDirectory) {
    // Drives count from 0 for A, so 2 is C, 3 is D and 4 is E.
    EXPECT_EQ(drive_current(), 2);
    EXPECT_EQ(drive_getcwd(), "c:/");
    EXPECT_TRUE(drive_is_mapped(3));
    EXPECT_FALSE(drive_is_mapped(4));
    EXPECT_FALSE(drive_set_current(4));
    EXPECT_EQ(drive_current(), 2);
}

TEST_F(DrivesTest, ChangesDirectoryInsideTheRootOnly) {
    EXPECT_TRUE(drive_chdir("\\music\\album"));   // letter case ignored
    EXPECT_EQ(drive_getcwd(), "c:/Music/Album");
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(std::string(cwd), root + "/Music/Album");
    // Two levels down, four steps up: the surplus steps stop at the root and the call still
    // succeeds.
    EXPECT_TRUE(drive_chdir("../../../.."));
    EXPECT_EQ(drive_getcwd(), "c:/");
    EXPECT_FALSE(drive_chdir("nowhere"));
    EXPECT_EQ(drive_getcwd(), "c:/");
    EXPECT_TRUE(drive_chdir("c:/Music"));
    EXPECT_EQ(drive_getcwd(), "c:/Music");
}

TEST_F(DrivesTest, EachDriveKeepsItsDirectory) {
    EXPECT_TRUE(drive_chdir("Music"));
    EXPECT_TRUE(drive_set_current(3));
    EXPECT_EQ(drive_getcwd(), "d:/");
    EXPECT_TRUE(drive_set_current(2));
    EXPECT_EQ(drive_getcwd(), "c:/Music");
}

TEST_F(DrivesTest, MapsDrivePathsToHostPaths) {
    EXPECT_EQ(host_path("c:\\Music\\Album\\Song.mp3"), root + "/Music/Album/Song.mp3");
    EXPECT_EQ(host_path("C:\\MUSIC\\ALBUM\\SONG.MP3"), root + "/Music/Album/Song.mp3");
    // Without a drive or leading backslash the result stays relative to the process's working
    // directory.
    EXPECT_EQ(host_path("Music\\Album\\Song.mp3"), "Music/Album/Song.mp3");
    EXPECT_EQ(host_path("\\Music\\Album\\Song.mp3"), root + "/Music/Album/Song.mp3");
    EXPECT_EQ(host_path("d:\\..\\..\\etc"), root + "/other/etc");   // never above the root
}

}  // namespace
