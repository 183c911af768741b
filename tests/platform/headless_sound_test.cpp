// SPDX-License-Identifier: MIT
#include <allegro.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "tests/support/audio_analysis.h"
#include "tests/support/headless_sound.h"

TEST(HeadlessSound, PlaysInRealTimeAndCapturesWhatWasMixed) {
    HeadlessSound hs = headless_sound_setup();
    ASSERT_TRUE(headless_allegro_start(8));
    EXPECT_EQ(digi_driver->id, DIGI_ALSA);
    // One second of a 1 kHz square wave at full volume on a centred voice.
    SAMPLE* s = create_sample(16, 0, 44100, 44100);
    ASSERT_NE(s, nullptr);
    auto* data = static_cast<uint16_t*>(s->data);
    for (int i = 0; i < 44100; ++i) data[i] = static_cast<uint16_t>(0x8000 + ((i / 22) % 2 ? 6000 : -6000));
    auto start = std::chrono::steady_clock::now();
    int voice = play_sample(s, 255, 128, 1000, 0);
    ASSERT_GE(voice, 0);
    while (voice_get_position(voice) >= 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    destroy_sample(s);
    headless_allegro_stop();
    EXPECT_NEAR(took, 1.0, 0.15);
    std::vector<double> left = channel_of(read_captured(hs.raw_path), 0);
    size_t onset = first_above(left, 200);
    ASSERT_LT(onset + 22050, left.size());
    EXPECT_NEAR(dominant_frequency(left, onset + 1000, onset + 21000, 44100, 500, 2000), 44100.0 / 44, 5);
}
