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

// What the libraries write to stderr after the capture: the sound output's
// failures give one line of the program's own, the rest nothing.
TEST(LibraryMessages, OnlyTheSoundOutputsFailureGivesALineAndOnlyOnce) {
    stderr_capture();
    ASSERT_NE(stderr, error_stream());
    const struct {
        const char* written;
        const char* notice;
    } cases[] = {
        {"ALSA lib pcm.c:8545:(snd_pcm_recover) underrun occurred\n", ""},
        {"Write error: Input/output error\n", "Sound output failed: Input/output error"},
        {"Wait for poll failed\n", "Sound output failed"},
        {"Can't recovery from underrun, prepare failed: Broken pipe\n", "Sound output failed: Broken pipe"},
        {"Write error: Input/output error", ""},   // not a whole line yet
        {"Note: Write error: no device\n", ""},
    };
    for (const auto& c : cases) {
        sound_failure_reset();
        std::fputs(c.written, stderr);
        EXPECT_EQ(take_notice(), c.notice) << c.written;
        EXPECT_EQ(take_notice(), "") << c.written;
        std::fputs("\n", stderr);
    }

    // Written in pieces and again and again: one line, until the sound is
    // installed afresh.
    sound_failure_reset();
    std::fprintf(stderr, "Write ");
    std::fprintf(stderr, "error: %s\nWrite error: %s\n", "Broken pipe", "Input/output error");
    EXPECT_EQ(take_notice(), "Sound output failed: Broken pipe");
    for (int i = 0; i < 100; ++i) std::fprintf(stderr, "Write error: Input/output error\n");
    EXPECT_EQ(take_notice(), "");
    sound_failure_reset();
    EXPECT_EQ(take_notice(), "");
    std::fprintf(stderr, "Write error: Input/output error\n");
    EXPECT_EQ(take_notice(), "Sound output failed: Input/output error");
}

}  // namespace
