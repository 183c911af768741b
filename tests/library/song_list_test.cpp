// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "library/song_list.h"

namespace {

std::string path_of(int i) { return "c:\\music\\folder " + std::to_string(i / 100) + "\\song " + std::to_string(i) + ".mp3"; }

TEST(SongList, GrowsToAMillionSongsAndEveryPathStaysPut) {
    SongList songs;
    ASSERT_TRUE(song_list_add(songs, path_of(0).c_str(), SONG_MODULE));
    const char* first = songs.entry[0].path;
    for (int i = 1; i < 1000000; ++i)
        ASSERT_TRUE(song_list_add(songs, path_of(i).c_str(), i % 7 ? SONG_MPEG : SONG_MODULE)) << i;
    ASSERT_EQ(songs.song_count, 1000000);
    ASSERT_EQ(songs.entry.size(), 1000000u);
    // The records moved as the table grew; the paths they point at did not.
    EXPECT_EQ(songs.entry[0].path, first);
    for (int i = 0; i < 1000000; i += 9973) {
        SCOPED_TRACE(i);
        EXPECT_EQ(songs.entry[i].path, path_of(i));
        EXPECT_EQ(songs.entry[i].kind, i % 7 ? SONG_MPEG : SONG_MODULE);
        EXPECT_EQ(songs.entry[i].title, "");
        EXPECT_EQ(songs.entry[i].artist, "");
        EXPECT_EQ(songs.entry[i].style, 128);
    }
    EXPECT_EQ(songs.entry[999999].path, path_of(999999));
}

TEST(SongList, ALowerCountDropsTheRecordsAndPathsBehindIt) {
    SongList songs;
    for (int i = 0; i < 50000; ++i) song_list_add(songs, path_of(i).c_str(), SONG_MPEG);
    size_t held = songs.paths.bytes_held();
    songs.entry[10].title = "old tag";
    // Rescans start from an empty list: the store does not grow from one to the next.
    for (int round = 0; round < 5; ++round) {
        songs.song_count = 0;
        for (int i = 0; i < 50000; ++i) song_list_add(songs, path_of(i + round).c_str(), SONG_MODULE);
    }
    EXPECT_EQ(songs.paths.bytes_held(), held);
    EXPECT_EQ(songs.entry[10].path, path_of(14));
    EXPECT_EQ(songs.entry[10].title, "");
    // A count lowered to the middle keeps the songs before it untouched.
    songs.song_count = 3;
    ASSERT_TRUE(song_list_add(songs, "c:\\new.mp3", SONG_MPEG));
    EXPECT_EQ(songs.song_count, 4);
    EXPECT_EQ(songs.entry.size(), 4u);
    EXPECT_EQ(songs.entry[2].path, path_of(6));
    EXPECT_STREQ(songs.entry[3].path, "c:\\new.mp3");
    EXPECT_EQ(songs.entry[3].kind, SONG_MPEG);
}

TEST(SongList, RefusesOverlongPathsAndCountsWithoutRecords) {
    SongList songs;
    std::string fits(SONG_PATH_LIMIT, 'p'), too_long(SONG_PATH_LIMIT + 1, 'p');
    EXPECT_TRUE(song_list_add(songs, fits.c_str(), SONG_MPEG));
    EXPECT_FALSE(song_list_add(songs, too_long.c_str(), SONG_MPEG));
    EXPECT_EQ(songs.song_count, 1);
    EXPECT_EQ(songs.entry[0].path, fits);
    // A count the records do not back takes nothing rather than leaving a gap.
    songs.song_count = 5;
    EXPECT_FALSE(song_list_add(songs, "a.mp3", SONG_MPEG));
    EXPECT_EQ(songs.song_count, 5);
    EXPECT_EQ(songs.entry.size(), 1u);
}

TEST(SongList, ACopyHoldsItsOwnPaths) {
    SongList songs;
    for (int i = 0; i < 1000; ++i) song_list_add(songs, path_of(i).c_str(), i % 2 ? SONG_MODULE : SONG_MPEG);
    songs.entry[7].title = "Title";
    SongList copy = songs;
    songs.song_count = 0;
    song_list_add(songs, "c:\\other.mp3", SONG_MPEG);   // the original's paths are written over
    ASSERT_EQ(copy.song_count, 1000);
    for (int i = 0; i < 1000; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(copy.entry[i].path, path_of(i));
        EXPECT_EQ(copy.entry[i].kind, i % 2 ? SONG_MODULE : SONG_MPEG);
    }
    EXPECT_EQ(copy.entry[7].title, "Title");
    copy = songs;
    ASSERT_EQ(copy.song_count, 1);
    EXPECT_STREQ(copy.entry[0].path, "c:\\other.mp3");
}

}  // namespace
