// SPDX-License-Identifier: MIT
// Real-time sound without a sound device, for tests: ALSA's default PCM is a
// null device fed through the file plugin, so what Allegro mixed is appended to
// a raw file (s16le, stereo, 44.1 kHz) that tests read back.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct HeadlessSound {
    std::string dir;        // scratch folder holding the configuration
    std::string raw_path;   // captured output
};

// Writes the ALSA and Allegro configuration into a new scratch folder and points
// ALSA_CONFIG_PATH and ALLEGRO at it. Call before allegro_init.
HeadlessSound headless_sound_setup();

// Writes the configuration files into dir (shared with the end-to-end harness).
void headless_sound_write_config(const std::string& dir, const std::string& raw_path);

// Allegro with our terminal system driver, its timer and sound with `voices` voices.
// Returns false when any step fails.
bool headless_allegro_start(int voices = 8);
void headless_allegro_stop();

// Reads the captured stream as interleaved signed 16-bit stereo samples.
std::vector<int16_t> read_captured(const std::string& raw_path);
