// SPDX-License-Identifier: MIT
// The engine's heard frame and its deck: stamps under the voice, speeds,
// the stretch, backwards play, faults and the feeding timer.
#include <allegro.h>
#include <gtest/gtest.h>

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
#include "platform/sound_thread.h"
#include "tests/mp3/engine_fixture.h"
#include "tests/mp3/mp3_test_support.h"
#include "tests/support/audio_analysis.h"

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
    // The song's first 0.39 s (into frame 15) are silence, which any silence
    // matches: what is heard is let past them, by the frame heard, whatever
    // time the sound thread took to put it out.
    for (int i = 0; i < 500 && mpeg_engine().current_frame < 17; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        mpeg_poll();
    }
    ASSERT_GE(mpeg_engine().current_frame, 17);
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
