// SPDX-License-Identifier: MIT
// Digital play: the head is the frame heard, stop keeps it, reading runs ahead
// without holding the caller, faults end the track.
#include <gtest/gtest.h>

#include <chrono>

#include "cdaudio/cd_audio.h"
#include "tests/cdaudio/cd_test_support.h"
#include "tests/cdaudio/fake_drive.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

class CdPlay : public ::testing::Test {
protected:
    void SetUp() override {
        // Track 1: frames 0..299 at 440 Hz, track 2: 300..599 at 1000 Hz.
        FakeDisc::layout(disc, 1, {0, 300}, 600);
        disc.tone_hz[1] = 440;
        disc.tone_hz[2] = 1000;
        ASSERT_NE(cd_startup_with(fake_drives({&disc})), 0);
        ASSERT_EQ(cd_read_track_table(), 2);
        cd_set_volume(255);
    }
    void TearDown() override {
        disc.release();
        cd_shutdown();
    }
    FakeDisc disc;
};

// The span of what was heard, in sample frames.
size_t heard_span(const std::vector<double>& x) {
    size_t first = first_above(x, 300);
    return first < x.size() ? last_above(x, 300) - first + 1 : 0;
}

TEST_F(CdPlay, HeadIsTheFrameHeardAndStopKeepsIt) {
    Capture heard;
    auto begun = Clock::now();
    cd_play(0, 300);
    EXPECT_EQ(cd_audio_busy(), 1);
    EXPECT_EQ(cd_current_track(), 1);
    sleep_seconds(1.0);
    cd_stop();
    double played = seconds_since(begun);
    int32_t head = cd_head_position();
    EXPECT_NEAR(head, played * 75, 0.15 * 75);
    EXPECT_EQ(cd_audio_busy(), 0);
    EXPECT_EQ(cd_current_track(), 0);
    sleep_seconds(0.3);
    EXPECT_EQ(cd_head_position(), head);
    // What reached the mixer is exactly the frames before the head (one mixing
    // fragment of slack).
    std::vector<double> x = heard.since();
    EXPECT_NEAR(static_cast<double>(heard_span(x)), head * 588.0, 588);
    EXPECT_LT(rms(x, x.size() - 4410, x.size()), 20);   // silent while stopped

    // Resume goes on from the head to the end of the range: the whole track is heard once.
    heard.mark();
    cd_resume();
    EXPECT_EQ(cd_audio_busy(), 1);
    ASSERT_TRUE(wait_until([] { return cd_audio_busy() == 0; }, 5));
    EXPECT_EQ(cd_head_position(), 300);
    sleep_seconds(0.2);
    EXPECT_NEAR(static_cast<double>(heard_span(heard.since())), (300 - head) * 588.0, 2 * 588);
    cd_resume();   // nothing is left of the range
    EXPECT_EQ(cd_audio_busy(), 0);
}

TEST_F(CdPlay, PlayWhilePlayingStopsAndStartsTheNewRange) {
    cd_play(0, 300);
    sleep_seconds(0.3);
    Capture heard;
    cd_play(300, 300);
    EXPECT_EQ(cd_current_track(), 2);
    EXPECT_GE(cd_head_position(), 300);
    sleep_seconds(0.8);
    std::vector<double> x = heard.since();
    ASSERT_GT(x.size(), 30000u);
    EXPECT_NEAR(dominant_frequency(x, x.size() - 22050, x.size(), 44100, 100, 3000), 1000, 3);
    // Play stays inside the disc: a start before frame 0 begins at 0, an end past
    // the lead-out ends there.
    cd_play(-2000, 2100);
    EXPECT_EQ(cd_current_track(), 1);
    EXPECT_LT(cd_head_position(), 20);
    cd_play(590, 5000);
    ASSERT_TRUE(wait_until([] { return cd_audio_busy() == 0; }, 2));
    EXPECT_EQ(cd_head_position(), 600);
}

TEST_F(CdPlay, EmptyRangesPlayNothing) {
    for (int32_t count : {0, -75}) {
        cd_play(200, 50);
        cd_play(450, count);
        EXPECT_EQ(cd_audio_busy(), 0) << count;
        EXPECT_EQ(cd_current_track(), 0) << count;
        EXPECT_EQ(cd_head_position(), 450) << count;
    }
    cd_play(700, 100);   // beyond the lead-out
    EXPECT_EQ(cd_audio_busy(), 0);
}

TEST_F(CdPlay, VolumeAndSilenceFollowSetVolume) {
    Capture heard;
    cd_play(0, 300);
    sleep_seconds(0.5);
    cd_set_volume(0);
    sleep_seconds(0.5);
    cd_set_volume(64);
    sleep_seconds(0.5);
    cd_stop();
    sleep_seconds(0.2);
    std::vector<double> x = heard.since();
    size_t onset = first_above(x, 300);
    ASSERT_LT(onset + 66150, x.size());
    double loud = rms(x, onset + 4410, onset + 17640);
    EXPECT_GT(loud, 1000);
    EXPECT_LT(rms(x, onset + 26460, onset + 39690), 5);
    EXPECT_NEAR(rms(x, onset + 48510, onset + 61740) / loud, 64.0 / 255, 0.03);
}

TEST_F(CdPlay, ReadErrorInsideATrackEndsIt) {
    disc.fail_at = 40;
    auto begun = Clock::now();
    cd_play(0, 300);
    ASSERT_TRUE(wait_until([] { return cd_audio_busy() == 0; }, 3));
    EXPECT_NEAR(seconds_since(begun), 40 / 75.0, 0.2);
    EXPECT_EQ(cd_head_position(), 40);
    EXPECT_EQ(cd_current_track(), 0);
}

TEST_F(CdPlay, ReadingRunsAheadOfWhatIsHeard) {
    cd_play(0, 600);
    sleep_seconds(0.5);
    int32_t head = cd_head_position();
    EXPECT_GE(disc.read_up_to - head, 75);
    cd_stop();
}

TEST_F(CdPlay, ASlowDriveNeverHoldsTheCaller) {
    disc.hold_reads = true;
    auto begun = Clock::now();
    cd_play(300, 300);
    EXPECT_EQ(cd_head_position(), 300);
    EXPECT_EQ(cd_audio_busy(), 1);   // spinning up: silence, still playing
    EXPECT_EQ(cd_current_track(), 2);
    cd_play(0, 300);                 // a new range while the first read still waits
    cd_stop();
    cd_resume();
    cd_set_volume(10);
    cd_stop();
    EXPECT_LT(seconds_since(begun), 0.1);
    EXPECT_EQ(disc.reads, 0);
    disc.release();
    cd_resume();
    ASSERT_TRUE(wait_until([&] { return disc.reads > 0 && cd_head_position() > 5; }, 2));
}

}  // namespace
