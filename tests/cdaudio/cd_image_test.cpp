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
#include "cdaudio/cd_cue_sheet.h"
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

// A .toc names its data files relative to its own folder, wherever the program
// was started; the copy it is opened through is gone once it is open.
TEST_F(CdImage, TocImagesFindTheirDataFilesInTheirOwnFolder) {
    dir.image("t7", "audio:440:1 audio:1000:1");
    std::ofstream(dir.path + "/t7.toc") << "CD_DA\n// two tones\nTRACK AUDIO\nFILE \"t7.bin\" 0 00:01:00\n"
                                           "TRACK AUDIO\n  AUDIOFILE \"t7.bin\" 00:01:00 00:01:00 // the second\n";
    // Started in another folder, with the copies made in a folder of the test's.
    struct Elsewhere {
        explicit Elsewhere(const std::string& tmp) {
            if (const char* t = std::getenv("TMPDIR")) old_tmp = t;
            setenv("TMPDIR", tmp.c_str(), 1);
            if (getcwd(here, sizeof here) && chdir("/") == 0) moved = true;
        }
        ~Elsewhere() {
            if (moved && chdir(here) != 0) ADD_FAILURE() << "back to " << here;
            if (old_tmp.empty())
                unsetenv("TMPDIR");
            else
                setenv("TMPDIR", old_tmp.c_str(), 1);
        }
        std::string old_tmp;
        char here[4096] = {};
        bool moved = false;
    };
    ScratchDir tmp;
    Elsewhere elsewhere(tmp.path);
    ASSERT_TRUE(elsewhere.moved);
    start_with(dir.path + "/t7.toc");
    ASSERT_EQ(cd_read_track_table(), 2);
    EXPECT_EQ(cd_track(2)->start, 75);
    EXPECT_EQ(cd_track(2)->end, 150);
    cd_set_volume(255);
    Capture heard;
    cd_play(75, 75);
    ASSERT_TRUE(wait_until([] { return cd_audio_busy() == 0; }, 4));
    EXPECT_EQ(cd_head_position(), 150);
    sleep_seconds(0.2);
    std::vector<double> x = heard.since();
    size_t onset = first_above(x, 300);
    ASSERT_LT(onset + 44100, x.size());
    EXPECT_NEAR(dominant_frequency(x, onset + 4410, onset + 39690, 44100, 100, 3000), 1000, 3);
    EXPECT_EQ(std::system(("rmdir '" + tmp.path + "'").c_str()), 0);   // empty: no copy left behind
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

// Rips as ripping programs write them: a data file named as the album is, one
// file per track with the pregaps at the end of the file before, WAVE files,
// and FLAC (one for the disc, or one per track). Each is the same disc: three tones of a second, 30 frames of pregap
// silence in the files before the second, a PREGAP of 20 frames before the third.
const char RIP_TRACKS[] = "440:1:0 880:1:30 1320:1:p20";

TEST_F(CdImage, RipsInTheirOwnLayoutsPlayEveryTrackAtItsFrames) {
    struct Layout {
        const char* folder;
        const char* layout;
    } layouts[] = {{"named", "one:Album - Disc 1.bin"}, {"per-track", "bin"}, {"wave", "wave"},
                   {"flac", "flac:Album.flac"}, {"flac-per-track", "flacs"}};
    const int count = static_cast<int>(std::size(layouts));
    std::string list;
    for (const Layout& l : layouts) list += dir.rip(l.folder, "album.cue", l.layout, RIP_TRACKS) + ":";
    start_with(list);
    ASSERT_EQ(cd_drive_count(), count);
    cd_set_volume(255);
    for (int d = 0; d < count; ++d) {
        SCOPED_TRACE(layouts[d].folder);
        ASSERT_EQ(cd_select_drive(d), 1);
        ASSERT_EQ(cd_read_track_table(), 3);
        const int32_t starts[] = {0, 105, 200}, ends[] = {104, 199, 275};
        for (int t = 1; t <= 3; ++t) {
            EXPECT_EQ(cd_track(t)->start, starts[t - 1]) << t;
            EXPECT_EQ(cd_track(t)->end, ends[t - 1]) << t;
            EXPECT_EQ(cd_track(t)->audio, 1) << t;
        }
        Capture heard;
        cd_play(0, 275);
        ASSERT_TRUE(wait_until([] { return cd_audio_busy() == 0; }, 8));
        EXPECT_EQ(cd_head_position(), 275);
        sleep_seconds(0.2);
        std::vector<double> x = heard.since();
        size_t onset = first_above(x, 300);
        ASSERT_LT(onset + 275 * 588, x.size());
        auto at = [&](int32_t frame) { return onset + static_cast<size_t>(frame) * 588; };
        EXPECT_NEAR(dominant_frequency(x, at(0) + 4410, at(75) - 4410, 44100, 100, 3000), 440, 3);
        EXPECT_LT(rms(x, at(75) + 1000, at(105) - 1000), 20);   // the pregap held in a file
        EXPECT_NEAR(static_cast<double>(first_above(x, 300, at(75) + 1000)), static_cast<double>(at(105)), 60);
        EXPECT_NEAR(dominant_frequency(x, at(105) + 4410, at(180) - 4410, 44100, 100, 3000), 880, 3);
        EXPECT_LT(rms(x, at(180) + 1000, at(200) - 1000), 20);  // the PREGAP no file holds
        EXPECT_NEAR(static_cast<double>(first_above(x, 300, at(180) + 1000)), static_cast<double>(at(200)), 60);
        EXPECT_NEAR(dominant_frequency(x, at(200) + 4410, at(275) - 4410, 44100, 100, 3000), 1320, 4);
    }
}

// A FLAC rip reads as the very sectors of the raw rip of the same disc, in
// order, after a seek into a track and across the files of a rip per track.
TEST_F(CdImage, FlacRipsReadSectorExact) {
    auto drive_of = [&](const char* folder, const char* layout) {
        return cue_sheet_drive(dir.rip(folder, "album.cue", layout, RIP_TRACKS), true);
    };
    auto raw = drive_of("raw", "one:album.bin");
    const std::shared_ptr<CdDrive> flacs[] = {drive_of("flac", "flac:album.flac"), drive_of("flacs", "flacs")};
    CdToc toc;
    ASSERT_TRUE(raw->read_toc(toc));
    ASSERT_EQ(toc.lead_out, 275);
    auto raw_reader = raw->open_reader();
    ASSERT_TRUE(raw_reader);
    std::vector<uint8_t> want(static_cast<size_t>(CD_SECTOR_BYTES) * 275), got(want.size());
    ASSERT_TRUE(raw_reader->read(0, 275, want.data()));
    for (const auto& drive : flacs) {
        CdToc flac_toc;
        ASSERT_TRUE(drive->read_toc(flac_toc));
        EXPECT_EQ(flac_toc.lead_out, 275);
        auto reader = drive->open_reader();
        ASSERT_TRUE(reader);
        // Straight through, then from a sector inside the second track, then back to the start.
        for (const auto& [from, count] : {std::pair{0, 275}, std::pair{131, 40}, std::pair{3, 7}}) {
            SCOPED_TRACE(from);
            ASSERT_TRUE(reader->read(from, count, got.data()));
            const size_t at = static_cast<size_t>(from) * CD_SECTOR_BYTES;
            EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<long>(count) * CD_SECTOR_BYTES,
                                   want.begin() + static_cast<long>(at)));
        }
    }
}

// The same disc with big-endian samples reads as the same sectors; the sheets
// that cannot be played are drives without a readable disc.
TEST_F(CdImage, RipSheetsByteOrderAndMissingFiles) {
    std::string little = dir.rip("little", "a.cue", "one:a.bin", RIP_TRACKS);
    std::string big = dir.rip("big", "b.cue", "motorola:b.bin", RIP_TRACKS);
    std::string gone = dir.rip("gone", "album.cue", "bin", RIP_TRACKS);
    ASSERT_EQ(std::remove((dir.path + "/gone/02 - Tone 880 Hz \"live\".bin").c_str()), 0);
    std::string mono = dir.rip("mono", "album.cue", "wave", "440:1:0");
    ASSERT_EQ(std::system(("sox -q '" + dir.path + "/mono/Track 01 (Tone 440 Hz).wav' -c 1 -r 22050 '" + dir.path +
                           "/mono/m.wav' && mv '" + dir.path + "/mono/m.wav' '" + dir.path +
                           "/mono/Track 01 (Tone 440 Hz).wav'").c_str()),
              0);
    auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(dir.path + "/little/" + name) << text;
        return dir.path + "/little/" + name;
    };
    std::string mp3 = write("mp3.cue", "FILE \"a.bin\" MP3\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
    std::string backwards = write("backwards.cue", "FILE \"a.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:01:00\n"
                                                   "  TRACK 02 AUDIO\n    INDEX 01 00:00:10\n");
    std::string no_index = write("noindex.cue", "FILE \"a.bin\" BINARY\n  TRACK 01 AUDIO\n  TRACK 02 AUDIO\n"
                                                "    INDEX 01 00:00:10\n");
    // Written on Windows: the file's name in other letters, a blank line and CR LF.
    std::string windows = write("windows.cue", "\xEF\xBB\xBF" "FILE A.BIN BINARY\r\n\r\n  TRACK 01 AUDIO\r\n"
                                               "    INDEX 01 00:00:00\r\n  TRACK 02 MODE1/2352\r\n    INDEX 01 00:02:00\r\n");
    auto little_drive = cd_image_drive(little), big_drive = cd_image_drive(big);
    CdToc a, b;
    ASSERT_TRUE(little_drive->read_toc(a));
    ASSERT_TRUE(big_drive->read_toc(b));
    EXPECT_EQ(b.lead_out, a.lead_out);
    auto ra = little_drive->open_reader(), rb = big_drive->open_reader();
    ASSERT_TRUE(ra && rb);
    std::vector<uint8_t> sa(CD_SECTOR_BYTES * 275), sb(sa.size());
    ASSERT_TRUE(ra->read(0, 275, sa.data()));
    ASSERT_TRUE(rb->read(0, 275, sb.data()));
    EXPECT_TRUE(sa == sb);
    EXPECT_FALSE(ra->read(275, 1, sa.data()));   // past the lead-out

    start_with(gone + ":" + mono + ":" + mp3 + ":" + backwards + ":" + no_index + ":" + windows);
    ASSERT_EQ(cd_drive_count(), 6);
    for (int d = 0; d < 5; ++d) {
        ASSERT_EQ(cd_select_drive(d), 1);
        EXPECT_EQ(cd_read_track_table(), 0) << d;
    }
    ASSERT_EQ(cd_select_drive(5), 1);
    ASSERT_EQ(cd_read_track_table(), 2);
    EXPECT_EQ(cd_track(2)->start, 150);
    EXPECT_EQ(cd_track(2)->audio, 0);
    EXPECT_EQ(cd_track(2)->end, 255);   // the file alone: 255 frames
}

// Sheets other programs write: each track marked with INDEX 00 alone (the track
// begins there), and data files named with folders in other letters than the
// folders on disc.
TEST_F(CdImage, SheetsWithIndexZeroAloneAndFoldersInOtherLetters) {
    std::string rip = dir.rip("Rip", "album.cue", "one:a.bin", RIP_TRACKS);
    dir.rip("CD1", "album.cue", "wave", "440:1:0 880:1:0");
    auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(dir.path + "/" + name) << text;
        return dir.path + "/" + name;
    };
    // a.bin holds 440 Hz at frames 0..74, silence to 104, 880 Hz to 179, 1320 Hz to 254.
    std::string zero = write("zero.cue", "FILE \"Rip/a.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 00 00:00:00\n"
                                         "  TRACK 02 AUDIO\n    INDEX 00 00:01:00\n"
                                         "  TRACK 03 AUDIO\n    INDEX 00 00:02:30\n");
    std::string folders = write("folders.cue", "FILE \"rip\\A.BIN\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                               "FILE \"cd1\\track 02 (tone 880 hz).wav\" WAVE\n  TRACK 02 AUDIO\n"
                                               "    INDEX 01 00:00:00\n");
    auto whole = cd_image_drive(rip), by_zero = cd_image_drive(zero), by_folders = cd_image_drive(folders);
    CdToc toc;
    ASSERT_TRUE(by_folders->read_toc(toc));
    EXPECT_EQ(toc.last, 2);
    EXPECT_EQ(toc.track[2].start, 255);   // after the whole of a.bin
    EXPECT_EQ(toc.lead_out, 330);
    start_with(folders);
    ASSERT_EQ(cd_read_track_table(), 2);
    cd_set_volume(255);
    Capture heard;
    cd_play(255, 75);
    ASSERT_TRUE(wait_until([] { return cd_audio_busy() == 0; }, 4));
    sleep_seconds(0.2);
    std::vector<double> x = heard.since();
    size_t onset = first_above(x, 300);
    ASSERT_LT(onset + 44100, x.size());
    EXPECT_NEAR(dominant_frequency(x, onset + 4410, onset + 39690, 44100, 100, 3000), 880, 3);

    ASSERT_TRUE(by_zero->read_toc(toc));
    EXPECT_EQ(toc.first, 1);
    EXPECT_EQ(toc.last, 3);
    EXPECT_EQ(toc.track[1].start, 0);
    EXPECT_EQ(toc.track[2].start, 75);
    EXPECT_EQ(toc.track[3].start, 180);
    EXPECT_EQ(toc.lead_out, 255);
    // The same sectors as the rip's own sheet gives (whose PREGAP before track 3 no file holds).
    auto rw = whole->open_reader(), rz = by_zero->open_reader();
    ASSERT_TRUE(rw && rz);
    std::vector<uint8_t> sw(CD_SECTOR_BYTES * 180), sz(sw.size());
    ASSERT_TRUE(rw->read(0, 180, sw.data()));
    ASSERT_TRUE(rz->read(0, 180, sz.data()));
    EXPECT_TRUE(sw == sz);
}

}  // namespace
