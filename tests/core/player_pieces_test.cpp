// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/console/console.h"
#include "core/end_warning.h"
#include "core/now_playing.h"
#include "players/player_pieces.h"
#include "tests/support/scripted_console.h"

namespace {

struct Step {
    int64_t left;
    EndWarningStage stage;
    int leds;   // the keyboard's lights after the step
};

struct Case {
    const char* player;
    EndWarningLimits limits;
    std::vector<Step> steps;
};

const int NEAR_LEDS = LIGHT_NUM | LIGHT_CAPS;

}  // namespace

// Each player's limits, played through a song with a seek back near its end; a
// seek into the last seconds goes from none to close at once.
TEST(EndWarning, LightsFollowWhatIsLeftInEachPlayersUnit) {
    const Case cases[] = {
        {"MP3 (seconds)", {60, 60, 15},
         {{61, END_WARNING_NONE, LIGHT_NUM}, {60, END_WARNING_NONE, LIGHT_NUM}, {59, END_WARNING_NEAR, NEAR_LEDS},
          {60, END_WARNING_NEAR, NEAR_LEDS}, {15, END_WARNING_NEAR, NEAR_LEDS}, {14, END_WARNING_CLOSE, LIGHTS_ALL},
          {40, END_WARNING_CLOSE, LIGHTS_ALL}, {61, END_WARNING_NONE, LIGHT_NUM}, {10, END_WARNING_CLOSE, LIGHTS_ALL}}},
        {"module (orders)", {6, 5, 3},
         {{6, END_WARNING_NONE, LIGHT_NUM}, {5, END_WARNING_NEAR, NEAR_LEDS}, {3, END_WARNING_NEAR, NEAR_LEDS},
          {2, END_WARNING_CLOSE, LIGHTS_ALL}, {6, END_WARNING_NONE, LIGHT_NUM}}},
        {"CD (frames)", {4500, 4500, 1125},
         {{4500, END_WARNING_NONE, LIGHT_NUM}, {4499, END_WARNING_NEAR, NEAR_LEDS}, {1125, END_WARNING_NEAR, NEAR_LEDS},
          {1124, END_WARNING_CLOSE, LIGHTS_ALL}, {4501, END_WARNING_NONE, LIGHT_NUM}}},
    };
    for (const Case& c : cases) {
        ScriptedConsole io;
        io.be_virtual_console({});
        console_set_leds(LIGHT_NUM);
        EndWarningStage stage = END_WARNING_NONE;
        for (const Step& s : c.steps) {
            end_warning_update(stage, s.left, c.limits);
            EXPECT_EQ(stage, s.stage) << c.player << ", " << s.left << " left";
            EXPECT_EQ(io.keyboard().leds, s.leds) << c.player << ", " << s.left << " left";
        }
    }
}

// The volume keys of every player: steps of 2, and none past either end.
TEST(VolumeStep, StepsOfTwoWithinTheRange) {
    struct {
        int from, direction, to;
        bool moved;
    } const cases[] = {
        {100, +1, 102, true}, {253, +1, 255, true}, {254, +1, 254, false}, {255, +1, 255, false},
        {100, -1, 98, true},  {2, -1, 0, true},     {1, -1, 1, false},     {0, -1, 0, false},
    };
    for (const auto& c : cases) {
        uint8_t volume = static_cast<uint8_t>(c.from);
        EXPECT_EQ(volume_step(volume, c.direction), c.moved) << c.from << " " << c.direction;
        EXPECT_EQ(volume, c.to) << c.from << " " << c.direction;
    }
}

// The status lines' numbers come out as printf's "%0<width>d" gives them:
// signs inside the width, values wider than it whole, the extremes of 64 bits.
TEST(LineText, NumbersAsPrintfPadsThem) {
    const int64_t values[] = {0, 7, -7, 42, -42, 99, 100, 123456, -123456, 1234567, 2147483647, -2147483647 - 1,
                              INT64_MAX, INT64_MIN};
    for (int64_t v : values)
        for (int width : {0, 1, 2, 3, 6, 8}) {
            char expected[64];
            std::snprintf(expected, sizeof expected, "%0*lld", width, static_cast<long long>(v));
            LineText line;
            line.number(v, width);
            EXPECT_STREQ(line.c_str(), expected) << v << " width " << width;
            EXPECT_EQ(line.size(), std::strlen(expected));
        }
    LineText line;
    line.text("| Frame: ").number(5, 6).text(" TS ").number(-3, 2).text(" \n");
    EXPECT_STREQ(line.c_str(), "| Frame: 000005 TS -3 \n");
    EXPECT_TRUE(line == std::string("| Frame: 000005 TS -3 \n"));
    EXPECT_FALSE(line == std::string("| Frame: 000005 TS -3 "));
}

// A text longer than the buffer is cut, never written past it.
TEST(LineText, WhatDoesNotFitIsLeftOut) {
    LineText line;
    const std::string long_text(400, 'x');
    line.text(long_text.c_str()).number(12345);
    EXPECT_LT(line.size(), long_text.size());
    EXPECT_EQ(std::strlen(line.c_str()), line.size());
    EXPECT_EQ(std::string(line.c_str()), long_text.substr(0, line.size()));
}

namespace {

// A player's state for the table tests: which entry ran, and the pad's code.
struct Ran {
    const char* entry = "none";
    int pad_code = 0;
};

void on_l(Ran& r) { r.entry = "l"; }
void on_f1(Ran& r) { r.entry = "F1"; }
void on_alt_f5(Ran& r) { r.entry = "Alt+F5"; }
void on_next(Ran& r) { r.entry = "next"; }
void on_pad(Ran& r, int code) {
    r.entry = "pad";
    r.pad_code = code;
}

constexpr auto EXTENDED = join_keys(pad_keys<Ran, on_pad>(), std::to_array<KeyEntry<Ran>>({
    {EXT_MEDIA_NEXT, on_next},
    {EXT_ALT_F5, on_alt_f5},
}));
constexpr KeyEntry<Ran> VALUES[] = {{'l', on_l}, {EXT_F1, on_f1}};
constexpr PlayerKeys<Ran> KEYS{EXTENDED, VALUES};

}  // namespace

// The extended table is for extended codes only: a character of the same value
// goes to the values, and an extended code it lacks acts as its value.
TEST(PlayerKeys, ExtendedCodesFirstThenOneValueSpace) {
    struct {
        PlayerKey key;
        const char* entry;
        int pad_code;
    } const cases[] = {
        {{EXT_ALT_F5, true}, "Alt+F5", 0},   // Alt+F5 shares its value with 'l'
        {{'l', false}, "l", 0},
        {{EXT_F1, true}, "F1", 0},
        {{EXT_F1, false}, "F1", 0},          // ';' acts as F1
        {{EXT_MEDIA_NEXT, true}, "next", 0},
        {{EXT_MEDIA_NEXT, false}, "none", 0},
        {{EXT_ALT_1, true}, "pad", EXT_ALT_1},
        {{EXT_ALT_1 + 4, true}, "pad", EXT_ALT_1 + 4},
        {{EXT_ALT_0, true}, "pad", EXT_ALT_0},
        {{EXT_ALT_1, false}, "none", 0},
    };
    for (const auto& c : cases) {
        Ran ran;
        if (const KeyEntry<Ran>* k = player_key_entry(KEYS, c.key)) k->run(ran);
        EXPECT_STREQ(ran.entry, c.entry) << c.key.value << (c.key.extended ? " extended" : "");
        EXPECT_EQ(ran.pad_code, c.pad_code) << c.key.value;
    }
    // The help file's test reads the keys a terminal sends: no pads, no media keys.
    const KeyTable table = player_key_table(KEYS);
    EXPECT_EQ(table.extended_first, std::vector<int>{EXT_ALT_F5});
    EXPECT_EQ(table.values, (std::vector<int>{'l', EXT_F1}));
}

// The media service's seeks in MPEG frames (1152 samples at 44.1 kHz: 26122.4
// us) and CD frames (13333.3 us): the nearest frame's start, and what was asked
// beyond it carried only when within half a frame of where the seek landed.
TEST(MediaSeek, NearestFrameAndTheCarry) {
    const FrameClock mpeg{1152 * 1000000LL, 44100};
    const FrameClock cd{1000000, 75};
    struct {
        const char* clock_name;
        FrameClock clock;
        int64_t asked_us;
        int64_t frame;          // the nearest
        int64_t landed_frame;   // where the player's seek landed
        int64_t carry_us;
    } const cases[] = {
        {"MPEG", mpeg, 0, 0, 0, 0},
        {"MPEG", mpeg, 13061, 0, 0, 13061},              // just under half a frame
        {"MPEG", mpeg, 13062, 1, 1, 13062 - 26122},      // just over: the next frame, carried back
        {"MPEG", mpeg, 1000000, 38, 38, 1000000 - 992653},
        {"MPEG", mpeg, 1000000, 38, 20, 0},              // landed elsewhere (past the end): nothing carried
        {"CD", cd, 6666, 0, 0, 6666},
        {"CD", cd, 6667, 1, 1, 6667 - 13333},
        {"CD", cd, 2000000, 150, 150, 0},
        {"CD", cd, 2000000, 150, 149, 0},                // a whole frame off
    };
    for (const auto& c : cases) {
        NowPlaying now;
        now.requested_position_us = c.asked_us;
        now.seek_carry_us = 12345;
        EXPECT_EQ(media_seek_frame(now, c.clock), c.frame) << c.clock_name << " " << c.asked_us;
        media_seek_landed(now, c.landed_frame, c.clock);
        EXPECT_EQ(now.seek_carry_us, c.carry_us) << c.clock_name << " " << c.asked_us << " at " << c.landed_frame;
    }
}
