// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <vector>

#include "core/console/console.h"
#include "core/end_warning.h"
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
