// SPDX-License-Identifier: MIT
// Pitch and tempo heard in the captured sound: pitch moves the tone and the row
// rate together, like a turntable; tempo moves the row rate alone.
#include <gtest/gtest.h>

#include "modules/module_engine.h"
#include "tests/modules/sound_fixture.h"
#include "tests/modules/tone_analysis.h"

namespace {

using ModuleSound = HeadlessSoundTest;

TEST_F(ModuleSound, PitchMovesToneAndRowsAndTempoMovesRowsOnly) {
    ASSERT_EQ(module_engine_start(4), 1);
    Module* m = module_load(write_file("tone.mod", build_mod(on_off_tone_mod(2))).c_str());
    ASSERT_NE(m, nullptr);
    module_play(m, 0);
    struct Phase {
        const char* name;
        int pitch, speed;
        double tone, cycle;   // expected against the first phase
        int ms;
        double lo, hi;        // where to look for the tone
    };
    const Phase phases[] = {
        {"normal", 100, 100, 1.0, 1.0, 1500, 500, 2000},
        {"pitch +1%", 101, 101, 1.01, 1 / 1.01, 1500, 500, 2000},
        {"tempo +1%", 100, 101, 1.0, 1 / 1.01, 1500, 500, 2000},
        {"normal again", 100, 100, 1.0, 1.0, 1500, 500, 2000},
        {"both beyond 400%: 400%", 1000, 1000, 4.0, 0.25, 800, 3000, 6000},
    };
    ToneMeasure first;
    for (const auto& p : phases) {
        SCOPED_TRACE(p.name);
        module_set_speed(p.speed);
        module_set_pitch(p.pitch);
        wait_ms(300);   // what was rendered before the change has been heard
        size_t from = captured_frames();
        wait_ms(p.ms);
        ToneMeasure t = measure_tone(captured_left(), from, captured_frames(), p.lo, p.hi);
        ASSERT_GE(t.cycles, 4);
        if (&p == &phases[0]) {
            first = t;
            // 12 ticks of 882 frames: one row on, one row off.
            EXPECT_NEAR(t.cycle, 10584, 10);
            continue;
        }
        EXPECT_NEAR(t.frequency / first.frequency, p.tone, 0.002 * p.tone);
        EXPECT_NEAR(t.cycle / first.cycle, p.cycle, 0.0015 * p.cycle);
    }
    EXPECT_NE(module_is_playing(), 0);
    module_destroy(m);
}

}  // namespace
