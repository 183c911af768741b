// SPDX-License-Identifier: MIT
// Tests that play through Allegro into the captured headless sound.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/headless_sound.h"

class HeadlessSoundTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Frames captured so far: where the next sound heard will be found.
    size_t captured_frames() const;
    std::vector<double> captured_left() const;
    static void wait_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    // Waits until cond holds, up to timeout_ms; true if it did.
    template <class Cond>
    static bool wait_until(Cond cond, int timeout_ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!cond()) {
            if (std::chrono::steady_clock::now() > end) return false;
            wait_ms(2);
        }
        return true;
    }

    int voices_ = 8;
    HeadlessSound sound_;
};
