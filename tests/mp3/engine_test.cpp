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
#include "platform/allegro_system.h"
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

class Engine : public ::testing::Test {
protected:
    void TearDown() override {
        mpeg_close();
        log.detach();
        mpeg_engine().mpeg_surround = false;
        mpeg_voice_mute(false);
        mpeg_hold_feed(false);
    }
    int channels() const { return mpeg_engine().info.stereo ? 2 : 1; }

    TempDir dir;
    ChunkLog log;
};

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

namespace {

// The samples of a 16-bit WAV file as written by write_sine_wav (a 44-byte header).
std::vector<int16_t> wav_samples(const std::string& path) {
    std::vector<unsigned char> v = read_file(path);
    std::vector<int16_t> out;
    for (size_t i = 44; i + 1 < v.size(); i += 2) out.push_back(static_cast<int16_t>(v[i] | (v[i + 1] << 8)));
    return out;
}

}  // namespace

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

// Waits until the output rendered from the deck's present position is heard.
void settle() {
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        mpeg_poll();
    }
}

TEST_F(Engine, TheHeardFrameFollowsThePlayPosition) {
    ASSERT_TRUE(mpeg_open(fixture("bounce.mp3").c_str(), 9216));
    log.attach();
    ASSERT_EQ(mpeg_poll(), 0);
    mpeg_voice_set_frequency(0);
    // The first chunk (frames 1..8, 9216 = 8 x 1152) went to the deck's second
    // half, the next to its first. The heard frame is the stamp of the deck
    // frame the output under the voice was read at; the level word is the
    // loudest left sample of the block of output frames being heard.
    const int second = 9216;
    mpeg_voice_set_position(second + 3 * 1152 + 10);
    settle();
    // Standing still, every output frame is that deck frame: the level is its left sample.
    const uint16_t* level = mpeg_engine().level_word.load();
    ASSERT_NE(level, nullptr);
    const size_t heard = 3 * 1152 + 10;   // of the first chunk
    EXPECT_NEAR(*level, log.samples[heard * 2], 300);
    struct Case {
        int deck_frame;
        int32_t heard;
    } cases[] = {{second + 3 * 1152 + 10, 4}, {second + 3 * 1152 - 1, 3}, {second + 3 * 1152, 4},
                 {second + 9215, 8}, {1152 + 1, 10}};
    for (const Case& c : cases) {
        mpeg_voice_set_position(c.deck_frame);
        settle();
        EXPECT_EQ(mpeg_engine().current_frame, c.heard) << c.deck_frame;
        EXPECT_EQ(mpeg_engine().current_second, c.heard * 1152 / 44100);
    }
    // A stopped deck has no position: the heard frame stays the one heard last
    // (not the one after the last frame written, a ring's length ahead), and
    // it stays while the deck takes no sound.
    mpeg_voice_set_frequency(44100);
    mpeg_voice_stop();
    settle();
    const int32_t stopped_at = mpeg_engine().current_frame;
    const size_t handed = log.stamps.size();
    EXPECT_GE(stopped_at, 10);
    EXPECT_LE(stopped_at, 12);
    EXPECT_EQ(mpeg_engine().level_word.load(), nullptr);
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        mpeg_poll();
    }
    EXPECT_EQ(mpeg_engine().current_frame, stopped_at);
    EXPECT_EQ(log.stamps.size(), handed);
    EXPECT_EQ(mpeg_voice_position(), -1);
    mpeg_voice_start();
    settle();
    EXPECT_GE(mpeg_voice_position(), 0);
    EXPECT_GE(mpeg_engine().current_frame, stopped_at);   // on from where it stood
    // A fresh stream has no position until a chunk is handed to it.
    ASSERT_EQ(mpeg_seek(50), 0);
    EXPECT_EQ(mpeg_engine().level_word.load(), nullptr);
    EXPECT_EQ(mpeg_engine().current_frame, 50);
}

TEST_F(Engine, BackwardsPlayRunsTheHeardFrameDown) {
    ASSERT_TRUE(mpeg_open(fixture("bounce.mp3").c_str(), 9216));
    ASSERT_EQ(mpeg_poll(), 0);
    auto play_for = [](int ms) {
        std::vector<int32_t> heard;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            mpeg_poll();
            heard.push_back(mpeg_engine().current_frame);
        }
        return heard;
    };
    play_for(500);
    // Turned backwards the deck runs down from where it stands; put at the
    // top of its half, within that half (0.2 s) the heard frame only goes
    // down, by the frames of the time played (26 ms each), once the output
    // rendered before the turn has been heard.
    mpeg_voice_set_playmode(3);
    const int at = mpeg_voice_position();
    ASSERT_GE(at, 0);
    mpeg_voice_set_position(at / 9216 * 9216 + 9215);
    play_for(70);
    std::vector<int32_t> back = play_for(110);
    ASSERT_GE(back.size(), 5u);
    for (size_t i = 1; i < back.size(); ++i) EXPECT_LE(back[i], back[i - 1]) << i;
    EXPECT_GE(back.front() - back.back(), 2) << testing::PrintToString(back);
    EXPECT_LE(back.front() - back.back(), 6);
    // Forwards again from where it stands.
    mpeg_voice_set_playmode(1);
    const int p = mpeg_voice_position();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GT(mpeg_voice_position(), p);
}

// Halves of 6144 frames (5 1/3 MPEG frames) cut frames in two: the stamps
// change inside a half, and a frame's samples lie in two chunks.
TEST_F(Engine, EveryOutputFrameCarriesTheStampOfItsSound) {
    constexpr int len = 6144;
    ASSERT_EQ(get_mixer_frequency(), 44100);
    ASSERT_TRUE(mpeg_open(fixture("bounce.mp3").c_str(), len));   // no info frame: frame 1 starts the song
    ASSERT_EQ(mpeg_stream_length(), len);
    log.attach();
    ASSERT_EQ(mpeg_poll(), 0);
    settle();   // past the song's silent start, so that each chunk is found by its sound
    settle();
    mpeg_voice_set_frequency(0);
    settle();
    // A standing deck plays one deck frame, so the heard frame is the
    // number of the MPEG frame that frame was decoded from: the chunk in the
    // half is found in the decode, and each song sample frame s is of frame
    // s / 1152 + 1. The offsets lie on both sides of every place a frame can
    // end inside a half (the chunks start 0, 384 or 768 frames into a frame).
    for (int half : {0, 1}) {
        for (int offset : {0, 383, 384, 767, 768, 1151, 1152, len - 1}) {
            const int at = half * len + offset;
            mpeg_voice_set_position(at);
            settle();
            std::lock_guard<std::mutex> hold(log.lock);
            const uint16_t* deck = mpeg_deck_samples() + static_cast<size_t>(half) * len * 2;
            ASSERT_NE(std::count(deck, deck + len * 2, uint16_t{0x8000}), len * 2) << "a silent half: " << at;
            size_t chunk = 0;
            while ((chunk + 1) * len * 2 <= log.samples.size() &&
                   !std::equal(deck, deck + len * 2, log.samples.begin() + static_cast<ptrdiff_t>(chunk * len * 2)))
                ++chunk;
            ASSERT_LE((chunk + 1) * len * 2, log.samples.size()) << "the deck's half is not in the decode";
            EXPECT_EQ(mpeg_engine().current_frame, static_cast<int32_t>((chunk * len + offset) / 1152 + 1)) << at;
        }
    }
    // At the song's rate the output is the deck's frames unchanged, forwards
    // and backwards, across the halves: each output frame's sound is found
    // among the frames decoded under its stamp.
    std::vector<std::vector<uint16_t>> outputs;
    std::vector<std::vector<int32_t>> stamps;
    int crossings_back = 0;   // buffers where playing backwards went on into the other half
    for (int mode : {1, 3}) {
        mpeg_voice_set_playmode(mode);
        mpeg_voice_set_frequency(44100);
        // From a standstill the level ramps up (a few ms) before the output is the decode's.
        if (mode == 1) settle();
        // Forwards, a half whose last frame ends an MPEG frame comes every
        // six chunks (0.84 s); backwards, a half's end is reached every chunk.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(mode == 1 ? 1000 : 500);
        while (std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            mpeg_poll();
            outputs.emplace_back();
            stamps.emplace_back();
            mpeg_output_frames(outputs.back(), stamps.back());
            const std::vector<int32_t>& s = stamps.back();
            for (size_t q = 1; q < s.size() && mode == 3; ++q)
                if (s[q - 1] != -1 && s[q] > s[q - 1]) ++crossings_back;
        }
    }
    mpeg_voice_set_frequency(0);
    std::lock_guard<std::mutex> hold(log.lock);
    std::unordered_set<uint64_t> decoded;   // stamp, left, right
    for (size_t f = 0; f < log.stamps.size(); ++f)
        decoded.insert(uint64_t{static_cast<uint32_t>(log.stamps[f])} << 32 | uint64_t{log.samples[2 * f]} << 16 |
                       log.samples[2 * f + 1]);
    size_t checked = 0, wrong = 0;
    for (size_t i = 0; i < outputs.size(); ++i) {
        for (size_t q = 0; q < stamps[i].size(); ++q) {
            const uint16_t left = outputs[i][2 * q], right = outputs[i][2 * q + 1];
            if (stamps[i][q] == -1 || (left == 0x8000 && right == 0x8000)) continue;
            ++checked;
            if (!decoded.count(uint64_t{static_cast<uint32_t>(stamps[i][q])} << 32 | uint64_t{left} << 16 | right))
                ++wrong;
        }
    }
    EXPECT_GT(checked, 50000u);
    EXPECT_EQ(wrong, 0u);
    EXPECT_GE(crossings_back, 2);
}

TEST_F(Engine, AtTheSongsRateTheStreamIsTheDecodeBitExact) {
    ASSERT_EQ(get_mixer_frequency(), 44100);
    ASSERT_TRUE(mpeg_open(fixture("bounce.mp3").c_str(), 9216));
    log.attach();
    ASSERT_EQ(mpeg_poll(), 0);
    settle();
    // The deck holds the chunks as decoded, and Allegro's stream, at the
    // mixing rate, the deck's frames unchanged: the half of the stream the
    // voice plays (the other is being rendered) is found whole in the decode.
    const SAMPLE* sample = voice_check(mpeg_voice());
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(sample->freq, 44100);
    EXPECT_EQ(voice_get_frequency(mpeg_voice()), 44100);
    // The frame heard is the stamp of the decoded frame under the voice:
    // read with the half while the voice stands still between two mixes.
    const auto* stream = static_cast<const uint16_t*>(sample->data);
    const int half = static_cast<int>(sample->len) / 2;
    int q = -1;
    int32_t frame = -1;
    std::vector<uint16_t> heard;
    for (int attempt = 0; attempt < 20; ++attempt) {
        q = voice_get_position(mpeg_voice());
        const int playing = q < half ? 0 : half;
        heard.assign(stream + 2 * playing, stream + 2 * (playing + half));
        mpeg_poll();
        frame = mpeg_engine().current_frame;
        if (voice_get_position(mpeg_voice()) == q) break;
        q = -1;
    }
    ASSERT_GE(q, 0) << "the voice never stood still long enough";
    std::lock_guard<std::mutex> hold(log.lock);   // the sound thread may hand over a chunk meanwhile
    ASSERT_GE(log.samples.size(), heard.size());
    size_t found = log.samples.size();
    for (size_t at = 0; at + heard.size() <= log.samples.size() && found == log.samples.size(); at += 2)
        if (std::equal(heard.begin(), heard.end(), log.samples.begin() + static_cast<ptrdiff_t>(at))) found = at;
    ASSERT_LT(found, log.samples.size()) << "the stream's half is not the decode";
    EXPECT_NE(std::count(heard.begin(), heard.end(), uint16_t{0x8000}), static_cast<ptrdiff_t>(heard.size()));
    EXPECT_EQ(frame, log.stamps[found / 2 + static_cast<size_t>(q % half)]);
}

TEST_F(Engine, EverySpeedUpToEightTimesTheMixingRateIsPlayed) {
    // The deck's rate is the song's frequency over the mixing rate; Allegro's
    // voice stays at the mixing rate, so its limit (65535 Hz of an eightfold
    // stream) no longer holds. Frequencies are held between 0 and 8 x 44100.
    ASSERT_TRUE(mpeg_open(fixture("bounce.mp3").c_str(), 9216));
    ASSERT_EQ(mpeg_poll(), 0);
    struct Case {
        int hz, heard;
    } cases[] = {{44100, 44100}, {0, 0},           {-500, 0},           {65000, 65000},
                 {74088, 74088}, {100000, 100000}, {INT_MAX, 8 * 44100}};
    for (const Case& c : cases) {
        mpeg_voice_set_frequency(c.hz);
        EXPECT_NEAR(mpeg_voice_frequency(), c.heard, 1) << c.hz;
        EXPECT_EQ(voice_get_frequency(mpeg_voice()), 44100) << c.hz;
    }
    // A sweep up to beyond the limit ends at the limit.
    mpeg_voice_set_frequency(44100);
    mpeg_voice_sweep_frequency(500, 374000);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int midway = mpeg_voice_frequency();
    EXPECT_GT(midway, 44100);
    EXPECT_LT(midway, 8 * 44100);
    // The sweep moves with the frames rendered: a build with sanitizers renders
    // the widest filter slower than real time, so it is given longer.
    for (int i = 0; i < 150 && mpeg_voice_frequency() != 8 * 44100; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(mpeg_voice_frequency(), 8 * 44100);
    // Tab's backspin top, 1.68 times the song: the deck runs at that pace.
    mpeg_voice_set_frequency(74088);
    const int length = 2 * 9216;
    const auto t0 = std::chrono::steady_clock::now();
    const int p = mpeg_voice_position();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int moved = (mpeg_voice_position() - p + length) % length;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GT(moved / seconds, 74088 * 0.75);
    EXPECT_LT(moved / seconds, 74088 * 1.35);
}

TEST_F(Engine, TheStretchMovesByWhatItOwes) {
    // A 1 kHz tone on a standing deck: each step owes 40 frames; the splice
    // goes where the tone goes on alike (a whole period of 44.1 frames from
    // the place owed at most), so the position follows what is owed to within
    // the search, and never moves the other way.
    std::string mp3 = make_sine_mp3(dir, "tone.mp3", "-b 128", 44100, 2, 3.0, 1000);
    ASSERT_FALSE(mp3.empty());
    ASSERT_TRUE(mpeg_open(mp3.c_str(), 9216));
    ASSERT_EQ(mpeg_poll(), 0);
    settle();
    mpeg_voice_set_frequency(0);
    settle();
    const int start = mpeg_voice_position() / 9216 * 9216 + 2000;
    mpeg_voice_set_position(start);
    int last = start;
    for (int step = 1; step <= 25; ++step) {
        mpeg_voice_stretch(40);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));   // the crossfade is 4 ms
        const int now = mpeg_voice_position();
        EXPECT_GE(now, last) << step;
        EXPECT_LE(std::abs(now - start - 40 * step), 129) << step;
        last = now;
    }
    EXPECT_GE(last - start, 1000 - 129);
}

TEST_F(Engine, FastStreamHalves) {
    ASSERT_TRUE(mpeg_open(fixture("mp3_44100_st_128.mp3").c_str(), 1152));
    EXPECT_EQ(mpeg_stream_frames(), 2 * 1152);
    log.attach();
    ASSERT_TRUE(skim_to_end(10.0));
    std::vector<int16_t> reference = reference_pcm(fixture("mp3_44100_st_128.mp3"), dir);
    EXPECT_GE(snr_db(reference, log.decoded(2)), 80.0);
}

namespace {
// What the fault hook was given, and whether the engine could be used from
// another thread meanwhile (it could not if the hook ran under its lock).
struct FaultSeen {
    std::string message;
    int calls = 0;
    std::thread::id thread;
    bool lock_free = false;
};
FaultSeen fault_seen;

void note_fault(const char* message) {
    fault_seen.message = message;
    ++fault_seen.calls;
    fault_seen.thread = std::this_thread::get_id();
    static std::atomic<bool> got_through;
    got_through = false;
    std::thread other([] {
        mpeg_voice_position();
        got_through = true;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!got_through && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    fault_seen.lock_free = got_through;
    other.detach();
}
}  // namespace

TEST_F(Engine, AFaultClosesTheSongAndGoesToTheHookWithTheLockReleased) {
    // A seek back opens the file again by its path; here it has gone.
    write_file(dir.file("gone.mp3"), read_file(fixture("bounce.mp3")));
    fault_seen = FaultSeen{};
    mpeg_set_fault_hook(note_fault);
    ASSERT_TRUE(mpeg_open(dir.file("gone.mp3").c_str(), 9216));
    ASSERT_EQ(mpeg_poll(), 0);
    ASSERT_EQ(std::remove(dir.file("gone.mp3").c_str()), 0);
    EXPECT_EQ(mpeg_seek(0), -1);
    EXPECT_EQ(mpeg_poll(), -1);
    mpeg_set_fault_hook(nullptr);
    EXPECT_EQ(fault_seen.calls, 1);
    EXPECT_EQ(fault_seen.message, "could not reopen file");
    EXPECT_EQ(fault_seen.thread, std::this_thread::get_id());
    EXPECT_TRUE(fault_seen.lock_free);
    EXPECT_EQ(mpeg_voice(), -1);      // the stream is gone with the song
    EXPECT_FALSE(mpeg_close());       // and the song was closed
}

namespace {
void timer_poll() { mpeg_timer_callback(); }
}  // namespace

TEST_F(Engine, TheTimerCallbackKeepsTheSongGoingWhileTheLoopIsHeld) {
    ASSERT_TRUE(mpeg_open(fixture("bounce.mp3").c_str(), 9216));   // 5.3 s
    log.attach();
    ASSERT_EQ(mpeg_poll(), 0);
    // The ring and the stream hold about 1.3 s; without the timer the stream
    // would loop over its last half after that.
    ASSERT_EQ(install_int(timer_poll, 9216 / 80), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    remove_int(timer_poll);
    const int32_t heard = mpeg_engine().current_frame;
    EXPECT_GT(heard, 3 * 44100 / 1152 - 12);   // 3 s of frames, less the output's latency
    EXPECT_LT(heard, 3 * 44100 / 1152 + 6);
    EXPECT_GT(log.stamps.back(), heard);
}

TEST_F(Engine, ClosingTakesTheFeedingTimerAwayFirst) {
    // The way out of a list by a signal closes the engine while the timer
    // feeds it, at any moment of the timer's call; afterwards nothing polls,
    // so a song opened next is not fed behind the player's back.
    for (int round = 0; round < 40; ++round) {
        ASSERT_TRUE(mpeg_open(fixture("bounce.mp3").c_str(), 1152)) << round;
        mpeg_feed_by_timer(1);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (mpeg_decoded_frames() == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        ASSERT_GT(mpeg_decoded_frames(), 0) << round;
        std::this_thread::sleep_for(std::chrono::microseconds(250 * (round % 8)));
        EXPECT_TRUE(mpeg_close()) << round;
        ASSERT_TRUE(mpeg_open(fixture("bounce.mp3").c_str(), 1152)) << round;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(mpeg_decoded_frames(), 0) << round;
        mpeg_close();
    }
}

TEST_F(Engine, StreamLengthsThatBreakTheRingAreMadeToFit) {
    // -fast four and five times gives 2 and 0; 1000 does not divide the ring.
    // A half never holds less than 1024 frames (the resampler's filter must
    // fit in a half with room to move), nor less than two of the driver's
    // 441-frame fragments, or the mixer could run through a whole half
    // between two hand-overs; 1000 is first taken down to the divisor 768.
    struct Case {
        uint32_t asked;
        int sample_frames;   // song sample frames
    } cases[] = {{2, 2 * 1024}, {0, 2 * 1024}, {1000, 2 * 1024}, {1152, 2 * 1152}, {100000, 2 * 36864}};
    for (const Case& c : cases) {
        ASSERT_TRUE(mpeg_open(fixture("noop-0.1s.mp3").c_str(), c.asked)) << c.asked;
        EXPECT_EQ(mpeg_stream_frames(), c.sample_frames) << c.asked;
        EXPECT_GT(play_to_end(10.0), 0) << c.asked;
    }
}

// Polls until the deck has played `frames` MPEG frames of sound, the heard
// frame seen at each poll.
std::vector<int32_t> play_frames(int frames) {
    std::vector<int32_t> heard;
    const int64_t until = mpeg_travel_heard() + int64_t{frames} * 1152 * MPEG_TRAVEL_ONE;
    for (int i = 0; i < 20000 && mpeg_travel_heard() < until; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(mpeg_poll(), 0);
        heard.push_back(mpeg_engine().current_frame);
    }
    return heard;
}

// Played backwards the deck is fed the song behind the heard frame: the heard
// frame falls by the frames of sound played (the travel heard), then rises
// again forwards from where it stands, and the song goes on.
TEST_F(Engine, BackwardsPlayDecodesTheSongBehindTheHeardFrame) {
    std::string mp3 = make_sine_mp3(dir, "tone.mp3", "-b 128", 44100, 2, 20.0, 1000);
    ASSERT_FALSE(mp3.empty());
    for (uint32_t length : {9216u, 1152u}) {
        ASSERT_TRUE(mpeg_open(mp3.c_str(), length));
        play_frames(100);
        mpeg_voice_set_playmode(3);
        play_frames(4);   // what was rendered before the turn
        const std::vector<int32_t> back = play_frames(60);
        ASSERT_FALSE(back.empty());
        for (size_t i = 1; i < back.size(); ++i) ASSERT_LE(back[i], back[i - 1]) << length << " at " << i;
        EXPECT_NEAR(back.front() - back.back(), 60, 3) << length;
        mpeg_voice_set_playmode(1);
        play_frames(4);
        const std::vector<int32_t> ahead = play_frames(40);
        for (size_t i = 1; i < ahead.size(); ++i) ASSERT_GE(ahead[i], ahead[i - 1]) << length << " at " << i;
        EXPECT_NEAR(ahead.back() - ahead.front(), 40, 3) << length;
        EXPECT_NEAR(ahead.front(), back.back() + 4, 3) << length;
        // Backwards to the song's start, where the deck stands, at frame 0,
        // however long it is played; forwards again from there.
        mpeg_voice_set_playmode(3);
        for (int i = 0; i < 5000 && mpeg_engine().current_frame != 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ASSERT_EQ(mpeg_poll(), 0);
        }
        ASSERT_EQ(mpeg_engine().current_frame, 0) << length;
        settle();
        const int64_t stood = mpeg_travel_heard();
        const int at = mpeg_voice_position();
        settle();
        EXPECT_EQ(mpeg_engine().current_frame, 0) << length;
        EXPECT_EQ(mpeg_travel_heard(), stood) << length;
        EXPECT_EQ(mpeg_voice_position(), at) << length;
        mpeg_voice_set_playmode(1);
        const std::vector<int32_t> from_start = play_frames(20);
        EXPECT_NEAR(from_start.back(), 20, 3) << length;
    }
}

// Forwards again after backwards play the ring starts afresh at the half
// ahead; when that runs past the song's end, the queued song follows in it as
// it does in forward play: no silence between the two, and the join is heard
// as the first song's end.
TEST_F(Engine, ForwardsAgainNearTheEndGoesOnIntoTheQueuedSong) {
    write_sine_wav(dir.file("a.wav"), 44100, 2, 0.5, 1000);   // 22050 frames: the half from 18432 runs past it
    write_sine_wav(dir.file("b.wav"), 44100, 2, 0.5, 1500);
    ASSERT_EQ(std::system(("cd '" + dir.path + "' && flac --silent -f a.wav b.wav").c_str()), 0);
    log.attach();
    ASSERT_TRUE(mpeg_open(dir.file("a.flac").c_str(), 9216));
    ASSERT_TRUE(mpeg_queue_next(dir.file("b.flac").c_str()));
    play_frames(13);   // in the half from 9216
    mpeg_voice_set_playmode(3);
    play_frames(3);    // the half behind it, from 0, is fed
    log.clear();       // (the join forward play made before is not looked for)
    mpeg_voice_set_playmode(1);
    ASSERT_GT(play_to_end(5.0), 0);
    EXPECT_TRUE(mpeg_close_to_next());
    log.detach();
    // The longest run of silence in what the deck was given (left channel).
    size_t run = 0, longest = 0;
    for (size_t i = 0; i < log.samples.size(); i += 2) {
        run = log.samples[i] == 0x8000 ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    EXPECT_LT(longest, 44u) << "sample frames of silence";
    // The first song's last 10 ms and the second's first, as one piece.
    std::vector<int16_t> both = wav_samples(dir.file("a.wav"));
    const std::vector<int16_t> b = wav_samples(dir.file("b.wav"));
    both.insert(both.end(), b.begin(), b.end());
    std::vector<uint16_t> join(both.begin() + (22050 - 441) * 2, both.begin() + (22050 + 441) * 2);
    for (uint16_t& v : join) v ^= 0x8000;
    EXPECT_TRUE(std::search(log.samples.begin(), log.samples.end(), join.begin(), join.end()) != log.samples.end())
        << "the join of the two songs after the turn";
}
