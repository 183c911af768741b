// SPDX-License-Identifier: MIT
// Disc images through libcdio: the table of a generated disc, bad images, and
// what is heard when its tracks play.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "cdaudio/cd_audio.h"
#include "cdaudio/cd_drive.h"
#include "tests/cdaudio/cd_test_support.h"

namespace {

class CdImage : public ::testing::Test {
protected:
    void TearDown() override {
        cd_shutdown();
        unsetenv("VINYLOX_CD");
    }
    void start_with(const std::string& images) {
        setenv("VINYLOX_CD", images.c_str(), 1);
        cd_startup();
    }
    ScratchDir dir;
};

TEST_F(CdImage, TableOfAGeneratedDisc) {
    std::string cue = dir.image("disc", "audio:440:3 data:2 audio:1000:3");
    start_with(cue + "::" + dir.path + "/missing.cue");
    ASSERT_EQ(cd_drive_count(), 2);   // an empty name between two ':' is no drive
    ASSERT_EQ(cd_read_track_table(), 3);
    const int32_t starts[] = {0, 225, 375}, ends[] = {224, 374, 600}, audio[] = {1, 0, 1};
    for (int t = 1; t <= 3; ++t) {
        EXPECT_EQ(cd_track(t)->start, starts[t - 1]) << t;
        EXPECT_EQ(cd_track(t)->end, ends[t - 1]) << t;
        EXPECT_EQ(cd_track(t)->audio, audio[t - 1]) << t;
    }
    // An image is a drive whose disc is always in.
    EXPECT_EQ(cd_media_changed(), 1);
    EXPECT_EQ(cd_eject(), 1);
    EXPECT_EQ(cd_close_tray(), 1);
    EXPECT_EQ(cd_read_track_table(), 3);
    // The image named next does not exist: a drive without a disc.
    ASSERT_EQ(cd_select_drive(1), 1);
    EXPECT_EQ(cd_read_track_table(), 0);
    EXPECT_NE(cd_media_changed(), 255);
}

TEST_F(CdImage, RelativeNamesStayValidWhenTheWorkingDirectoryChanges) {
    dir.image("disc", "audio:440:1");
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    start_with("disc.cue");
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_EQ(cd_read_track_table(), 1);
    ASSERT_EQ(chdir(here), 0);
}

TEST_F(CdImage, BadImagesGiveNoTracks) {
    std::string good = dir.image("good", "audio:440:1");
    auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(dir.path + "/" + name) << text;
        return dir.path + "/" + name;
    };
    const std::string bad[] = {
        dir.path + "/nothere.cue",
        write("nobin.cue", "FILE \"nothere.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"),
        write("notracks.cue", "FILE \"good.bin\" BINARY\n"),
        write("junk.cue", "\x01\x02 TRACK \"\n\xff\xfe"),
        write("junk.toc", "CD_DA\nTRACK AUDIO\nFILE \"missing.bin\" 0 00:01:00\n"),
        write("junk.nrg", "not a Nero image"),
        dir.path,   // a folder
        // A damaged sheet repeating its tracks, found by fuzzing: libcdio frees a bad
        // pointer when it closes it.
        write("repeated.cue", [] {
            std::ifstream f(VINYLOX_FIXTURES "/cdaudio/crash_repeated_tracks.cue", std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(f), {});
        }()),
    };
    std::string list;
    for (const std::string& b : bad) list += b + ":";
    start_with(list + good);
    ASSERT_EQ(cd_drive_count(), 9);
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(cd_select_drive(i), 1);
        EXPECT_EQ(cd_read_track_table(), 0) << bad[i];
        EXPECT_EQ(cd_current_track(), 0) << bad[i];
    }
    cd_select_drive(8);
    EXPECT_EQ(cd_read_track_table(), 1);
}

TEST_F(CdImage, TracksPlayTheirTonesAndTheDataTrackIsSilent) {
    std::string cue = dir.image("disc", "audio:440:1 data:1 audio:1000:1");
    start_with(cue);
    ASSERT_EQ(cd_read_track_table(), 3);
    cd_set_volume(255);
    Capture heard;
    cd_play(0, 225);
    std::vector<int> tracks_seen;
    ASSERT_TRUE(wait_until(
        [&] {
            int t = cd_current_track();
            if (t != 0 && (tracks_seen.empty() || tracks_seen.back() != t)) tracks_seen.push_back(t);
            return cd_audio_busy() == 0;
        },
        6));
    EXPECT_EQ(tracks_seen, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(cd_head_position(), 225);
    sleep_seconds(0.2);
    std::vector<double> x = heard.since();
    size_t onset = first_above(x, 300);
    ASSERT_LT(onset + 3 * 44100, x.size());
    EXPECT_NEAR(dominant_frequency(x, onset + 4410, onset + 39690, 44100, 100, 3000), 440, 3);
    EXPECT_LT(rms(x, onset + 44100 + 4410, onset + 2 * 44100 - 4410), 20);   // the data track: no noise
    EXPECT_NEAR(dominant_frequency(x, onset + 2 * 44100 + 4410, onset + 3 * 44100 - 4410, 44100, 100, 3000), 1000, 3);
}

TEST_F(CdImage, AnImageShorterThanItsSheetEndsTheTrackWhereTheDataEnds) {
    std::string cue = dir.image("short", "audio:440:3 audio:880:3");
    // Track 2 begins past the end of the cut file and is dropped; track 1 ends at the cut.
    ASSERT_EQ(truncate((dir.path + "/short.bin").c_str(), 2352L * 200), 0);
    start_with(cue);
    ASSERT_EQ(cd_read_track_table(), 1);
    EXPECT_EQ(cd_track(1)->end, 200);
    // A sheet that claims more than the file holds inside a track: play stops at the cut.
    ASSERT_EQ(truncate((dir.path + "/short.bin").c_str(), 2352L * 60), 0);
    cd_play(0, 200);
    ASSERT_TRUE(wait_until([] { return cd_audio_busy() == 0; }, 3));
    EXPECT_NEAR(cd_head_position(), 60, 1);
}

}  // namespace
