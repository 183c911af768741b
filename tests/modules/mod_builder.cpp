// SPDX-License-Identifier: MIT
#include "tests/modules/mod_builder.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

// Builds MOD file images in memory and writes test files to disk. build_mod appends title, sample
// headers, order list, tag, pattern cells and sample data in that fixed order, using the two put
// helpers for big-endian words and fixed-width text. write_file keeps one scratch folder for the
// whole process, made on first use.
void put16be(std::string& out, int v) {
    out += static_cast<char>((v >> 8) & 0xff);
    out += static_cast<char>(v & 0xff);
}

void put_text(std::string& out, const std::string& s, size_t n) {
    std::string t = s.substr(0, n);
    t.resize(n, '\0');
    out += t;
}

}  // namespace

std::string build_mod(const ModContent& content) {
    std::string out;
    put_text(out, content.title, 20);
    for (int i = 0; i < 31; ++i) {
        // All 31 headers are written; slots without a sample get the defaults, with length 0.
        ModSample s = i < static_cast<int>(content.samples.size()) ? content.samples[i] : ModSample{};
        put_text(out, s.name, 22);
        // Lengths and loop points are stored in 16-bit words, so 16 bytes become 8.
        put16be(out, static_cast<int>(s.data.size() / 2));
        out += '\0';   // finetune
        out += static_cast<char>(s.volume);
        put16be(out, s.loop_start / 2);
        // A loop of one word stands for no loop.
        put16be(out, s.loop_length ? s.loop_length / 2 : 1);
    }
    out += static_cast<char>(content.orders.size());
    out += static_cast<char>(127);
    for (int i = 0; i < 128; ++i) out += static_cast<char>(i < static_cast<int>(content.orders.size()) ? content.orders[i] : 0);
    put_text(out, content.tag, 4);
    for (const auto& pattern : content.patterns) {
        for (int cell = 0; cell < 64 * content.channels; ++cell) {
            ModCell c = cell < static_cast<int>(pattern.size()) ? pattern[cell] : ModCell{};
            // The sample number is split across bytes 0 and 2: {214, 1, 0xF, 1} gives 00 D6 1F 01.
            out += static_cast<char>((c.sample & 0xf0) | ((c.period >> 8) & 0x0f));
            out += static_cast<char>(c.period & 0xff);
            out += static_cast<char>(((c.sample & 0x0f) << 4) | (c.effect & 0x0f));
            out += static_cast<char>(c.param & 0xff);
        }
    }
    for (const auto& s : content.samples) out.append(reinterpret_cast<const char*>(s.data.data()), s.data.size());
    return out;
}

ModSample square_sample(const std::string& name, int length) {
    ModSample s;
    s.name = name;
    for (int i = 0; i < length; ++i) s.data.push_back(static_cast<int8_t>(i < length / 2 ? 100 : -100));
    s.loop_start = 0;
    s.loop_length = length;
    return s;
}

std::vector<ModCell> empty_pattern(int channels) { return std::vector<ModCell>(64 * channels); }

namespace {
std::string scratch_dir;
void remove_scratch() { std::filesystem::remove_all(scratch_dir); }
}  // namespace

std::string write_file(const std::string& name, const std::string& bytes) {
    std::string& dir = scratch_dir;
    if (dir.empty()) {
        char tmpl[] = "/tmp/vinylox-modules-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        dir = tmpl;
        // Registered once, after scratch_dir was constructed, so the handler runs before that
        // string is destroyed.
        std::atexit(remove_scratch);
    }
    std::string path = dir + "/" + name;
    // Reusing a name overwrites the earlier file.
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
}
