// SPDX-License-Identifier: MIT
// The track table, the drive list and what happens without drives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "cdaudio/cd_audio.h"
#include "platform/drives.h"
#include "tests/cdaudio/fake_drive.h"

namespace {

// There is no SetUp: each test starts the interface on its own discs, or does without. Shutting
// down afterwards keeps its drives out of the next test.
class CdTable : public ::testing::Test {
protected:
    void TearDown() override { cd_shutdown(); }
};

// An inner track's end is its last frame, one before the next start, but the final track's end is
// the lead-out itself. Length is end minus start, so track 1 is 0..999 with length 999, and track
// 12 is 30000..33000 with length 3000.
TEST_F(CdTable, EveryTrackEndsBeforeTheNextAndTheLastAtTheLeadOut) {
    FakeDisc disc;
    FakeDisc::layout(disc, 1, {0, 1000, 2500, 4000, 4001, 9000, 12000, 15000, 18000, 21000, 24000, 30000}, 33000);
    disc.toc.track[12].audio = false;
    ASSERT_NE(cd_startup_with(fake_drives({&disc})), 0);
    ASSERT_EQ(cd_read_track_table(), 12);
    for (int t = 1; t <= 12; ++t) {
        const CdTrack* track = cd_track(t);
        ASSERT_NE(track, nullptr) << t;
        EXPECT_EQ(track->start, disc.toc.track[t].start) << t;
        EXPECT_EQ(track->end, t < 12 ? disc.toc.track[t + 1].start - 1 : 33000) << t;
        EXPECT_EQ(track->length, track->end - track->start) << t;
        EXPECT_EQ(track->audio, t < 12 ? 1 : 0) << t;
    }
    EXPECT_EQ(cd_track(4)->length, 0);   // a one-frame track
    int32_t start = -1, length = -1;
    EXPECT_EQ(cd_track_extent(6, &start, &length), 1);
    EXPECT_EQ(start, 9000);
    EXPECT_EQ(length, 2999);
}

// The disc has tracks 2, 3 and 4, so the count of 3 is not the last track number.
TEST_F(CdTable, DiscWhoseFirstTrackIsTwo) {
    FakeDisc disc;
    FakeDisc::layout(disc, 2, {150, 900, 2000}, 3000);
    ASSERT_NE(cd_startup_with(fake_drives({&disc})), 0);
    ASSERT_EQ(cd_read_track_table(), 3);
    for (int track : {0, 1, 5, -1, 100}) {
        // Set to 7 first, to show that a refused track clears both values.
        int32_t start = 7, length = 7;
        EXPECT_EQ(cd_track_extent(track, &start, &length), 0) << track;
        EXPECT_EQ(start, 0) << track;
        EXPECT_EQ(length, 0) << track;
    }
    int32_t start = 0, length = 0;
    EXPECT_EQ(cd_track_extent(2, &start, &length), 1);
    EXPECT_EQ(start, 150);
    EXPECT_EQ(length, 749);
    EXPECT_EQ(cd_track_extent(4, &start, &length), 1);
    EXPECT_EQ(length, 1000);
}

// A track that starts at or past the lead-out is dropped, and the one before it then ends at the
// lead-out: with starts 0, 225, 375 and lead-out 300, track 3 goes and track 2 ends at 300. Starts
// that do not rise empty the whole table, even when the first ones are in order.
TEST_F(CdTable, BrokenTablesGiveNoTracksOrLoseTheTracksPastTheLeadOut) {
    struct Case {
        const char* what;
        int first;
        std::initializer_list<int32_t> starts;
        int32_t lead_out;
        int count;
    };
    const Case cases[] = {
        {"image shorter than its sheet: last track past the end", 1, {0, 225, 375}, 300, 2},
        {"every track past the end", 1, {400, 500}, 300, 0},
        {"lead-out at the last start", 1, {0, 225}, 225, 1},
        {"starts not increasing", 1, {0, 500, 400}, 900, 0},
        {"two tracks at one start", 1, {0, 0}, 900, 0},
    };
    for (const Case& c : cases) {
        FakeDisc disc;
        FakeDisc::layout(disc, c.first, c.starts, c.lead_out);
        cd_startup_with(fake_drives({&disc}));
        EXPECT_EQ(cd_read_track_table(), c.count) << c.what;
        // With a count of 0 there is no last track whose end could be read.
        if (c.count > 0) {
            EXPECT_EQ(cd_track(c.count)->end, c.lead_out) << c.what;
        }
        EXPECT_EQ(cd_track(c.count + 1), nullptr) << c.what;
    }
    FakeDisc empty;
    empty.has_disc = false;
    cd_startup_with(fake_drives({&empty}));
    EXPECT_EQ(cd_read_track_table(), 0);
    int32_t start = 1, length = 1;
    EXPECT_EQ(cd_track_extent(1, &start, &length), 0);
    EXPECT_EQ(start + length, 0);
}

TEST_F(CdTable, EachReadDropsThePreviousTable) {
    FakeDisc disc;
    FakeDisc::layout(disc, 1, {0, 100}, 200);
    cd_startup_with(fake_drives({&disc}));
    ASSERT_EQ(cd_read_track_table(), 2);
    disc.has_disc = false;
    // The failed read leaves an empty table, not the one read before.
    EXPECT_EQ(cd_read_track_table(), 0);
    EXPECT_EQ(cd_track(1), nullptr);
}

TEST_F(CdTable, SelectDriveOutOfRangeKeepsTheCurrentDrive) {
    FakeDisc one, two;
    FakeDisc::layout(one, 1, {0}, 100);
    FakeDisc::layout(two, 1, {0, 50}, 100);
    cd_startup_with(fake_drives({&one, &two}));
    EXPECT_EQ(cd_drive_count(), 2);
    EXPECT_EQ(cd_read_track_table(), 1);
    EXPECT_EQ(cd_select_drive(1), 1);
    EXPECT_EQ(cd_read_track_table(), 2);
    for (int index : {2, -1, 255}) {
        EXPECT_EQ(cd_select_drive(index), 0) << index;
        // Drive two has two tracks and drive one has one, so a count of 2 shows which drive is
        // still selected.
        EXPECT_EQ(cd_read_track_table(), 2) << index;
        EXPECT_EQ(cd_drive_letter(index), 0) << index;
    }
}

TEST_F(CdTable, LettersSkipTheDrivesMappedToDirectories) {
    FakeDisc a, b, c;
    cd_startup_with(fake_drives({&a, &b, &c}));
    EXPECT_EQ(cd_drive_letter(0), 'D');
    EXPECT_EQ(cd_drive_letter(1), 'E');
    EXPECT_EQ(cd_drive_letter(2), 'F');
    // Letters are dealt at start-up, so the variables and the drive table can be put back before
    // the check. The environment belongs to the whole process and would otherwise reach later
    // tests. With D and F taken, the drives get E, G and H.
    setenv("VINYLOX_DRIVE_D", "/tmp", 1);
    setenv("VINYLOX_DRIVE_F", "/tmp", 1);
    drives_init();
    cd_startup_with(fake_drives({&a, &b, &c}));
    unsetenv("VINYLOX_DRIVE_D");
    unsetenv("VINYLOX_DRIVE_F");
    drives_init();
    EXPECT_EQ(cd_drive_letter(0), 'E');
    EXPECT_EQ(cd_drive_letter(1), 'G');
    EXPECT_EQ(cd_drive_letter(2), 'H');
}

TEST_F(CdTable, DrivesBeyondTheFreeLettersAreLeftOut) {
    // Made at full size, so that the discs stay in place while the drives use them. D to Z gives
    // 23 letters and A and B two more; C is passed over, and the other 5 of the 30 drives are
    // dropped.
    std::vector<FakeDisc> discs(30);
    CdDriveList list;
    for (FakeDisc& d : discs) list.push_back(std::make_shared<FakeDrive>(d));
    cd_startup_with(std::move(list));
    EXPECT_EQ(cd_drive_count(), 25);   // D..Z, A, B
    EXPECT_EQ(cd_drive_letter(22), 'Z');
    EXPECT_EQ(cd_drive_letter(24), 'B');
}

// No drive has been started here: the volume is kept all the same, and a value out of range still
// returns 1.
TEST_F(CdTable, VolumeIsClamped) {
    const int cases[][2] = {{300, 255}, {-5, 0}, {255, 255}, {0, 0}, {128, 128}, {256, 255}, {-1, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(cd_set_volume(c[0]), 1);
        EXPECT_EQ(cd_volume(), c[1]) << c[0];
    }
}

TEST_F(CdTable, NothingReachesADriveWithoutAStartedInterface) {
    FakeDisc disc;
    FakeDisc::layout(disc, 1, {0}, 100);
    // Would come back as 255 below if the question still reached the drive.
    disc.media = 255;
    cd_startup_with(fake_drives({&disc}));
    cd_shutdown();
    EXPECT_EQ(cd_drive_count(), 0);
    EXPECT_EQ(cd_read_track_table(), 0);
    EXPECT_NE(cd_media_changed(), 255);
    EXPECT_EQ(cd_eject(), 0);
    EXPECT_EQ(cd_close_tray(), 0);
    cd_play(0, 100);
    cd_resume();
    EXPECT_EQ(cd_audio_busy(), 0);
    EXPECT_EQ(cd_current_track(), 0);
    // A sum of 0 also shows that start-up by itself reads no track table.
    EXPECT_EQ(disc.tocs + disc.reads + disc.ejects + disc.closes, 0);

    // No drives at all: start-up fails and the same holds.
    EXPECT_EQ(cd_startup_with({}), 0);
    EXPECT_EQ(cd_read_track_table(), 0);
    EXPECT_NE(cd_media_changed(), 255);
    EXPECT_EQ(cd_select_drive(0), 0);
    EXPECT_EQ(cd_drive_letter(0), 0);
}

TEST_F(CdTable, DoorAndMediaChangeGoToTheCurrentDrive) {
    FakeDisc one, two;
    two.media = 255;
    // The first drive is current after start-up; once the second is selected, the door calls must
    // leave the first one's counters at 0.
    cd_startup_with(fake_drives({&one, &two}));
    EXPECT_EQ(cd_media_changed(), 1);
    cd_select_drive(1);
    EXPECT_EQ(cd_media_changed(), 255);
    EXPECT_EQ(cd_eject(), 1);
    EXPECT_EQ(cd_close_tray(), 1);
    EXPECT_EQ(one.ejects + one.closes, 0);
    EXPECT_EQ(two.ejects, 1);
    EXPECT_EQ(two.closes, 1);
}

TEST_F(CdTable, FailuresLeaveAShortTextAndSuccessClearsIt) {
    FakeDisc disc, empty;
    FakeDisc::layout(disc, 1, {0, 100}, 200);
    empty.has_disc = false;
    cd_startup_with(fake_drives({&disc, &empty}));
    int32_t start, length;
    // The order matters, as each step works on the state left by those before it. The sixth reads
    // the empty second drive and leaves a text, which the seventh clears by a valid selection.
    const struct {
        std::function<void()> op;
        const char* text;
    } cases[] = {
        {[] { cd_select_drive(2); }, "Invalid drive number"},
        {[] { cd_drive_letter(-1); }, "Invalid drive number"},
        {[&] { cd_track_extent(3, &start, &length); }, "Track out of range"},
        {[] { cd_current_track(); }, "Audio not playing"},
        {[] { cd_read_track_table(); }, ""},
        {[] { cd_select_drive(1), cd_read_track_table(); }, "No disc, or its table cannot be read"},
        {[] { cd_select_drive(0); }, ""},
    };
    for (const auto& c : cases) {
        c.op();
        EXPECT_STREQ(cd_last_error(), c.text);
    }
    cd_startup_with({});
    EXPECT_STREQ(cd_last_error(), "No CD-ROM drive found");
}

}  // namespace
