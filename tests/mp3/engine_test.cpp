// SPDX-License-Identifier: MIT
#include <allegro.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unordered_set>

#include "mp3/mpeg_engine.h"
#include "mp3/mpeg_frame.h"
#include "platform/sound_thread.h"
#include "tests/mp3/engine_fixture.h"
#include "tests/mp3/mp3_test_support.h"
#include "tests/support/audio_analysis.h"
#include "tests/support/headless_sound.h"

namespace {

HeadlessSound sound;

// The frame count of a first frame's Xing, Info or VBRI header, for a table of
// 417-byte MPEG-1 Layer III frames (128 kbit/s, 44.1 kHz).
TEST(FrameCount, XingInfoAndVbriHeaders) {
    struct Case {
        const char* what;
        uint32_t raw;       // the header
        int at;             // where the tag starts
        const char* tag;
        uint32_t flags;     // Xing/Info flags word (bit 0: a frame count follows)
        int32_t expected;
    };
    const Case cases[] = {
        {"Xing, stereo", 0xFFFB9064, 36, "Xing", 0x0F, 1234},
        {"Info, stereo", 0xFFFB9064, 36, "Info", 0x01, 1234},
        {"Info without a count", 0xFFFB9064, 36, "Info", 0x0E, 0},
        {"Xing, mono", 0xFFFB90C4, 21, "Xing", 0x01, 1234},
        {"Xing behind a CRC word", 0xFFFA9064, 38, "Xing", 0x01, 1234},
        {"Xing before a CRC word", 0xFFFA9064, 36, "Xing", 0x01, 1234},
        {"VBRI", 0xFFFB9064, 36, "VBRI", 0, 1234},
        {"no tag", 0xFFFB9064, 36, "LAME", 0x01, 0},
        {"Xing in the wrong place", 0xFFFB9064, 21, "Xing", 0x01, 0},
    };
    for (const Case& c : cases) {
        MpegHeader h;
        ASSERT_EQ(classify_header(c.raw, &h), HeaderStatus::ok) << c.what;
        unsigned char frame[417] = {};
        for (int i = 0; i < 4; ++i) frame[i] = static_cast<unsigned char>(c.raw >> (24 - 8 * i));
        std::memcpy(frame + c.at, c.tag, 4);
        unsigned char* count = frame + c.at + 8;   // Xing: the flags, then the count
        if (std::string(c.tag) == "VBRI") {
            count = frame + c.at + 14;             // VBRI: version, delay, quality, bytes, then frames
        } else {
            for (int i = 0; i < 4; ++i) frame[c.at + 4 + i] = static_cast<unsigned char>(c.flags >> (24 - 8 * i));
        }
        count[0] = 0, count[1] = 0, count[2] = 0x04, count[3] = 0xD2;   // 1234
        EXPECT_EQ(header_counted_frames(h, frame, sizeof frame), c.expected) << c.what;
        EXPECT_EQ(header_counted_frames(h, frame, c.at + 8), 0) << c.what << ", cut short";
    }
}

class SoundEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        sound = headless_sound_setup();
        ASSERT_TRUE(headless_allegro_start(8));
        ASSERT_TRUE(mpeg_engine_start());
    }
    void TearDown() override { headless_allegro_stop(); }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new SoundEnvironment);

uint32_t header_bytes(std::initializer_list<int> b) {
    uint32_t raw = 0;
    for (int x : b) raw = (raw << 8) | static_cast<uint32_t>(x);
    return raw;
}

}  // namespace

TEST(MpegHeader, ClassifiesSyncCandidates) {
    struct Case {
        uint32_t raw;
        HeaderStatus expect;
        const char* what;
    } cases[] = {
        {header_bytes({0xFF, 0xFB, 0x90, 0x64}), HeaderStatus::ok, "MPEG-1 Layer III 128k 44.1k"},
        {header_bytes({0xFF, 0xFD, 0xA4, 0x00}), HeaderStatus::ok, "MPEG-1 Layer II with CRC"},
        {header_bytes({0xFF, 0xF3, 0x80, 0xC4}), HeaderStatus::ok, "MPEG-2 Layer III"},
        {header_bytes({0xFF, 0xE3, 0x18, 0xC4}), HeaderStatus::ok, "MPEG 2.5 Layer III"},
        {header_bytes({0xFF, 0xE5, 0x18, 0xC4}), HeaderStatus::mpeg25, "MPEG 2.5 Layer II"},
        {header_bytes({0xFF, 0xE7, 0x18, 0xC4}), HeaderStatus::layer1, "MPEG 2.5 Layer I"},
        {header_bytes({0xFF, 0xEB, 0x18, 0xC4}), HeaderStatus::end_of_file, "sync 0xFFE with ID bit 1"},
        {header_bytes({0xFF, 0xFE, 0x90, 0x64}), HeaderStatus::layer1, "Layer I with CRC"},
        {header_bytes({0xFF, 0xFB, 0x00, 0x64}), HeaderStatus::free_format, "bit rate index 0"},
        {header_bytes({0xFF, 0xFF, 0x90, 0x64}), HeaderStatus::end_of_file, "sixteen ones"},
        {header_bytes({0xFF, 0xF9, 0x90, 0x64}), HeaderStatus::end_of_file, "layer 0"},
        {header_bytes({0xFF, 0xFB, 0xF0, 0x64}), HeaderStatus::end_of_file, "bit rate index 15"},
        {header_bytes({0xFF, 0xFB, 0x9C, 0x64}), HeaderStatus::end_of_file, "sampling index 3"},
        {header_bytes({0xFF, 0x7B, 0x90, 0x64}), HeaderStatus::end_of_file, "no sync"},
    };
    for (const Case& c : cases) EXPECT_EQ(classify_header(c.raw, nullptr), c.expect) << c.what;
}

TEST(MpegHeader, FieldsAndFrameLengths) {
    struct Case {
        uint32_t raw;
        int kbps, rate, spf, bytes, layer, id;
        bool mpeg25;
    } cases[] = {
        {header_bytes({0xFF, 0xFB, 0x90, 0x64}), 128, 44100, 1152, 417, 3, 1, false},
        {header_bytes({0xFF, 0xFB, 0x92, 0x64}), 128, 44100, 1152, 418, 3, 1, false},   // padded
        {header_bytes({0xFF, 0xFD, 0xA4, 0x00}), 192, 48000, 1152, 576, 2, 1, false},
        {header_bytes({0xFF, 0xF3, 0x80, 0xC4}), 64, 22050, 576, 208, 3, 0, false},
        {header_bytes({0xFF, 0xF5, 0xA8, 0x00}), 96, 16000, 1152, 864, 2, 0, false},
        {header_bytes({0xFF, 0xE3, 0x40, 0x00}), 32, 11025, 576, 208, 3, 0, true},
        {header_bytes({0xFF, 0xE3, 0x44, 0x00}), 32, 12000, 576, 192, 3, 0, true},
        {header_bytes({0xFF, 0xE3, 0x18, 0xC4}), 8, 8000, 576, 72, 3, 0, true},
        {header_bytes({0xFF, 0xE3, 0xE8, 0xC4}), 160, 8000, 576, 1440, 3, 0, true},   // the largest
    };
    for (const Case& c : cases) {
        MpegHeader h;
        ASSERT_EQ(classify_header(c.raw, &h), HeaderStatus::ok);
        EXPECT_EQ(header_bitrate_kbps(h), c.kbps);
        EXPECT_EQ(header_sample_rate(h), c.rate);
        EXPECT_EQ(header_samples_per_frame(h), c.spf);
        EXPECT_EQ(header_frame_bytes(h), c.bytes);
        EXPECT_EQ(h.layer, c.layer);
        EXPECT_EQ(h.id, c.id);
        EXPECT_EQ(h.mpeg25, c.mpeg25);
    }
}

TEST_F(Engine, Id3v2LengthIsTheSynchsafeSizePlusTen) {
    std::vector<unsigned char> song = read_file(fixture("mp3_44100_st_128.mp3"));
    // An ID3v2 header whose synchsafe size is 16389, that many zero bytes, then the song.
    std::vector<unsigned char> tagged(16399 + song.size(), 0);
    const unsigned char header[] = {'I', 'D', '3', 3, 0, 0, 0, 1, 0, 5};
    std::copy(std::begin(header), std::end(header), tagged.begin());
    std::copy(song.begin(), song.end(), tagged.begin() + 16399);
    write_file(dir.file("tagged.mp3"), tagged);
    ASSERT_TRUE(mpeg_open(dir.file("tagged.mp3").c_str(), 9216));
    EXPECT_EQ(mpeg_engine().info.id3v2_length, 16399);
    EXPECT_EQ(mpeg_engine().info.bitrate_kbps, 128);
    ASSERT_TRUE(mpeg_open(fixture("mp3_44100_st_128.mp3").c_str(), 9216));
    EXPECT_EQ(mpeg_engine().info.id3v2_length, 0);
    ASSERT_TRUE(mpeg_open(fixture("mp3_44k_js_128_id3v1v2.mp3").c_str(), 9216));
    EXPECT_EQ(mpeg_engine().info.id3v2_length, 337);
}

TEST_F(Engine, HeaderValuesOfTheFirstFrame) {
    struct Case {
        const char* file;
        int kbps, rate, stereo, version, mpeg25, layer, spf;
    } cases[] = {
        {"mp3_22k_mono_mpeg2_64.mp3", 64, 22050, 0, 2, 0, 3, 576},
        {"mp3_22050_st_64.mp3", 64, 22050, 1, 2, 0, 3, 576},
        {"mp2_48k_js_192_crc.mp2", 192, 48000, 1, 1, 0, 2, 1152},
        {"mp2_16000_st_96.mp2", 96, 16000, 1, 2, 0, 2, 1152},
        {"bounce.mp3", 128, 44100, 1, 1, 0, 3, 1152},
        {"mp3_8k_mono_mpeg25_16_crc.mp3", 16, 8000, 0, 2, 1, 3, 576},
        {"mp3_11025_st_32.mp3", 32, 11025, 1, 2, 1, 3, 576},
        {"empty.mp3", 8, 8000, 0, 2, 1, 3, 576},   // five frames of silence
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(mpeg_open(fixture(c.file).c_str(), 9216)) << c.file;
        const MpegInfo& i = mpeg_engine().info;
        EXPECT_EQ(i.bitrate_kbps, c.kbps) << c.file;
        EXPECT_EQ(i.sample_rate, c.rate) << c.file;
        EXPECT_EQ(i.stereo, c.stereo) << c.file;
        EXPECT_EQ(i.mpeg_version, c.version) << c.file;
        EXPECT_EQ(i.mpeg25, c.mpeg25) << c.file;
        EXPECT_EQ(i.layer, c.layer) << c.file;
        EXPECT_EQ(i.samples_per_frame, c.spf) << c.file;
        EXPECT_EQ(mpeg_engine().current_frame, 0);
        EXPECT_EQ(mpeg_engine().current_second, 0);
    }
}

TEST_F(Engine, RefusesFilesWithoutAUsableFirstHeaderSilently) {
    write_file(dir.file("notes.mp3"), std::vector<unsigned char>(
                                          {'J', 'u', 's', 't', ' ', 's', 'o', 'm', 'e', ' ', 't', 'e', 'x', 't', '\n'}));
    write_file(dir.file("zeros.mp3"), std::vector<unsigned char>(100000, 0));
    std::vector<unsigned char> past_end = {'I', 'D', '3', 3, 0, 0, 0, 0x7F, 0x7F, 0x7F};
    std::vector<unsigned char> song = read_file(fixture("mp3_44100_st_128.mp3"));
    past_end.insert(past_end.end(), song.begin(), song.end());   // the tag claims 2 MB
    write_file(dir.file("tag_past_end.mp3"), past_end);
    // A free-format frame and a Layer I frame (with CRC) each alone in a file.
    write_file(dir.file("free.mp3"), std::vector<unsigned char>({0xFF, 0xFB, 0x00, 0x64, 0, 0, 0, 0}));
    write_file(dir.file("layer1.mp3"), std::vector<unsigned char>({0xFF, 0xFE, 0x90, 0x64, 0, 0, 0, 0}));
    write_file(dir.file("mpeg25_layer2.mp2"), std::vector<unsigned char>({0xFF, 0xE5, 0x18, 0xC4, 0, 0, 0, 0}));
    const std::string files[] = {
        dir.file("notes.mp3"),        dir.file("zeros.mp3"),        dir.file("tag_past_end.mp3"),
        dir.file("free.mp3"),         dir.file("layer1.mp3"),       dir.file("missing.mp3"),
        fixture("bad_empty.mp3"),     fixture("bad_id3v2_only.mp3"), fixture("bad_random_noise.mp3"),
        dir.file("mpeg25_layer2.mp2"),
    };
    for (const std::string& f : files) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        bool opened = mpeg_open(f.c_str(), 9216);
        std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        EXPECT_FALSE(opened) << f;
        EXPECT_EQ(out, "") << f;
        EXPECT_EQ(mpeg_poll(), -1) << f;
        EXPECT_FALSE(mpeg_close()) << f;
    }
}

TEST_F(Engine, RefusesATwoGigabyteHoleInReasonableTime) {
    std::string path = dir.file("hole.mp3");
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t{2048} * 1024 * 1024), 0);
    ::close(fd);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(mpeg_open(path.c_str(), 9216));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 20.0);
}

TEST_F(Engine, DamagedSongsPlayWhatTheyHaveAndEnd) {
    std::vector<unsigned char> song = read_file(fixture("mp3_44100_st_128.mp3"));
    song.resize(song.size() / 2 + 200);   // cut inside a frame
    write_file(dir.file("cut.mp3"), song);
    const std::string files[] = {fixture("bad_sync_garbage.mp3"), fixture("bad_truncated.mp3"), dir.file("cut.mp3")};
    for (const std::string& f : files) {
        ASSERT_TRUE(mpeg_open(f.c_str(), 9216)) << f;
        EXPECT_TRUE(skim_to_end(10.0)) << f;
        EXPECT_EQ(mpeg_poll(), -1) << f;
        EXPECT_GT(mpeg_decoded_frames(), 20) << f;
    }
}

// The PCM handed to the stream is the reference decoding of each accepted file.
class DecodeReference : public Engine, public ::testing::WithParamInterface<const char*> {};

TEST_P(DecodeReference, MatchesMpg123WholeFrames) {
    const std::string path = fixture(GetParam());
    std::vector<int16_t> reference = reference_pcm(path, dir);
    ASSERT_FALSE(reference.empty());
    log.attach();
    ASSERT_TRUE(mpeg_open(path.c_str(), 9216));
    ASSERT_TRUE(skim_to_end(30.0));
    std::vector<int16_t> decoded = log.decoded(channels());
    EXPECT_GE(decoded.size(), reference.size());
    EXPECT_GE(snr_db(reference, decoded), 80.0);
    // Every decoded frame gives samples_per_frame sample frames under its own
    // stamp, in order; the first and the last frame of sound fewer when the
    // encoder's delay and padding are trimmed from them.
    const int spf = mpeg_engine().info.samples_per_frame;
    std::vector<std::pair<int32_t, size_t>> runs;   // stamp, sample frames
    for (int32_t stamp : log.stamps) {
        if (runs.empty() || runs.back().first != stamp) runs.push_back({stamp, 0});
        ++runs.back().second;
    }
    ASSERT_GE(runs.size(), 2u);
    runs.pop_back();   // the silence behind the end
    for (size_t k = 0; k < runs.size(); ++k) {
        if (k > 0) {
            EXPECT_GT(runs[k].first, runs[k - 1].first);
        }
        if (k == 0 || k + 1 == runs.size()) {
            EXPECT_LE(runs[k].second, static_cast<size_t>(spf)) << runs[k].first;
        } else {
            EXPECT_EQ(runs[k].second, static_cast<size_t>(spf)) << runs[k].first;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, DecodeReference,
    ::testing::Values("mp2_48k_js_192_crc.mp2", "mp2_48k_st_192.mp2", "mp3_22k_mono_mpeg2_64.mp3",
                      "mp3_44k_js_128_id3v1v2.mp3", "mp3_44k_st_128_id3v24.mp3", "mp3_44k_vbr_V4_xing.mp3",
                      "mp2_16000_st_96.mp2", "mp2_22050_st_96.mp2", "mp2_24000_st_96.mp2", "mp2_32000_st_192.mp2",
                      "mp2_44100_st_192.mp2", "mp2_48000_st_192.mp2", "mp3_16000_st_64.mp3", "mp3_22050_st_64.mp3",
                      "mp3_32000_st_128.mp3", "mp3_44100_st_128.mp3", "mp3_48000_st_128.mp3", "beep.mp3",
                      "bell.mp3", "bounce.mp3", "noop-0.1s.mp3", "bad_sync_garbage.mp3", "bad_truncated.mp3",
                      "mp3_8k_mono_mpeg25_16_crc.mp3", "mp3_11025_st_32.mp3"),
    [](const ::testing::TestParamInfo<const char*>& info) {
        std::string name = info.param;
        for (char& c : name)
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

// FLAC and WAV songs through libsndfile: the sound as written, in blocks of
// 1152 sample frames that count as frames, and a seek to a block.
TEST_F(Engine, SndfileSongsDecodeExactlyInBlocksThatCountAsFrames) {
    const std::string wav = dir.file("tone.wav");
    write_sine_wav(wav, 44100, 2, 1.3, 1000);   // 57330 sample frames: 49 blocks and a part
    const std::vector<int16_t> reference = wav_samples(wav);
    struct Case {
        const char* name;
        const char* command;   // makes the song from tone.wav, in the folder
        const char* format;
    } cases[] = {
        {"tone.flac", "flac --silent -f tone.wav -o tone.flac", "FLAC 16-bit 2 channels"},
        {"deep.wav", "sox tone.wav -b 24 deep.wav", "WAV 24-bit 2 channels"},
        {"float.wav", "sox tone.wav -e floating-point -b 32 float.wav", "WAV 32-bit float 2 channels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(std::system(("cd '" + dir.path + "' && " + c.command).c_str()), 0);
        log.clear();
        log.attach();
        ASSERT_TRUE(mpeg_open(dir.file(c.name).c_str(), 9216));
        const MpegInfo& info = mpeg_engine().info;
        EXPECT_STREQ(info.format, c.format);
        EXPECT_EQ(info.sample_rate, 44100);
        EXPECT_EQ(info.samples_per_frame, 1152);
        EXPECT_EQ(info.stereo, 1);
        EXPECT_EQ(mpeg_counted_frames(), 50);
        ASSERT_TRUE(skim_to_end(10.0));
        EXPECT_EQ(mpeg_decoded_frames(), 50);
        EXPECT_EQ(log.decoded(2), reference);
        // Block n has stamp n; the last one holds what is left.
        for (size_t f = 0; f < reference.size() / 2; ++f)
            ASSERT_EQ(log.stamps[f], static_cast<int32_t>(f / 1152 + 1)) << f;
        // A seek to block 30: the next frame is 31, the file's sound from sample frame 30 * 1152.
        log.clear();
        ASSERT_EQ(mpeg_seek(30), 0);
        EXPECT_EQ(mpeg_engine().current_frame, 30);
        ASSERT_TRUE(log.drop_chunks_before(31));
        const std::vector<int16_t> from_30 = log.decoded(2);
        ASSERT_GE(from_30.size(), size_t{1152 * 2});
        EXPECT_TRUE(std::equal(from_30.begin(), from_30.begin() + 1152 * 2, reference.begin() + 30 * 1152 * 2));
        mpeg_close();
        log.detach();
    }
}

// A song queued to follow: its first sample frame comes right after the last
// of the song before, the song before ends once that is heard, and the next
// song plays on for the one that opens it by its path.
TEST_F(Engine, AQueuedSongFollowsTheLastFrameWithoutAGap) {
    write_sine_wav(dir.file("a.wav"), 44100, 2, 0.5, 1000);
    write_sine_wav(dir.file("b.wav"), 44100, 2, 0.5, 1500);
    write_sine_wav(dir.file("c.wav"), 22050, 2, 0.5, 1500);
    std::vector<int16_t> both = wav_samples(dir.file("a.wav"));
    const std::vector<int16_t> b = wav_samples(dir.file("b.wav"));
    both.insert(both.end(), b.begin(), b.end());
    ASSERT_EQ(std::system(("cd '" + dir.path + "' && flac --silent -f a.wav b.wav c.wav").c_str()), 0);
    const std::string a_flac = dir.file("a.flac"), b_flac = dir.file("b.flac");
    log.attach();
    ASSERT_TRUE(mpeg_open(a_flac.c_str(), 9216));
    // Another rate cannot follow on the same deck.
    EXPECT_FALSE(mpeg_queue_next(dir.file("c.flac").c_str()));
    EXPECT_FALSE(mpeg_queue_next(dir.file("missing.flac").c_str()));
    ASSERT_TRUE(mpeg_queue_next(b_flac.c_str()));
    ASSERT_GT(play_to_end(5.0), 0);
    // The first song's frames are its own to the end: 20 blocks (22050 sample
    // frames), and then the frame after them, as at the end of any song.
    EXPECT_EQ(mpeg_engine().current_frame, 21);
    EXPECT_TRUE(mpeg_close_to_next());
    ASSERT_TRUE(mpeg_open(b_flac.c_str(), 9216));
    EXPECT_LT(mpeg_engine().current_frame, 10);
    EXPECT_EQ(mpeg_counted_frames(), 20);
    ASSERT_GT(play_to_end(5.0), 0);
    // All that was handed over but the silence behind the end (the stamps of
    // the second song count on from the first's until it is opened, so a
    // stamp of that silence's may come earlier too).
    size_t sound = log.stamps.size();
    while (sound > 0 && log.stamps[sound - 1] == log.stamps.back()) --sound;
    std::vector<int16_t> heard(log.samples.begin(), log.samples.begin() + static_cast<ptrdiff_t>(sound * 2));
    for (int16_t& v : heard) v = static_cast<int16_t>(static_cast<uint16_t>(v) ^ 0x8000);
    ASSERT_EQ(heard.size(), both.size());
    for (size_t i = 0; i < both.size(); ++i) ASSERT_EQ(heard[i], both[i]) << i << " stamp " << log.stamps[i / 2];
}

// With nothing heard for a while the sound thread sleeps; a song opened then
// is fed and heard (its voice is started by the first feeding).
TEST_F(Engine, ASongOpenedWhileTheSoundThreadSleepsIsHeard) {
    std::string mp3 = make_sine_mp3(dir, "tone.mp3", "-b 128", 44100, 2, 1.0, 1000);
    ASSERT_FALSE(mp3.empty());
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (sound_next_wake().in_us >= 0 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_LT(sound_next_wake().in_us, 0) << "the sound thread never went to sleep";
    const size_t before = read_captured(sound.raw_path).size() / 2;
    ASSERT_TRUE(mpeg_open(mp3.c_str(), 9216));
    ASSERT_GT(play_to_end(5.0), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    std::vector<double> left = channel_of(read_captured(sound.raw_path), 0);
    left.erase(left.begin(), left.begin() + static_cast<long>(std::min(before, left.size())));
    EXPECT_LT(first_above(left, 500), left.size());
}

TEST_F(Engine, TheWholeSongIsHeardBeforeTheEnd) {
    std::string mp3 = make_sine_mp3(dir, "tone.mp3", "-b 128", 44100, 2, 1.0, 1000);
    ASSERT_FALSE(mp3.empty());
    const size_t before = read_captured(sound.raw_path).size() / 2;
    ASSERT_TRUE(mpeg_open(mp3.c_str(), 9216));
    double took = play_to_end(5.0);
    ASSERT_GT(took, 0);
    const int32_t frames = mpeg_decoded_frames();
    // Once the end is reported it stays reported.
    EXPECT_EQ(mpeg_poll(), -1);
    EXPECT_EQ(mpeg_poll(), -1);
    EXPECT_EQ(mpeg_engine().current_frame, frames + 1);
    // The end comes after all decoded frames have been played, not a half earlier.
    const double played = frames * 1152.0 / 44100;
    EXPECT_GT(took, played - 0.15);
    EXPECT_LT(took, played + 0.6);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    std::vector<double> left = channel_of(read_captured(sound.raw_path), 0);
    left.erase(left.begin(), left.begin() + static_cast<long>(std::min(before, left.size())));
    size_t first = first_above(left, 500);
    size_t last = first;
    for (size_t i = first; i < left.size(); ++i)
        if (std::abs(left[i]) > 500) last = i;
    ASSERT_LT(first, left.size());
    EXPECT_GT(static_cast<double>(last - first) / 44100, 0.95);   // the tone lasts 1 s
    EXPECT_NEAR(dominant_frequency(left, first + 4410, first + 30870, 44100, 500, 2000), 1000, 5);
}

TEST_F(Engine, SurroundWritesTheRightChannelPhaseInverted) {
    std::string stereo = make_sine_mp3(dir, "stereo.mp3", "-b 192 -m s", 44100, 2, 0.5, 440);
    std::string mono = make_sine_mp3(dir, "mono.mp3", "-b 64 -m m", 44100, 1, 0.5, 440);
    ASSERT_FALSE(stereo.empty());
    ASSERT_FALSE(mono.empty());
    struct Run {
        std::vector<int16_t> off, on;
    } s, m;
    for (auto [path, run] : {std::pair{stereo, &s}, std::pair{mono, &m}}) {
        for (bool surround : {false, true}) {
            mpeg_engine().mpeg_surround = surround;
            log.clear();
            log.attach();
            ASSERT_TRUE(mpeg_open(path.c_str(), 9216));
            ASSERT_TRUE(skim_to_end(10.0));
            (surround ? run->on : run->off) = log.decoded(channels());
        }
    }
    ASSERT_EQ(s.on.size(), s.off.size());
    ASSERT_GT(s.off.size(), 20000u);
    size_t loud = 0;
    for (size_t i = 0; i < s.off.size(); i += 2) {
        ASSERT_EQ(s.off[i], s.off[i + 1]);              // both channels carry the same signal
        ASSERT_EQ(s.on[i], s.off[i]);                   // left unchanged
        ASSERT_EQ(s.on[i + 1], -s.on[i] - 1) << i;      // right = -left - 1
        if (std::abs(s.off[i]) > 1000) ++loud;
    }
    EXPECT_GT(loud, 5000u);
    EXPECT_EQ(m.on, m.off);   // mono output is never changed
}

TEST_F(Engine, SeeksSkipForwardByHeadersAndRereadBackwards) {
    const std::string path = fixture("mp3_44k_st_128_id3v24.mp3");   // 384 frames, no info frame
    std::vector<int16_t> reference = reference_pcm(path, dir);
    ASSERT_TRUE(mpeg_open(path.c_str(), 9216));
    log.attach();
    ASSERT_EQ(mpeg_poll(), 0);
    EXPECT_GT(mpeg_decoded_frames(), 30);
    // Ahead: skips, and decodes its first chunk at once, from frame 201. The
    // sound thread hands chunks over too: one from before the seek may come
    // first, and the next one may follow before the checks run (a slow build).
    log.clear();
    ASSERT_EQ(mpeg_seek(200), 0);
    EXPECT_EQ(mpeg_engine().current_frame, 200);
    EXPECT_EQ(mpeg_engine().current_second, 200 * 1152 / 44100);
    ASSERT_TRUE(log.drop_chunks_before(201));
    const std::vector<int32_t> after_seek = log.stamps_now();
    ASSERT_GE(after_seek.size(), 9216u);
    EXPECT_EQ(after_seek.size() % 9216, 0u);
    EXPECT_EQ(after_seek[9215], 208);
    EXPECT_GE(mpeg_decoded_frames(), 200 + static_cast<int>(after_seek.size() / 1152));
    // Back to the start: the file is read again and sounds as from the first play.
    log.clear();
    ASSERT_EQ(mpeg_seek(0), 0);
    EXPECT_EQ(mpeg_engine().current_frame, 0);
    ASSERT_TRUE(skim_to_end(10.0));
    ASSERT_TRUE(log.drop_chunks_before(1));
    std::vector<int16_t> decoded = log.decoded(2);
    EXPECT_GE(snr_db(reference, decoded), 80.0);
    // The end reached, a seek brings the song back to decoding; the frames
    // before the one asked for are decoded unheard, and sound as in the song.
    EXPECT_EQ(mpeg_poll(), -1);
    log.clear();
    ASSERT_EQ(mpeg_seek(100), 0);
    EXPECT_EQ(mpeg_engine().current_frame, 100);
    ASSERT_FALSE(log.stamps.empty());
    EXPECT_EQ(log.stamps.front(), 101);
    std::vector<int16_t> from_100 = log.decoded(2);   // all but the chunk's last frame
    ASSERT_EQ(from_100.size(), size_t{(9216 - 1152) * 2});
    std::vector<int16_t> reference_from_100(reference.begin() + 100 * 1152 * 2,
                                            reference.begin() + 100 * 1152 * 2 + static_cast<ptrdiff_t>(from_100.size()));
    EXPECT_GE(snr_db(reference_from_100, from_100), 80.0);
    EXPECT_EQ(mpeg_poll(), 0);
    // Relative seeks never go before frame 0.
    ASSERT_EQ(mpeg_seek_relative(-100000), 0);
    EXPECT_EQ(mpeg_engine().current_frame, 0);
}

TEST_F(Engine, OpeningAtAFrameHandsTheDeckNothingButThatPlace) {
    const std::string path = fixture("mp3_44k_st_128_id3v24.mp3");   // 384 frames
    ASSERT_TRUE(mpeg_open(path.c_str(), 9216));
    log.attach();
    ASSERT_EQ(mpeg_seek(300), 0);
    ASSERT_EQ(mpeg_poll(), 0);
    // What the deck is handed from now on: the old place (the sound thread
    // may take one more chunk of it first), then frame 201 on, never the
    // song's start.
    log.clear();
    ASSERT_TRUE(mpeg_open_at(path.c_str(), 9216, 200));
    EXPECT_EQ(mpeg_engine().current_frame, 200);
    const std::vector<int32_t> handed = log.stamps_now();
    ASSERT_FALSE(handed.empty());
    for (size_t i = 0; i < handed.size(); i += 9216) EXPECT_GT(handed[i], 200) << "chunk " << i / 9216;
    ASSERT_TRUE(log.drop_chunks_before(201));
    EXPECT_EQ(log.stamps_now()[9215], 208);
    // Frames below 0 are the song's start.
    ASSERT_TRUE(mpeg_open_at(path.c_str(), 9216, -5));
    EXPECT_EQ(mpeg_engine().current_frame, 0);
}

TEST_F(Engine, ASeekPastTheLastFrameEndsTheSong) {
    ASSERT_TRUE(mpeg_open(fixture("mp3_44100_st_128.mp3").c_str(), 9216));
    ASSERT_EQ(mpeg_poll(), 0);
    ASSERT_EQ(mpeg_seek(100000), 0);
    EXPECT_LT(mpeg_decoded_frames(), 100);
    EXPECT_EQ(mpeg_poll(), -1);
    EXPECT_EQ(mpeg_poll(), -1);
    EXPECT_TRUE(mpeg_close());
    EXPECT_EQ(mpeg_seek(0), -1);   // nothing open
}

TEST_F(Engine, NudgeMovesThePlayPositionOnlyInsideTheSample) {
    ASSERT_TRUE(mpeg_open(fixture("bounce.mp3").c_str(), 9216));
    ASSERT_EQ(mpeg_poll(), 0);
    ASSERT_GE(mpeg_voice(), 0);
    EXPECT_EQ(mpeg_stream_frames(), 2 * 9216);
    // Positions and nudges count song sample frames of the deck.
    mpeg_voice_set_frequency(0);   // the position stands still
    mpeg_voice_set_position(50);
    mpeg_voice_nudge(-100);
    EXPECT_EQ(mpeg_voice_position(), 50);
    mpeg_voice_nudge(100);
    EXPECT_EQ(mpeg_voice_position(), 150);
    mpeg_voice_nudge(-50);
    EXPECT_EQ(mpeg_voice_position(), 100);
    mpeg_voice_nudge(2 * 9216 - 100);   // would reach the deck's end
    EXPECT_EQ(mpeg_voice_position(), 100);
    mpeg_voice_nudge(2 * 9216 - 101);
    EXPECT_EQ(mpeg_voice_position(), 2 * 9216 - 1);
    // Below 100 song frames from the start, -100 does nothing.
    mpeg_voice_set_position(99);
    mpeg_voice_nudge(-100);
    EXPECT_EQ(mpeg_voice_position(), 99);
}
