// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/stderr_capture.h"

namespace {

std::string take_notice() {
    const char* n = sound_failure_notice();
    return n ? n : "";
}

// What the libraries write to stderr after the capture gives nothing, even
// where it reads like a failure; the sound output's failures give one line of
// the program's own, once, until the sound is installed afresh.
TEST(LibraryMessages, OnlyTheSoundOutputsFailureGivesALineAndOnlyOnce) {
    stderr_capture();
    ASSERT_NE(stderr, error_stream());
    sound_failure_reset();
    for (const char* written : {"ALSA lib pcm.c:8545:(snd_pcm_recover) underrun occurred\n",
                                "Write error: Input/output error\n", "Wait for poll failed\n"}) {
        std::fputs(written, stderr);
        EXPECT_EQ(take_notice(), "") << written;
        EXPECT_FALSE(sound_output_down()) << written;
    }

    const struct {
        const char* reason;
        const char* notice;
    } cases[] = {
        {"Input/output error", "Sound output failed: Input/output error"},
        {"", "Sound output failed"},
        {nullptr, "Sound output failed"},
    };
    for (const auto& c : cases) {
        sound_failure_reset();
        sound_output_failed(c.reason);
        EXPECT_TRUE(sound_output_down());
        EXPECT_EQ(take_notice(), c.notice);
        EXPECT_EQ(take_notice(), "");
    }

    // Failing again and again: one line; opened again, and failing after that,
    // the output is down again without a second line; a new installation
    // gives the next failure its line.
    sound_failure_reset();
    sound_output_failed("Broken pipe");
    for (int i = 0; i < 100; ++i) sound_output_failed("Input/output error");
    EXPECT_EQ(take_notice(), "Sound output failed: Broken pipe");
    sound_output_reopened();
    EXPECT_FALSE(sound_output_down());
    sound_output_failed("Input/output error");
    EXPECT_TRUE(sound_output_down());
    EXPECT_EQ(take_notice(), "");
    sound_failure_reset();
    EXPECT_EQ(take_notice(), "");
    sound_output_failed("Input/output error");
    EXPECT_EQ(take_notice(), "Sound output failed: Input/output error");
}

}  // namespace
