// SPDX-License-Identifier: MIT
// What the engine's test files share: the fixture that closes the song and
// puts the engine's switches back after each test, and a WAV file's samples.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mp3/mpeg_engine.h"
#include "tests/mp3/mp3_test_support.h"

class Engine : public ::testing::Test {
protected:
    void TearDown() override {
        mpeg_close();
        log.detach();
        mpeg_engine().mpeg_surround = false;
        mpeg_voice_mute(false);
        mpeg_hold_feed(false);
    }
    int channels() const { return mpeg_engine().info.stereo ? 2 : 1; }

    TempDir dir;
    ChunkLog log;
};

// The samples of a 16-bit WAV file as written by write_sine_wav (a 44-byte header).
inline std::vector<int16_t> wav_samples(const std::string& path) {
    std::vector<unsigned char> v = read_file(path);
    std::vector<int16_t> out;
    for (size_t i = 44; i + 1 < v.size(); i += 2) out.push_back(static_cast<int16_t>(v[i] | (v[i + 1] << 8)));
    return out;
}
