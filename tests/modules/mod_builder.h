// SPDX-License-Identifier: MIT
// Small 31-sample MOD files built in memory for the tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct ModCell {
    int period = 0;   // Amiga period, 0 = no note
    int sample = 0;   // 1..31, 0 = none
    int effect = 0;
    int param = 0;
};

struct ModSample {
    std::string name;
    std::vector<int8_t> data;   // an even number of bytes
    int volume = 64;
    int loop_start = 0;         // bytes, even
    int loop_length = 0;        // bytes, even; 0 = no loop
};

struct ModContent {
    std::string title;
    std::string tag = "M.K.";
    int channels = 4;
    std::vector<int> orders{0};
    std::vector<std::vector<ModCell>> patterns;   // each 64 rows x channels cells, row-major
    std::vector<ModSample> samples;               // up to 31
};

std::string build_mod(const ModContent& content);

// One cycle of a square wave of `length` bytes, looped: a clear tone.
ModSample square_sample(const std::string& name, int length);

// A pattern of `channels` channels whose every cell is empty.
std::vector<ModCell> empty_pattern(int channels);

// Writes bytes to a file in the test scratch folder (removed at exit) and returns its path.
std::string write_file(const std::string& name, const std::string& bytes);
