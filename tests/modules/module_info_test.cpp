// SPDX-License-Identifier: MIT
// Type detection, titles, counts and refusals, without sound.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "modules/module_engine.h"
#include "modules/module_format.h"
#include "tests/modules/mod_builder.h"
#include "tests/support/scripted_console.h"

namespace {

const std::string FIXTURES = std::string(VINYLOX_FIXTURES) + "/modules/";

std::string read_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// What the reference players report, and where they disagree the rule of the
// engine: the order count stops at the end mark, only XM files have
// instruments, and the title is the file's bytes up to the first zero byte.
struct CorpusModule {
    const char* file;
    int type;
    const char* type_text;
    const char* title;
    int channels, orders, instruments, samples;
};

const CorpusModule corpus[] = {
    {"android-commando_hiscore.mod", 2, "MOD (31 Samples)", "Commando Hiscore", 4, 6, 0, 31},
    {"android-commando_hiscore.FLT4.mod", 2, "MOD (31 Samples)", "Commando Hiscore", 4, 6, 0, 31},
    {"hiscreen.mod", 2, "MOD (31 Samples)", "best-in", 4, 1, 0, 31},
    {"tuxr.mod", 2, "MOD (31 Samples)", "Tux: AQFH", 8, 8, 0, 31},
    {"area1-game2.mod", 4, "XM", "area1-game", 4, 31, 30, 7},   // an XM under a MOD name
    {"dali.xm", 4, "XM", "dali4", 4, 11, 19, 5},
    {"finalman-quickie.xm", 4, "XM", "", 8, 25, 8, 6},
    {"mph.xm", 4, "XM", "VoR Theme", 8, 14, 7, 6},
    {"loser.s3m", 3, "S3M", "Mission failed", 8, 4, 0, 5},
    {"autonom.s3m", 3, "S3M", "Autonomus", 14, 37, 0, 32},
    {"loser.umx", 7, "Unreal S3M (UMX)", "Mission failed", 8, 4, 0, 5},
};

TEST(ModuleCorpus, InfoAndLoadedCountsMatchTheReferencePlayers) {
    ScriptedConsole io;
    for (const auto& c : corpus) {
        SCOPED_TRACE(c.file);
        std::string path = FIXTURES + c.file;
        ModuleInfo info;
        ASSERT_EQ(module_get_info(path.c_str(), &info), 1);
        EXPECT_EQ(info.type, c.type);
        EXPECT_STREQ(info.type_text, c.type_text);
        EXPECT_STREQ(info.title, c.title);

        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        Module* m = module_load(path.c_str());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_NE(m, nullptr) << module_error_text();
        EXPECT_STREQ(m->title, c.title);
        EXPECT_EQ(m->channel_count, c.channels);
        EXPECT_EQ(m->order_count, c.orders);
        EXPECT_EQ(m->instrument_count, c.instruments);
        EXPECT_EQ(m->sample_count, c.samples);
        EXPECT_EQ(m->instrument_names.size(), size_t(c.instruments));
        EXPECT_EQ(m->sample_names.size(), size_t(c.samples));
        module_destroy(m);
    }
    EXPECT_EQ(io.output(), "");   // nothing printed for playable modules
}

TEST(ModuleCorpus, NamesAreTheFilesOwn) {
    ScriptedConsole io;
    Module* xm = module_load((FIXTURES + "dali.xm").c_str());
    ASSERT_NE(xm, nullptr);
    EXPECT_EQ(xm->instrument_names[0], "Hihat-silent");
    EXPECT_EQ(xm->instrument_names[1], "Strange bass");
    module_destroy(xm);
    Module* mod = module_load((FIXTURES + "tuxr.mod").c_str());
    ASSERT_NE(mod, nullptr);
    EXPECT_EQ(mod->sample_names[2], "touch           ");   // blanks and all
    EXPECT_EQ(mod->sample_names[17], "Tux: A Quest For Herri");
    module_destroy(mod);
    Module* s3m = module_load((FIXTURES + "loser.s3m").c_str());
    ASSERT_NE(s3m, nullptr);
    EXPECT_EQ(s3m->sample_names[1], "Thomas A. Drexl");
    module_destroy(s3m);
}

TEST(ModuleRefusal, ImpulseTrackerGivesItsTitleToTheCallerAndIsRefused) {
    ScriptedConsole io;
    std::string it = read_bytes(FIXTURES + "gd-matth.it");
    ModuleInfo info;
    ASSERT_EQ(module_get_info((FIXTURES + "gd-matth.it").c_str(), &info), 1);
    EXPECT_EQ(info.type, 5);
    EXPECT_STREQ(info.title, "Matthias");
    EXPECT_EQ(io.output(), "");
    ModuleInfo refused;
    EXPECT_EQ(module_load((FIXTURES + "gd-matth.it").c_str(), &refused), nullptr);
    EXPECT_STREQ(module_error_text(), "IT support is not completed yet. Wait a few more versions");
    EXPECT_EQ(refused.type, 5);
    EXPECT_STREQ(refused.title, "Matthias");
    // The engine prints nothing: the player shows the title line.
    EXPECT_EQ(io.output(), "");

    // The same module inside a package: type 9, and the same refusal.
    io.clear();
    std::string package("\xC1\x83\x2A\x9E", 4);
    package += std::string(96, '\0') + it;
    std::string path = write_file("inside.umx", package);
    ASSERT_EQ(module_get_info(path.c_str(), &info), 1);
    EXPECT_EQ(info.type, 9);
    EXPECT_STREQ(info.type_text, "Unreal IT (UMX)");
    EXPECT_STREQ(info.title, "Matthias");
    EXPECT_EQ(module_load(path.c_str(), &refused), nullptr);
    EXPECT_EQ(refused.type, 9);
    EXPECT_STREQ(refused.title, "Matthias");
    EXPECT_EQ(io.output(), "");

    // Another refused file leaves no title behind.
    EXPECT_EQ(module_load("/nonexistent/song.mod", &refused), nullptr);
    EXPECT_EQ(refused.type, 0);
}

ModContent small_mod(const std::string& tag, int channels) {
    ModContent m;
    m.title = "tone";
    m.tag = tag;
    m.channels = channels;
    m.samples.push_back(square_sample("square", 16));
    m.patterns.push_back(empty_pattern(channels));
    m.patterns[0][0] = {214, 1, 0, 0};
    return m;
}

TEST(ModuleTypes, EveryTagOfTheTableGivesItsChannelCount) {
    struct Tag {
        const char* tag;
        int channels;
    };
    const Tag tags[] = {{"M.K.", 4}, {"M!K!", 4}, {"FLT4", 4}, {"1CHN", 1}, {"6CHN", 6}, {"9CHN", 9},
                        {"10CH", 10}, {"32CH", 32}, {"CD81", 8}, {"OKTA", 8}, {"16CN", 16}, {"32CN", 32}};
    for (const auto& t : tags) {
        SCOPED_TRACE(t.tag);
        std::string path = write_file("tag.mod", build_mod(small_mod(t.tag, t.channels)));
        ModuleInfo info;
        ASSERT_EQ(module_get_info(path.c_str(), &info), 1);
        EXPECT_EQ(info.type, 2);
        Module* m = module_load(path.c_str());
        ASSERT_NE(m, nullptr) << module_error_text();
        EXPECT_EQ(m->channel_count, t.channels);
        module_destroy(m);
    }
    // Tags the table holds up to 64 channels are recognised.
    for (const char* tag : {"33CH", "64CH"}) {
        ModuleInfo info;
        std::string path = write_file("tag.mod", build_mod(small_mod(tag, 33)));
        EXPECT_EQ(module_get_info(path.c_str(), &info), 1) << tag;
    }
    // The table's end mark and tags outside it are not tags.
    for (const char* tag : {"32FW", "65CH", "FLT8", "0CHN"}) {
        ModuleInfo info;
        std::string path = write_file("tag.mod", build_mod(small_mod(tag, 4)));
        EXPECT_EQ(module_get_info(path.c_str(), &info), -1) << tag;
        EXPECT_EQ(module_load(path.c_str()), nullptr) << tag;
        EXPECT_STREQ(module_error_text(), "Unsupported MOD type or unable to open file");
    }
}

TEST(ModuleTypes, FifteenSampleModsAndOtherFilesAreNotRecognised) {
    // An old 15-sample MOD: 20 + 15 * 30 + 2 + 128 header bytes, no tag.
    std::string mod15 = "old song";
    mod15.resize(20 + 15 * 30 + 2 + 128 + 64 * 4 * 4, '\0');
    for (int i = 0; i < 15; ++i) mod15[20 + 30 * i + 25] = 64;   // volume 64, finetune 0
    mod15[20 + 15 * 30] = 1;                                        // song length
    for (const auto& bytes : {mod15, std::string("RIFF plain text"), std::string()}) {
        std::string path = write_file("other.mod", bytes);
        ModuleInfo info;
        EXPECT_EQ(module_get_info(path.c_str(), &info), -1);
        EXPECT_STREQ(module_error_text(), "Unsupported MOD type or unable to open file");
        EXPECT_EQ(module_load(path.c_str()), nullptr);
        EXPECT_STREQ(module_error_text(), "Unsupported MOD type or unable to open file");
    }
    ModuleInfo info;
    EXPECT_EQ(module_get_info("/nonexistent/song.mod", &info), -1);
    EXPECT_EQ(module_load("/nonexistent/song.mod"), nullptr);
    EXPECT_EQ(module_get_info((FIXTURES + "dali.xm").c_str(), nullptr), -1);
}

TEST(ModuleTypes, TitlesAreCutAtTheirFieldAndAlwaysTerminated) {
    ModContent m = small_mod("M.K.", 4);
    m.title = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";   // longer than the 20-byte field
    std::string path = write_file("long.mod", build_mod(m));
    ModuleInfo info;
    std::memset(&info, 'x', sizeof info);
    ASSERT_EQ(module_get_info(path.c_str(), &info), 1);
    EXPECT_STREQ(info.title, "ABCDEFGHIJKLMNOPQRST");
    Module* loaded = module_load(path.c_str());
    ASSERT_NE(loaded, nullptr);
    EXPECT_STREQ(loaded->title, "ABCDEFGHIJKLMNOPQRST");
    module_destroy(loaded);

    // The engine's own format: recognised with its 29-byte title, never loaded.
    std::string jgm = "JGMOD 01 module : " + std::string(40, 'T');
    path = write_file("own.jgm", jgm);
    ASSERT_EQ(module_get_info(path.c_str(), &info), 1);
    EXPECT_EQ(info.type, 6);
    EXPECT_EQ(std::strlen(info.title), 29u);
    EXPECT_EQ(module_load(path.c_str()), nullptr);
}

// A package holding the XM at `at`, padded with zero bytes.
std::string package_with_xm_at(const std::string& xm, size_t at) {
    std::string p("\xC1\x83\x2A\x9E", 4);
    p.resize(at, '\0');
    return p + xm;
}

TEST(ModuleTypes, PackagesAreSearchedInAWindowOf500Positions) {
    std::string xm = read_bytes(FIXTURES + "mph.xm");
    struct Case {
        size_t at;
        int type;
    };
    for (Case c : {Case{4, 8}, Case{503, 8}, Case{504, -1}, Case{600, -1}}) {
        SCOPED_TRACE(c.at);
        std::string path = write_file("xm.umx", package_with_xm_at(xm, c.at));
        ModuleInfo info;
        int r = module_get_info(path.c_str(), &info);
        if (c.type < 0) {
            EXPECT_EQ(r, -1);
            EXPECT_EQ(module_load(path.c_str()), nullptr);
            continue;
        }
        ASSERT_EQ(r, 1);
        EXPECT_EQ(info.type, c.type);
        EXPECT_STREQ(info.title, "VoR Theme");
        Module* m = module_load(path.c_str());
        ASSERT_NE(m, nullptr) << module_error_text();
        EXPECT_EQ(m->channel_count, 8);
        module_destroy(m);
    }
    // An S3M's signature lies 44 bytes into its module, so a signature before
    // offset 45 gives no module start inside the package; at 44 the plain S3M
    // test, tried first, takes the file.
    std::string s3m = read_bytes(FIXTURES + "loser.s3m");
    std::string early("\xC1\x83\x2A\x9E", 4);
    early += std::string(16, '\0') + "SCRM" + std::string(600, '\0');
    std::string at44 = s3m;
    at44.replace(0, 4, "\xC1\x83\x2A\x9E", 4);
    std::string at48("\xC1\x83\x2A\x9E", 4);
    at48 += s3m;
    for (auto [bytes, type] : {std::pair{early, -1}, std::pair{at44, 3}, std::pair{at48, 7}}) {
        ModuleInfo info;
        int r = module_get_info(write_file("s3m.umx", bytes).c_str(), &info);
        EXPECT_EQ(r == 1 ? info.type : -1, type);
    }
}

// ---- bad input ----------------------------------------------------------------

void put32le(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}
void put16le(std::string& s, size_t at, uint32_t v) {
    s[at] = static_cast<char>(v);
    s[at + 1] = static_cast<char>(v >> 8);
}
uint32_t get16le(const std::string& s, size_t at) {
    return static_cast<uint8_t>(s[at]) | static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 8;
}
uint32_t get32le(const std::string& s, size_t at) { return get16le(s, at) | get16le(s, at + 2) << 16; }

TEST(ModuleBadInput, BrokenFilesGiveNullAndNothingPrinted) {
    ScriptedConsole io;
    std::vector<std::pair<std::string, std::string>> cases;   // name, bytes
    for (const char* f : {"tuxr.mod", "dali.xm", "area1-game2.mod", "autonom.s3m", "loser.umx", "mph.xm"}) {
        std::string whole = read_bytes(FIXTURES + f);
        for (size_t cut : {size_t(100), size_t(1084)})
            cases.push_back({std::string(f) + " cut at " + std::to_string(cut), whole.substr(0, cut)});
    }
    {
        std::string umx = read_bytes(FIXTURES + "loser.umx");   // the package says how long its music is
        cases.push_back({"umx cut by one byte", umx.substr(0, umx.size() - 1)});
    }
    cases.push_back({"zero-length xm", ""});
    {
        std::string header = build_mod(small_mod("M.K.", 4)).substr(0, 1084);   // a tag, no pattern
        cases.push_back({"mod without patterns", header});
    }
    {
        ModContent m = small_mod("M.K.", 4);
        m.orders = {0, 100};   // pattern 100 is not in the file
        cases.push_back({"mod claiming 101 patterns", build_mod(m)});
    }
    {
        std::string s3m = read_bytes(FIXTURES + "loser.s3m");
        std::string more_patterns = s3m;
        put16le(more_patterns, 36, 200);
        cases.push_back({"s3m claiming 200 patterns", more_patterns});
        std::string more_samples = s3m;
        put16le(more_samples, 34, 99);
        cases.push_back({"s3m claiming 99 samples", more_samples});
    }
    {
        std::string xm = read_bytes(FIXTURES + "dali.xm");
        std::string more_patterns = xm;
        put16le(more_patterns, 70, 60);
        cases.push_back({"xm claiming 60 patterns", more_patterns});
        // libxmp refuses an instrument of more than 32 samples.
        size_t instrument = 60 + get32le(xm, 60);
        for (uint32_t p = 0, n = get16le(xm, 70); p < n; ++p)
            instrument += get32le(xm, instrument) + get16le(xm, instrument + 7);
        std::string over_32 = xm;
        put16le(over_32, instrument + 27, 33);
        cases.push_back({"xm instrument claiming 33 samples", over_32});
    }
    {
        std::string umx = read_bytes(FIXTURES + "loser.umx");
        put32le(umx, 24, static_cast<uint32_t>(umx.size() + 1000));   // the export table
        cases.push_back({"umx export table past the end", umx});
    }
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        std::string path = write_file(name.find("xm") != std::string::npos ? "bad.xm" : "bad.mod", bytes);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        Module* m = module_load(path.c_str());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(m, nullptr);
        module_destroy(m);
    }
    EXPECT_EQ(io.output(), "");
}

// Found by fuzzing: 388 bytes of XM whose first instrument takes no room and
// claims 65535 samples whose headers take none either. The check stood on that
// spot for all 128 declared instruments, 8 million names and more than half a
// gigabyte under the sanitizers, before libxmp refused the file.
TEST(ModuleBadInput, AnInstrumentOfSamplesWithoutHeadersIsRefusedAtOnce) {
    std::string xm = "Extended Module: " + std::string(20, '\0') + "\x1a" + std::string(20, '\0');
    xm += std::string("\x04\x01", 2);   // version 1.04
    std::string header(20 + 256, '\0');
    put32le(header, 0, 276);   // header size
    put16le(header, 4, 1);     // orders
    put16le(header, 8, 2);     // channels
    put16le(header, 10, 1);    // patterns
    put16le(header, 12, 128);  // instruments
    xm += header;
    std::string pattern(9, '\0');
    put32le(pattern, 0, 9);
    put16le(pattern, 5, 1);   // rows
    put16le(pattern, 7, 2);   // packed size
    xm += pattern + "\x80\x80";
    std::string instrument(33, '\0');   // size 0
    put16le(instrument, 27, 65535);      // samples; their header size stays 0
    xm += instrument + std::string(8, '\0');
    ASSERT_EQ(xm.size(), 388u);

    ByteView view{reinterpret_cast<const uint8_t*>(xm.data()), xm.size()};
    ModuleLayout layout;
    EXPECT_FALSE(walk_module(MODULE_XM, view, view, layout));
    EXPECT_LE(layout.sample_names.size(), 32u * 128);
    std::string path = write_file("bad.xm", xm);
    Module* m = module_load(path.c_str());
    EXPECT_EQ(m, nullptr);
    module_destroy(m);
}

// Collections hold modules whose last sample lacks a few bytes; libxmp plays
// them, and what it refuses stays refused. Whatever it loads must sound like
// the whole file over the first seconds.
double rms_of_render(xmp_context ctx, int seconds) {
    if (xmp_start_player(ctx, 44100, 0) != 0) return -1;
    std::vector<int16_t> buf(44100 * 2);
    double sum = 0;
    size_t n = 0;
    for (int s = 0; s < seconds; ++s) {
        if (xmp_play_buffer(ctx, buf.data(), static_cast<int>(buf.size() * 2), 0) != 0) break;
        for (int16_t v : buf) sum += double(v) * v;
        n += buf.size();
    }
    xmp_end_player(ctx);
    return n ? std::sqrt(sum / n) : 0;
}

TEST(ModuleShortFiles, LibxmpDecidesWhatLoads) {
    ScriptedConsole io;
    ModContent big = small_mod("M.K.", 4);
    big.samples.push_back(square_sample("more", 16));
    std::string claims_more = build_mod(big);
    claims_more[20 + 30 + 22] = '\x7f';   // the second sample claims 65 KB
    std::string more_instruments = read_bytes(FIXTURES + "dali.xm");
    put16le(more_instruments, 72, 120);
    std::vector<std::pair<std::string, std::string>> wholes = {{"mod sample longer than the file", claims_more},
                                                               {"xm claiming 120 instruments", more_instruments}};
    for (const char* f : {"tuxr.mod", "hiscreen.mod", "area1-game2.mod", "dali.xm", "mph.xm", "finalman-quickie.xm",
                          "autonom.s3m", "loser.s3m"})
        wholes.push_back({f, read_bytes(FIXTURES + f)});
    int loaded_short = 0;
    for (const auto& [name, whole] : wholes) {
        std::vector<size_t> cuts = {0, 1, 2, 7, 16, whole.size() / 2, whole.size() / 4};
        for (size_t cut : cuts) {
            std::string bytes = whole.substr(0, whole.size() - cut);
            SCOPED_TRACE(name + " short by " + std::to_string(cut));
            xmp_context reference = xmp_create_context();
            bool plays = xmp_load_module_from_memory(reference, bytes.data(), static_cast<long>(bytes.size())) == 0;
            double reference_rms = plays ? rms_of_render(reference, 4) : 0;
            if (plays) xmp_release_module(reference);
            xmp_free_context(reference);

            std::string path = write_file(name.find(".xm") != std::string::npos ? "short.xm" : "short.mod", bytes);
            Module* m = module_load(path.c_str());
            EXPECT_EQ(m != nullptr, plays) << module_error_text();
            if (!m) continue;
            if (cut > 0 && cut <= 16) {
                ++loaded_short;
                EXPECT_GT(reference_rms, 100);   // heard, not a silent load
            }
            EXPECT_NEAR(rms_of_render(m->player, 4), reference_rms, reference_rms * 0.01);
            module_destroy(m);
        }
    }
    // Every fixture but the smallest (whose one pattern ends 16 bytes from its end) loads
    // short by 1, 2, 7 and 16 bytes.
    EXPECT_GE(loaded_short, 8 * 4 - 1);
    EXPECT_EQ(io.output(), "");
}

}  // namespace
