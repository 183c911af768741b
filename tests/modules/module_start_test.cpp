// SPDX-License-Identifier: MIT
// A song's first sound, heard against libxmp's own render of the module: each
// song gets a new stream, as in the player, and its start is timed all around
// the sound thread's turn, where the feeder and the engine's controls meet.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "modules/module_engine.h"
#include "modules/module_render.h"
#include "platform/sound_thread.h"
#include "tests/modules/sound_fixture.h"
#include "tests/support/audio_analysis.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string FIXTURES = std::string(VINYLOX_FIXTURES) + "/modules/";
constexpr int REFERENCE_FRAMES = 8192;
constexpr double QUIET = 2;          // the silence between two songs
constexpr int QUIET_RUN = 1024;      // frames of it before a song's first sound
constexpr double ONSET = 64;         // a song's sound begins above this
constexpr int WINDOW = 256;          // frames compared
constexpr int HEARD_WITHIN = 6144;   // frames from module_play to the first sound heard
// The capture lags what is mixed by up to this many frames (the file is written through a pipe).
constexpr int CAPTURE_LAG = 4096;

// The left channel of libxmp's render of the module's start, at its defaults.
std::vector<double> libxmp_start(Module* m) {
    std::vector<int16_t> stereo(2 * REFERENCE_FRAMES);
    xmp_start_player(m->player, MODULE_RENDER_RATE, 0);
    xmp_play_buffer(m->player, stereo.data(), static_cast<int>(stereo.size() * sizeof(int16_t)), 0);
    xmp_end_player(m->player);
    return channel_of(stereo, 0);
}

// Busy-waits the last stretch, for a start placed to a few microseconds.
void spin_until(Clock::time_point t) {
    if (t - Clock::now() > std::chrono::milliseconds(2)) std::this_thread::sleep_until(t - std::chrono::milliseconds(1));
    while (Clock::now() < t) {
    }
}

// The first frame from `from` on where a sound begins after QUIET_RUN frames of silence, or x.size().
size_t song_onset(const std::vector<double>& x, size_t from) {
    size_t quiet = 0;
    for (size_t i = from; i < x.size(); ++i) {
        if (std::fabs(x[i]) <= QUIET) {
            ++quiet;
        } else if (std::fabs(x[i]) > ONSET && quiet >= QUIET_RUN) {
            return i;
        } else if (std::fabs(x[i]) > ONSET) {
            quiet = 0;
        }
    }
    return x.size();
}

// The frames of libxmp's render left unheard before the sound that begins at
// x[onset]: the render's frame that sound matches best, and the gain heard,
// give the render's audible frames before it.
int unheard_frames(const std::vector<double>& x, size_t onset, const std::vector<double>& ref) {
    double best = 0, gain = 0;
    size_t at = 0;
    for (size_t k = 0; k + WINDOW <= ref.size() && k < ref.size() / 2; ++k) {
        double cross = 0, heard = 0, rendered = 0;
        for (int j = 0; j < WINDOW; ++j) {
            cross += x[onset + j] * ref[k + j];
            heard += x[onset + j] * x[onset + j];
            rendered += ref[k + j] * ref[k + j];
        }
        if (rendered <= 0) continue;
        const double c = cross / std::sqrt(heard * rendered);
        if (c > best + 1e-6) {   // the earliest of equal matches: a song repeats itself
            best = c;
            gain = cross / rendered;
            at = k;
        }
    }
    EXPECT_GT(best, 0.99) << "the sound heard is not the song's";
    int unheard = 0;
    for (size_t k = 0; k < at; ++k)
        if (std::fabs(gain * ref[k]) > 2 * ONSET) ++unheard;
    return unheard;
}

using ModuleStart = HeadlessSoundTest;

TEST_F(ModuleStart, EverySongIsHeardFromItsFirstFrame) {
    const char* const names[] = {"hiscreen.mod", "tuxr.mod", "android-commando_hiscore.FLT4.mod",
                                 "loser.s3m",    "mph.xm",   "loser.umx"};
    constexpr int STARTS = 12;
    // Starts from 50 us before the sound thread's due time to 200 us after it.
    constexpr int EARLIEST_US = -50, SPAN_US = 250;
    int lost_total = 0;
    for (const char* name : names) {
        SCOPED_TRACE(name);
        Module* m = module_load((FIXTURES + name).c_str());
        ASSERT_NE(m, nullptr);
        const std::vector<double> ref = libxmp_start(m);
        int lost = 0;
        for (int n = 0; n < STARTS; ++n) {
            // The last song's end has reached the capture.
            const size_t ended = captured_frames();
            ASSERT_TRUE(wait_until([&] { return captured_frames() >= ended + CAPTURE_LAG; }, 3000));
            ASSERT_EQ(module_engine_start(m->channel_count), 1);
            ASSERT_TRUE(wait_until([] { return sound_next_wake().in_us >= 0; }, 2000));
            const auto due = Clock::now() + std::chrono::microseconds(sound_next_wake().in_us);
            spin_until(due + std::chrono::microseconds(EARLIEST_US + SPAN_US * n / STARTS));
            const size_t from = captured_frames();
            module_play(m, 0);
            const size_t enough = from + CAPTURE_LAG + HEARD_WITHIN + WINDOW;
            ASSERT_TRUE(wait_until([&] { return captured_frames() >= enough; }, 3000));
            module_stop();
            module_engine_stop();
            const std::vector<double> x = captured_left();
            const size_t onset = song_onset(x, from);
            ASSERT_LT(onset + WINDOW, x.size()) << "start " << n << ": nothing heard";
            const int unheard = unheard_frames(x, onset, ref);
            EXPECT_EQ(unheard, 0) << "start " << n << ": frames of its first sound not heard";
            if (unheard > 0) ++lost;
        }
        lost_total += lost;
        std::printf("%-36s lost starts: %d of %d\n", name, lost, STARTS);
        module_destroy(m);
    }
    EXPECT_EQ(lost_total, 0);
}

}  // namespace
