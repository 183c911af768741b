// SPDX-License-Identifier: MIT
// The module player with keys arriving in real time and the sound captured.
#include <allegro.h>
#include <gtest/gtest.h>

#include <cmath>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include <unistd.h>

#include "core/jukebox.h"
#include "library/song_list.h"
#include "modules/module_engine.h"
#include "players/module_player.h"
#include "tests/modules/mod_builder.h"
#include "tests/modules/sound_fixture.h"
#include "tests/modules/timed_console.h"
#include "tests/modules/tone_analysis.h"
#include "tests/support/audio_analysis.h"

namespace {

const std::string FIXTURES = std::string(VINYLOX_FIXTURES) + "/modules/";

// Key sequences as an xterm sends them.
const std::string F5 = "\x1b[15~", F6 = "\x1b[17~", F7 = "\x1b[18~", UP = "\x1b[A", DOWN = "\x1b[B",
                  RIGHT = "\x1b[C", INS = "\x1b[2~", DEL = "\x1b[3~", BACKSPACE = "\x7f", ALT5 = "\x1b" "5";

// LED escapes the console writes to an xterm.
const std::string LEDS_NUM = "\x1b[0q\x1b[1q", LEDS_NUM_CAPS = "\x1b[0q\x1b[1q\x1b[2q",
                  LEDS_ALL = "\x1b[0q\x1b[1q\x1b[2q\x1b[3q";

class ModulePlayer : public HeadlessSoundTest {
protected:
    void SetUp() override {
        setenv("TERM", "xterm", 1);
        HeadlessSoundTest::SetUp();
        jb_.songs = songs_.get();
    }

    // Plays song 0, the file at path, and gives play_module_song's result.
    int play(const std::string& path) {
        songs_->song_count = 0;
        song_list_add(*songs_, path.c_str(), SONG_MODULE);
        return play_module_song(jb_, 0, 1);
    }

    static size_t count_of(const std::string& hay, const std::string& needle) {
        size_t n = 0;
        for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
        return n;
    }

    std::unique_ptr<SongList> songs_ = std::make_unique<SongList>();
    Jukebox jb_;
};

// Orders of one fast pattern each (speed 1: 1.28 s an order), the first
// starting a square tone unless silent.
std::string positions_mod(int orders, bool silent = false) {
    ModContent m;
    m.title = "positions";
    m.orders.clear();
    m.samples.push_back(square_sample("square", 16));
    for (int i = 0; i < orders; ++i) {
        std::vector<ModCell> p = empty_pattern(4);
        p[0] = {silent ? 0 : 214, silent ? 0 : 1, 0xF, 1};
        m.patterns.push_back(p);
        m.orders.push_back(i);
    }
    return write_file("positions.mod", build_mod(m));
}

TEST_F(ModulePlayer, ShowsTheSongAndItsStatusUntilACommandKey) {
    TimedConsole con;
    con.at(700, "q");
    std::string path = write_file("tone.mod", build_mod(on_off_tone_mod(1)));
    EXPECT_EQ(play(path), 'q');
    EXPECT_EQ(jb_.cmd.pending_command, 'q');
    const std::string& out = con.output();
    // Hidden cursor, "Loading..." and back up onto its row for the cyan line.
    EXPECT_EQ(out.rfind("\x1b[?25lLoading...\r\n\r\x1b[1A", 0), 0u) << out.substr(0, 80);
    EXPECT_NE(out.find("\x1b[0;36mSong name:on-off tone" + std::string(24, ' ') +
                       "N\u00ba of Channels:4    Size:2Kb\x1b[0m\n\r"),
              std::string::npos);
    // The status line is rewritten in place as the rows go by (120 ms a row).
    for (const char* row : {"000", "001", "002", "003", "004"})
        EXPECT_NE(out.find(std::string("Pattern: 000/001, Row: ") + row + ", BPM: 125 \r"), std::string::npos) << row;
    // One order: Num and Caps Lock, then all three at once; Num Lock alone at the end.
    size_t caps = out.find(LEDS_NUM_CAPS), all = out.find(LEDS_ALL), last = out.rfind(LEDS_NUM);
    ASSERT_NE(caps, std::string::npos);
    ASSERT_NE(all, std::string::npos);
    EXPECT_LT(caps, all);
    EXPECT_GT(last, all);
    EXPECT_NE(out.find("\x1b[?25h", last - 20), std::string::npos);   // the cursor is back
}

TEST_F(ModulePlayer, EndsByItselfWithResultZero) {
    TimedConsole con;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(play(positions_mod(1)), 0);
    EXPECT_EQ(jb_.cmd.pending_command, 0);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_NEAR(took, 1.28, 0.3);
}

TEST_F(ModulePlayer, RefusesFilesItCannotPlay) {
    std::ifstream it(FIXTURES + "gd-matth.it", std::ios::binary);
    std::string matth{std::istreambuf_iterator<char>(it), {}};
    // Short names, so that the refusal fits on one row.
    for (std::string path : {write_file("matth.it", matth), write_file("text.mod", "not a module at all")}) {
        SCOPED_TRACE(path);
        TimedConsole con;
        EXPECT_EQ(play(path), 0);
        const std::string& out = con.output();
        std::string refusal = "\r\n" + path + " is not a valid module type. Sorry!\r\n";
        ASSERT_NE(out.find(refusal), std::string::npos) << out;
        bool it = path.find(".it") != std::string::npos;
        EXPECT_EQ(out.find("Matthias\r\n" + refusal) != std::string::npos, it);
        EXPECT_EQ(out.find("Song name:"), std::string::npos);
    }
}

TEST_F(ModulePlayer, PitchTempoAndNormalKeysAreHeard) {
    TimedConsole con;
    con.at(1800, F6).at(3600, "f").at(5400, "p").at(7200, "q");
    // Where the sound of each phase lies in the capture: 0.4 s after each key, for 1.3 s.
    size_t bounds[4][2] = {};
    std::thread marks([&] {
        auto start = std::chrono::steady_clock::now();
        for (int k = 0; k < 4; ++k)
            for (int e = 0; e < 2; ++e) {
                std::this_thread::sleep_until(start + std::chrono::milliseconds(400 + 1800 * k + 1300 * e));
                bounds[k][e] = captured_frames();
            }
    });
    EXPECT_EQ(play(write_file("tone.mod", build_mod(on_off_tone_mod(2)))), 'q');
    marks.join();
    std::vector<double> left = captured_left();
    ToneMeasure t[4];
    for (int k = 0; k < 4; ++k) {
        t[k] = measure_tone(left, bounds[k][0], bounds[k][1]);
        ASSERT_GE(t[k].cycles, 4) << k;
    }
    // F6: pitch and tempo up 1 %; f: both back; p: tempo alone up 1 %.
    EXPECT_NEAR(t[1].frequency / t[0].frequency, 1.01, 0.002);
    EXPECT_NEAR(t[1].cycle / t[0].cycle, 1 / 1.01, 0.0015);
    EXPECT_NEAR(t[2].frequency / t[0].frequency, 1.0, 0.002);
    EXPECT_NEAR(t[2].cycle / t[0].cycle, 1.0, 0.0015);
    EXPECT_NEAR(t[3].frequency / t[0].frequency, 1.0, 0.002);
    EXPECT_NEAR(t[3].cycle / t[0].cycle, 1 / 1.01, 0.0015);
    const std::string& out = con.output();
    EXPECT_NE(out.find("Pitch:+1%   "), std::string::npos);
    EXPECT_NE(out.find("Pitch:0%   "), std::string::npos);
    EXPECT_NE(out.find("Time streching:+1% "), std::string::npos);
}

TEST_F(ModulePlayer, CountersGoOnPastTheEnginesLimits) {
    TimedConsole con;
    std::string down;
    for (int i = 0; i < 101; ++i) down += F5;
    con.at(200, down).at(400, "o").at(600, "q");
    EXPECT_EQ(play(positions_mod(2)), 'q');
    const std::string& out = con.output();
    // At 0 % pitch F5 changes nothing but shows the line again; tempo stops at 0 too.
    EXPECT_EQ(count_of(out, "Pitch:-100%"), 2u);
    EXPECT_EQ(out.find("Pitch:-101%"), std::string::npos);
    EXPECT_NE(out.find("Time streching:-100% "), std::string::npos);
    EXPECT_EQ(module_play_state().pitch_percent, 1);
}

TEST_F(ModulePlayer, VolumeKeysStepByTwoWithinTheByte) {
    struct Case {
        int start;
        std::string keys;
        int end;
        std::vector<std::string> shown, not_shown;
    };
    const Case cases[] = {
        // Each line wipes the rest of its field (to the row's end) before its return.
        {255, UP + DOWN + DOWN, 251, {"Volumen:253   \033[K\r", "Volumen:251   \033[K\r"}, {"Volumen:257"}},
        {254, UP, 254, {}, {"Volumen:"}},
        {1, DOWN, 1, {}, {"Volumen:"}},
        {2, DOWN + DOWN + UP, 2, {"Volumen:0   \033[K\r", "Volumen:2    \033[K\r"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        TimedConsole con;
        con.at(100, c.keys).at(300, "q");
        jb_.settings.volume = static_cast<uint8_t>(c.start);
        EXPECT_EQ(play(positions_mod(2)), 'q');
        EXPECT_EQ(jb_.settings.volume, c.end);
        for (const auto& s : c.shown) EXPECT_NE(con.output().find(s), std::string::npos) << s;
        for (const auto& s : c.not_shown) EXPECT_EQ(con.output().find(s), std::string::npos) << s;
    }
}

TEST_F(ModulePlayer, KeysThatStayInThePlayer) {
    // The tag list writes its file into the current directory.
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    std::string scratch = write_file("scratch-marker", "");
    scratch.resize(scratch.rfind('/'));
    ASSERT_EQ(chdir(scratch.c_str()), 0);
    TimedConsole con;
    // F7, a key that is no command, the song list, the tag list (answering its
    // print question), help, an unloaded pad, Del: none ends the song; q does.
    con.at(200, F7 + "k" + "m" + "t").at(300, "n").at(400, "h" + ALT5 + DEL).at(700, "q");
    EXPECT_EQ(play(positions_mod(2)), 'q');
    ASSERT_EQ(chdir(here), 0);
    const std::string& out = con.output();
    EXPECT_NE(out.find("Song File list:"), std::string::npos);
    EXPECT_NE(out.find("Information saved in TAGSMP3.TXT"), std::string::npos);
    EXPECT_NE(out.find("Vinylox by Orvend"), std::string::npos);
    EXPECT_NE(out.find("Track 0 marked  \033[K\r"), std::string::npos);
}

TEST_F(ModulePlayer, AKeyLeftByTheSongListEndsTheSong) {
    songs_->song_count = 0;
    song_list_add(*songs_, positions_mod(2).c_str(), SONG_MODULE);
    for (int i = 1; i < 28; ++i) {
        std::string path = (i < 10 ? "c:\\0" : "c:\\") + std::to_string(i) + ".mod";
        song_list_add(*songs_, path.c_str(), SONG_MODULE);
    }
    TimedConsole con;
    con.at(200, "m").at(400, "x");   // x at the list's page prompt
    EXPECT_EQ(play_module_song(jb_, 0, 28), 'x');
    EXPECT_NE(con.output().find("Song List   - - - - Press Space to continue"), std::string::npos);
}

TEST_F(ModulePlayer, SamplePadsPlayOverTheModule) {
    // A 440 Hz pad, one second long, over a silent module.
    SAMPLE* pad = create_sample(16, 0, 44100, 44100);
    ASSERT_NE(pad, nullptr);
    auto* data = static_cast<uint16_t*>(pad->data);
    for (int i = 0; i < 44100; ++i) data[i] = static_cast<uint16_t>(0x8000 + 12000 * std::sin(2 * M_PI * 440 * i / 44100));
    jb_.settings.samples[0] = pad;
    jb_.settings.sample_count = 1;
    TimedConsole con;
    con.at(300, "\x1b" "2").at(400, "\x1b" "1").at(1100, "q");   // no pad 2; pad 1
    size_t from = 0, to = 0;
    std::thread marks([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(550));
        from = captured_frames();
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        to = captured_frames();
    });
    EXPECT_EQ(play(positions_mod(2, true)), 'q');
    marks.join();
    std::vector<double> left = captured_left();
    EXPECT_GT(rms(left, from, to), 1000);
    EXPECT_NEAR(dominant_frequency(left, from, to, 44100, 200, 2000), 440, 3);
    jb_.settings.sample_count = 0;
    destroy_sample(pad);
}

TEST_F(ModulePlayer, CommandKeysEndTheSongAndComeBack) {
    struct Case {
        std::string keys;
        int result;
    };
    for (const Case& c : {Case{"\x1b", 27}, Case{"\xc2\xba", static_cast<int8_t>(167)}, Case{"A", 'a'}}) {
        TimedConsole con;
        con.at(200, c.keys);
        EXPECT_EQ(play(positions_mod(2)), c.result);
        EXPECT_EQ(jb_.cmd.pending_command, static_cast<uint8_t>(c.result));
    }
}

TEST_F(ModulePlayer, EndWarningFollowsJumps) {
    TimedConsole con;
    // Six orders: Right to 1 (5 from the end), three more to 4 (2 from the end),
    // BackSpace to the start again; the same once more, and Ins before any Del
    // back to the start.
    con.at(300, RIGHT).at(600, RIGHT + RIGHT + RIGHT).at(900, BACKSPACE);
    con.at(1200, RIGHT).at(1500, RIGHT + RIGHT + RIGHT).at(1800, INS).at(2100, "q");
    EXPECT_EQ(play(positions_mod(6)), 'q');
    const std::string& out = con.output();
    std::vector<std::string> seen;
    for (size_t at = out.find("\x1b[0q"); at != std::string::npos; at = out.find("\x1b[0q", at + 1)) {
        size_t end = at + 4;
        while (out.compare(end, 2, "\x1b[") == 0 && out[end + 3] == 'q' && out[end + 2] != '0') end += 4;
        seen.push_back(out.substr(at, end - at));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{LEDS_NUM_CAPS, LEDS_ALL, LEDS_NUM, LEDS_NUM_CAPS, LEDS_ALL, LEDS_NUM}));
}

TEST_F(ModulePlayer, PauseBlinksAndSwallowsOneKey) {
    TimedConsole con;
    con.at(300, "/").at(600, "q").at(1100, "q");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(play(positions_mod(2)), 'q');
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GT(took, 1.05);   // the first q only ended the pause
    const std::string& out = con.output();
    // Blinking red on the row below the status, then erased and back up two rows onto the status row.
    EXPECT_NE(out.find("\x1b[0;31;5m\n\rPaused\x1b[0m\r      \n\r\r\x1b[2A"), std::string::npos);
}

TEST_F(ModulePlayer, ListsInstrumentsOfXmFilesAndSamplesOfTheOthers) {
    struct Case {
        std::string file;
        std::string first;   // the first entry
        int entries;
        bool instruments;
        std::string last_page_entry = "";
    };
    const Case cases[] = {
        {"dali.xm", "\r\n01>Hihat-silent                  ", 19, true},
        {"area1-game2.mod", "\r\n01>", 7, false},   // an XM by its content, a MOD by its name
        {"tuxr.mod", "\r\n03>touch           ", 31, false, "\r\n27>" + std::string(37, ' ')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TimedConsole con;
        con.at(200, "i").at(400, " ").at(600, "q");
        EXPECT_EQ(play(FIXTURES + c.file), 'q');
        const std::string& out = con.output();
        EXPECT_NE(out.find(c.first), std::string::npos);
        auto entry = [](int k) { return "\r\n" + std::string(k < 10 ? "0" : "") + std::to_string(k) + ">"; };
        EXPECT_NE(out.find(entry(c.entries)), std::string::npos);
        EXPECT_EQ(out.find(entry(c.entries + 1)), std::string::npos);
        // A page prompt after every 27th entry, waiting for a key.
        const char* prompt = c.instruments ? "\nInstrument List   - - - - Press Space to continue - - - -"
                                           : "\nSample List   - - - - Press Space to continue - - - -";
        EXPECT_EQ(count_of(out, prompt), c.entries >= 27 ? 1u : 0u);
        if (c.entries >= 27) {
            EXPECT_NE(out.find(c.last_page_entry + "\r" + prompt), std::string::npos);
        }
    }
}

}  // namespace
