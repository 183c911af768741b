// SPDX-License-Identifier: MIT
// The engine's life cycle, settings, jumps and end of song, played in real time.
#include <allegro.h>
#include <gtest/gtest.h>

#include <chrono>

#include "modules/module_engine.h"
#include "platform/sound_thread.h"
#include "tests/modules/mod_builder.h"
#include "tests/modules/sound_fixture.h"
#include "tests/modules/tone_analysis.h"
#include "tests/support/audio_analysis.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Voices the sound library can still give.
int free_voices() {
    SAMPLE* s = create_sample(8, 0, 11025, 16);
    std::vector<int> taken;
    for (int v; (v = allocate_voice(s)) >= 0;) taken.push_back(v);
    for (int v : taken) deallocate_voice(v);
    destroy_sample(s);
    return static_cast<int>(taken.size());
}

// Orders of one fast pattern each (speed 1: 20 ms a row, 1.28 s a pattern);
// the pattern of order 1 sets BPM 250 on its first row.
Module* load_positions_mod(int orders) {
    ModContent m;
    m.title = "positions";
    m.orders.clear();
    m.samples.push_back(square_sample("square", 16));
    for (int i = 0; i < orders; ++i) {
        std::vector<ModCell> p = empty_pattern(4);
        p[0] = {214, 1, 0xF, 1};
        if (i == 1) p[1] = {0, 0, 0xF, 250};
        m.patterns.push_back(p);
        m.orders.push_back(i);
    }
    return module_load(write_file("positions.mod", build_mod(m)).c_str());
}

const ModulePlayState& state() { return module_play_state(); }

using ModuleEngine = HeadlessSoundTest;

TEST_F(ModuleEngine, StartTakesItsOutputOnlyForOneToSixtyFourChannels) {
    int before = free_voices();
    EXPECT_EQ(module_engine_start(0), -1);
    EXPECT_EQ(module_engine_start(65), -1);
    EXPECT_EQ(free_voices(), before);
    EXPECT_EQ(module_engine_start(8), 1);
    EXPECT_EQ(state().channel_limit, 8);
    EXPECT_LT(free_voices(), before);
    // Started already: nothing changes.
    EXPECT_EQ(module_engine_start(16), 1);
    EXPECT_EQ(state().channel_limit, 8);
    module_engine_stop();
    EXPECT_EQ(free_voices(), before);
    EXPECT_EQ(module_engine_start(64), 1);
    EXPECT_EQ(state().channel_limit, 64);
}

TEST_F(ModuleEngine, StartFailsWhenNoVoiceIsLeft) {
    SAMPLE* s = create_sample(8, 0, 11025, 16);
    std::vector<int> taken;
    for (int v; (v = allocate_voice(s)) >= 0;) taken.push_back(v);
    EXPECT_EQ(module_engine_start(4), -1);
    EXPECT_STREQ(module_error_text(), "JGMOD : Unable to allocate enough voices");
    for (int v : taken) deallocate_voice(v);
    destroy_sample(s);
    EXPECT_EQ(module_engine_start(4), 1);
}

TEST_F(ModuleEngine, SettingsAreClampedAndKeptUntilTheNextStart) {
    ASSERT_EQ(module_engine_start(4), 1);
    struct Case {
        void (*set)(int);
        const std::atomic<int32_t>& field;
        int given, kept;
    };
    const Case cases[] = {
        {module_set_speed, state().speed_percent, 0, 1},    {module_set_speed, state().speed_percent, 1000, 400},
        {module_set_speed, state().speed_percent, 37, 37},  {module_set_pitch, state().pitch_percent, -5, 1},
        {module_set_pitch, state().pitch_percent, 401, 400}, {module_set_pitch, state().pitch_percent, 250, 250},
        {module_set_volume, state().volume, -5, 0},          {module_set_volume, state().volume, 300, 255},
        {module_set_volume, state().volume, 128, 128},
    };
    for (const auto& c : cases) {
        c.set(c.given);
        EXPECT_EQ(c.field, c.kept) << c.given;
    }
    // Speed and pitch outlive play, stop and jumps, and go back to 100 at the next start.
    Module* m = load_positions_mod(2);
    ASSERT_NE(m, nullptr);
    module_play(m, 0);
    module_next_position();
    module_stop();
    EXPECT_EQ(state().speed_percent, 37);
    EXPECT_EQ(state().pitch_percent, 250);
    module_destroy(m);
    module_engine_stop();
    ASSERT_EQ(module_engine_start(4), 1);
    EXPECT_EQ(state().speed_percent, 100);
    EXPECT_EQ(state().pitch_percent, 100);
}

TEST_F(ModuleEngine, PlaysOnceFollowingWhatIsHeardAndEndsByItself) {
    ASSERT_EQ(module_engine_start(4), 1);
    Module* m = load_positions_mod(1);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(module_is_playing(), 0);
    auto start = Clock::now();
    module_play(m, 0);
    EXPECT_NE(module_is_playing(), 0);
    EXPECT_EQ(state().bpm, 125);
    // 64 rows of 20 ms: halfway through, row 32 is heard.
    wait_ms(640);
    EXPECT_NEAR(state().row, 32, 8);
    EXPECT_EQ(state().position, 0);
    ASSERT_TRUE(wait_until([] { return module_is_playing() == 0; }, 3000));
    EXPECT_NEAR(seconds_since(start), 1.28, 0.15);
    module_destroy(m);
}

TEST_F(ModuleEngine, LoopingPlayGoesOn) {
    ASSERT_EQ(module_engine_start(4), 1);
    Module* m = load_positions_mod(1);
    ASSERT_NE(m, nullptr);
    module_play(m, 1);
    wait_ms(1800);
    EXPECT_NE(module_is_playing(), 0);
    module_stop();
    EXPECT_EQ(module_is_playing(), 0);
    EXPECT_EQ(state().position, 0);
    module_destroy(m);
}

TEST_F(ModuleEngine, JumpsMoveThePositionAndRestartFromZero) {
    ASSERT_EQ(module_engine_start(4), 1);
    Module* m = load_positions_mod(3);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->order_count, 3);
    module_play(m, 0);
    wait_ms(100);
    module_next_position();
    ASSERT_TRUE(wait_until([] { return state().position == 1; }, 250));
    // Order 1 sets BPM 250 on its first row.
    ASSERT_TRUE(wait_until([] { return state().bpm == 250; }, 250));
    // A negative target restarts the song with its initial tempo.
    module_goto_position(-3);
    ASSERT_TRUE(wait_until([] { return state().position == 0 && state().bpm == 125; }, 250));
    wait_ms(100);
    EXPECT_GT(state().row, 0);
    // Backwards from position 0 (or 1) also restarts.
    module_previous_position();
    ASSERT_TRUE(wait_until([] { return state().row < 3; }, 250));
    EXPECT_EQ(state().position, 0);
    // Two quick jumps count from the first one's target, not what is still heard.
    module_next_position();
    module_next_position();
    ASSERT_TRUE(wait_until([] { return state().position == 2; }, 250));
    EXPECT_NE(module_is_playing(), 0);
    // Past the last order the song ends at once.
    module_next_position();
    EXPECT_EQ(module_is_playing(), 0);
    module_destroy(m);
}

// What the engine tells of the next change, from now, in milliseconds.
int64_t change_due_ms() {
    const int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    return (state().change_due_ns - now) / 1000000;
}

TEST_F(ModuleEngine, TheNextChangeIsForeseenAndAJumpIsNotHiddenBehindIt) {
    ASSERT_EQ(module_engine_start(4), 1);
    // Rows of 31 ticks at BPM 32: 2.4 s each.
    ModContent c;
    c.title = "slow";
    c.orders = {0, 0};
    c.samples.push_back(square_sample("square", 16));
    std::vector<ModCell> p = empty_pattern(4);
    p[0] = {214, 1, 0xF, 31};
    p[1] = {0, 0, 0xF, 32};
    c.patterns.push_back(p);
    Module* m = module_load(write_file("slow.mod", build_mod(c)).c_str());
    ASSERT_NE(m, nullptr);
    module_play(m, 0);
    ASSERT_TRUE(wait_until([] { return state().bpm == 32; }, 500));
    wait_ms(200);
    // Row 1 starts about 2.4 s after the song.
    EXPECT_GT(change_due_ms(), 1500);
    EXPECT_LT(change_due_ms(), 2400);
    // After a jump nothing foreseen before it holds: what is rendered next is another place.
    module_next_position();
    EXPECT_LT(change_due_ms(), 300);
    ASSERT_TRUE(wait_until([] { return state().position == 1; }, 500));
    module_destroy(m);
}

TEST_F(ModuleEngine, JumpToTheEndOfAnS3mOrderListEndsTheSong) {
    ASSERT_EQ(module_engine_start(8), 1);
    Module* m = module_load((std::string(VINYLOX_FIXTURES) + "/modules/loser.s3m").c_str());
    ASSERT_NE(m, nullptr);
    module_play(m, 0);
    module_goto_position(3);   // the last order before the end marks
    ASSERT_TRUE(wait_until([] { return state().position == 3; }, 250));
    module_goto_position(4);   // an end mark
    EXPECT_EQ(module_is_playing(), 0);
    module_destroy(m);
}

TEST_F(ModuleEngine, PauseHoldsTheSongAndItsSound) {
    ASSERT_EQ(module_engine_start(4), 1);
    Module* m = load_positions_mod(2);
    ASSERT_NE(m, nullptr);
    module_play(m, 0);
    wait_ms(300);
    module_pause();
    EXPECT_EQ(state().paused, 1);
    wait_ms(100);
    int row = state().row;
    size_t from = captured_frames();
    wait_ms(400);
    size_t to = captured_frames();
    EXPECT_EQ(state().row, row);
    std::vector<double> left = captured_left();
    EXPECT_LT(rms(left, from, to), 1.0);
    module_resume();
    EXPECT_EQ(state().paused, 0);
    ASSERT_TRUE(wait_until([row] { return state().row > row + 5; }, 400));
    EXPECT_NE(module_is_playing(), 0);
    module_destroy(m);
}

TEST_F(ModuleEngine, DestroyingTheCurrentModuleStopsIt) {
    ASSERT_EQ(module_engine_start(4), 1);
    Module* m = load_positions_mod(2);
    ASSERT_NE(m, nullptr);
    module_play(m, 0);
    wait_ms(100);
    module_destroy(m);
    EXPECT_EQ(module_is_playing(), 0);
    module_destroy(nullptr);
    module_play(nullptr, 0);
    EXPECT_STREQ(module_error_text(), "Can't play a JGMOD pointer with null value");
    EXPECT_EQ(module_is_playing(), 0);
}

// The level of the same tone on 4 and on 32 channels, each with one voice
// reserved per channel.
class ModuleLevel : public HeadlessSoundTest {};

TEST_F(ModuleLevel, DoesNotFallAsTheChannelCountGrows) {
    double levels[2] = {};
    const std::pair<const char*, int> kinds[] = {{"M.K.", 4}, {"32CH", 32}};
    for (int k = 0; k < 2; ++k) {
        sound_remove();
        reserve_voices(kinds[k].second, -1);
        ASSERT_EQ(sound_install(), 0);
        std::string path = write_file("level.mod", build_mod(on_off_tone_mod(1, kinds[k].first, kinds[k].second)));
        Module* m = module_load(path.c_str());
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->channel_count, kinds[k].second);
        ASSERT_EQ(module_engine_start(m->channel_count), 1);
        module_play(m, 0);
        wait_ms(200);
        size_t from = captured_frames();
        wait_ms(1000);
        ToneMeasure t = measure_tone(captured_left(), from, captured_frames());
        module_destroy(m);
        module_engine_stop();
        ASSERT_GE(t.cycles, 2);
        levels[k] = t.level;
    }
    EXPECT_GT(levels[0], 1000);
    EXPECT_NEAR(levels[1] / levels[0], 1.0, 0.05);
}

}  // namespace
