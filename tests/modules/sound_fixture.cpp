// SPDX-License-Identifier: MIT
#include "tests/modules/sound_fixture.h"

#include <allegro.h>

#include <filesystem>

#include "modules/module_engine.h"
#include "tests/support/audio_analysis.h"

// Prepares the captured headless sound before Allegro starts, and on teardown stops the module
// engine before Allegro, then removes the capture directory.
void HeadlessSoundTest::SetUp() {
    sound_ = headless_sound_setup();
    ASSERT_TRUE(headless_allegro_start(voices_));
}

void HeadlessSoundTest::TearDown() {
    module_engine_stop();
    headless_allegro_stop();
    std::filesystem::remove_all(sound_.dir);
}

size_t HeadlessSoundTest::captured_frames() const {
    std::error_code ec;
    auto bytes = std::filesystem::file_size(sound_.raw_path, ec);
    // A frame is 4 bytes, so 4002 bytes give 1000 whole frames; an unreadable size counts as 0.
    return ec ? 0 : static_cast<size_t>(bytes / 4);
}

std::vector<double> HeadlessSoundTest::captured_left() const { return channel_of(read_captured(sound_.raw_path), 0); }
