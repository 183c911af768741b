// SPDX-License-Identifier: MIT
#include <allegro.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "platform/sound_thread.h"
#include "platform/stderr_capture.h"
#include "platform/terminal_system.h"
#include "tests/support/audio_analysis.h"
#include "tests/support/headless_sound.h"

TEST(HeadlessSound, PlaysInRealTimeAndCapturesWhatWasMixed) {
    HeadlessSound hs = headless_sound_setup();
    ASSERT_TRUE(headless_allegro_start(8));
    EXPECT_EQ(digi_driver->id, DIGI_ALSA);
    // One second of a 1 kHz square wave at full volume on a centred voice.
    SAMPLE* s = create_sample(16, 0, 44100, 44100);
    ASSERT_NE(s, nullptr);
    auto* data = static_cast<uint16_t*>(s->data);
    for (int i = 0; i < 44100; ++i) data[i] = static_cast<uint16_t>(0x8000 + ((i / 22) % 2 ? 6000 : -6000));
    auto start = std::chrono::steady_clock::now();
    int voice = play_sample(s, 255, 128, 1000, 0);
    ASSERT_GE(voice, 0);
    while (voice_get_position(voice) >= 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    destroy_sample(s);
    headless_allegro_stop();
    EXPECT_NEAR(took, 1.0, 0.15);
    std::vector<double> left = channel_of(read_captured(hs.raw_path), 0);
    size_t onset = first_above(left, 200);
    ASSERT_LT(onset + 22050, left.size());
    EXPECT_NEAR(dominant_frequency(left, onset + 1000, onset + 21000, 44100, 500, 2000), 44100.0 / 44, 5);
}

// A voice at half the mixing rate beside one at the mixing rate (which the
// mixer could mix without interpolating) is still heard interpolated: held
// samples would put the tone's image 26 dB below it, interpolated ones 53 dB.
TEST(HeadlessSound, AVoiceOffTheMixingRateIsInterpolatedBesideOneAtIt) {
    HeadlessSound hs = headless_sound_setup();
    ASSERT_TRUE(headless_allegro_start(8));
    SAMPLE* quiet = create_sample(16, 0, 44100, 4410);
    SAMPLE* tone = create_sample(16, 0, 22050, 11025);
    ASSERT_NE(quiet, nullptr);
    ASSERT_NE(tone, nullptr);
    std::fill_n(static_cast<uint16_t*>(quiet->data), 4410, uint16_t{0x8000});
    auto* data = static_cast<uint16_t*>(tone->data);
    for (int i = 0; i < 11025; ++i)
        data[i] = static_cast<uint16_t>(0x8000 + std::lrint(8000 * std::sin(2 * M_PI * 1000 * i / 22050.0)));
    const int held = play_sample(quiet, 255, 128, 1000, 1);
    ASSERT_GE(held, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int voice = play_sample(tone, 255, 128, 1000, 0);
    ASSERT_GE(voice, 0);
    while (voice_get_position(voice) >= 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    stop_sample(quiet);
    headless_allegro_stop();
    destroy_sample(quiet);
    destroy_sample(tone);
    std::vector<double> left = channel_of(read_captured(hs.raw_path), 0);
    const size_t onset = first_above(left, 200);
    ASSERT_LT(onset + 20000, left.size());
    const std::vector<double> heard(left.begin() + static_cast<long>(onset) + 1000,
                                    left.begin() + static_cast<long>(onset) + 19000);
    EXPECT_GT(thd_n_db(heard, 1000 / 44100.0), 40);
}

namespace {

std::string read_all(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The fragment Allegro's ALSA driver got, installed after sound_configure.
int fragment_after_configure(const char* user_file, uint32_t stream_length) {
    allegro_use_terminal_system();
    if (allegro_init() != 0 || install_timer() != 0) return -1;
    reserve_voices(8, -1);
    sound_configure(user_file, stream_length);
    if (install_sound(DIGI_AUTODETECT, MIDI_NONE, nullptr) != 0) return -2;
    const int frames = digi_driver->buffer_size ? digi_driver->buffer_size() : 0;
    headless_allegro_stop();
    return frames;
}

// Sound installed at the program's own fragments for the default stream
// length (the tests' allegro.cfg taken away): 1024 frames.
bool install_at_own_fragments(const HeadlessSound& hs) {
    std::remove((hs.dir + "/allegro.cfg").c_str());
    allegro_use_terminal_system();
    if (allegro_init() != 0 || install_timer() != 0) return false;
    reserve_voices(8, -1);
    sound_configure(nullptr, 9216);
    if (install_sound(DIGI_AUTODETECT, MIDI_NONE, nullptr) != 0) return false;
    return digi_driver->buffer_size() == 1024;
}

}  // namespace

TEST(HeadlessSound, FragmentsFollowTheStreamLengthUnlessAConfigurationSetsThem) {
    HeadlessSound hs = headless_sound_setup();
    const std::string tests_cfg = hs.dir + "/allegro.cfg";   // the tests' 441 frames
    EXPECT_EQ(fragment_after_configure(nullptr, 9216), 441);
    std::remove(tests_cfg.c_str());
    struct Case {
        uint32_t length;
        int frames;
    } cases[] = {{9216, 1024}, {1152, 256}, {144, 64}, {18, 64}};
    for (const Case& c : cases) EXPECT_EQ(fragment_after_configure(nullptr, c.length), c.frames) << c.length;
    // A user's file wins, and is only read.
    const std::string user = hs.dir + "/sound.cfg";
    const std::string text = "[sound]\nalsa_fragsize = 512\n";
    std::ofstream(user) << text;
    EXPECT_EQ(fragment_after_configure(user.c_str(), 144), 512);
    EXPECT_EQ(read_all(user), text);
    // A file that sets other things leaves the fragments to the program.
    std::ofstream(user) << "[sound]\nquality = 2\n";
    EXPECT_EQ(fragment_after_configure(user.c_str(), 1152), 256);
}

TEST(HeadlessSound, AVoiceStartedAfterTheSoundThreadSleepsPlaysAtOnce) {
    HeadlessSound hs = headless_sound_setup();
    ASSERT_TRUE(headless_allegro_start(8));
    // Nothing plays for longer than the thread keeps feeding silence.
    std::this_thread::sleep_for(std::chrono::milliseconds(2600));
    const size_t before = read_captured(hs.raw_path).size();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(read_captured(hs.raw_path).size(), before);   // asleep: nothing is written
    SAMPLE* s = create_sample(16, 0, 44100, 8820);
    ASSERT_NE(s, nullptr);
    auto* data = static_cast<uint16_t*>(s->data);
    for (int i = 0; i < 8820; ++i) data[i] = static_cast<uint16_t>(0x8000 + ((i / 22) % 2 ? 6000 : -6000));
    auto start = std::chrono::steady_clock::now();
    int voice = play_sample(s, 255, 128, 1000, 0);
    ASSERT_GE(voice, 0);
    while (voice_get_position(voice) >= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    destroy_sample(s);
    headless_allegro_stop();
    // 0.2 s of sound, mixed from the first fragment on.
    EXPECT_NEAR(took, 0.2, 0.05);
    std::vector<double> left = channel_of(read_captured(hs.raw_path), 0);
    ASSERT_GT(left.size(), before / 2 + 8820);
    // ALSA's file plugin still held a device buffer of silence (5 fragments of
    // 441) when the thread went to sleep; the pad follows it within two fragments.
    EXPECT_LT(first_above(left, 200), before / 2 + 7 * 441);
}

// Several fragments a wake, at the program's own six fragments of 1024: the
// sound keeps real time and has no break.
TEST(HeadlessSound, SeveralFragmentsAWakeKeepRealTimeWithoutBreaks) {
    HeadlessSound hs = headless_sound_setup();
    ASSERT_TRUE(install_at_own_fragments(hs));
    sound_mix_ahead(true);
    SAMPLE* s = create_sample(16, 0, 44100, 44100);
    ASSERT_NE(s, nullptr);
    auto* data = static_cast<uint16_t*>(s->data);
    for (int i = 0; i < 44100; ++i) data[i] = static_cast<uint16_t>(0x8000 + ((i / 22) % 2 ? 6000 : -6000));
    auto start = std::chrono::steady_clock::now();
    int voice = play_sample(s, 255, 128, 1000, 0);
    ASSERT_GE(voice, 0);
    while (voice_get_position(voice) >= 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The device's queue of fragments reaches the capture as silence follows.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    destroy_sample(s);
    sound_mix_ahead(false);
    headless_allegro_stop();
    EXPECT_NEAR(took, 1.0, 0.15);
    std::vector<double> left = channel_of(read_captured(hs.raw_path), 0);
    size_t onset = first_above(left, 200);
    ASSERT_LT(onset + 44100, left.size());
    for (size_t at = onset; at + 441 <= onset + 44100 - 441; at += 441)
        ASSERT_GT(rms(left, at, at + 441), 1000) << "a break at sample " << at - onset;
    EXPECT_NEAR(dominant_frequency(left, onset + 1000, onset + 43000, 44100, 500, 2000), 44100.0 / 44, 5);
}

namespace {

// Each run of the feeders: when, and on which thread.
struct FeederRun {
    std::chrono::steady_clock::time_point at;
    bool on_caller;
};
std::mutex feeder_runs_lock;
std::vector<FeederRun> feeder_runs;
std::thread::id caller_thread;

void record_feeder_run() {
    std::lock_guard<std::mutex> l(feeder_runs_lock);
    feeder_runs.push_back({std::chrono::steady_clock::now(), std::this_thread::get_id() == caller_thread});
}

// Mixes at each due time for a while, as a player's loop does, and also
// between them, as a loop woken by a key does: nothing is due then.
void mix_at_due_times(std::chrono::milliseconds length) {
    const auto end = std::chrono::steady_clock::now() + length;
    while (std::chrono::steady_clock::now() < end) {
        const SoundWake w = sound_next_wake();
        ASSERT_TRUE(w.loop_mixes);
        std::this_thread::sleep_for(std::chrono::microseconds(w.in_us));
        sound_mix_due();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        sound_mix_due();
    }
}

}  // namespace

// At the program's own fragments of 1024 a loop that mixes at the due
// times does all the mixing; when it stops, the sound thread mixes in its
// place within its grace, and hands the mixing back when the loop returns.
// Across both hand-overs every fragment is mixed once, none skipped.
TEST(HeadlessSound, ALoopMixesTheDueFragmentsAndTheSoundThreadStandsIn) {
    HeadlessSound hs = headless_sound_setup();
    ASSERT_TRUE(install_at_own_fragments(hs));
    caller_thread = std::this_thread::get_id();
    feeder_runs.clear();
    ASSERT_TRUE(sound_add_feeder(record_feeder_run));
    sound_mix_ahead(true);
    SAMPLE* s = create_sample(16, 0, 44100, 4410);
    ASSERT_NE(s, nullptr);
    auto* data = static_cast<uint16_t*>(s->data);
    for (int i = 0; i < 4410; ++i) data[i] = static_cast<uint16_t>(0x8000 + ((i / 22) % 2 ? 6000 : -6000));
    const int voice = play_sample(s, 255, 128, 1000, 1);
    ASSERT_GE(voice, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    using namespace std::chrono_literals;
    const double period_s = sound_next_wake().period_us / 1e6;
    const auto t0 = std::chrono::steady_clock::now();
    mix_at_due_times(1500ms);
    const auto t1 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(1500ms);   // the loop is away
    const auto t2 = std::chrono::steady_clock::now();
    mix_at_due_times(1500ms);
    const auto t3 = std::chrono::steady_clock::now();
    sound_remove_feeder(record_feeder_run);
    stop_sample(s);
    destroy_sample(s);
    sound_mix_ahead(false);
    headless_allegro_stop();

    const double fragment_s = 1024.0 / 44100;
    std::vector<FeederRun> runs;
    for (const FeederRun& r : feeder_runs)
        if (r.at >= t0 && r.at < t3) runs.push_back(r);
    ASSERT_GT(runs.size(), 100u);
    auto seconds = [](auto d) { return std::chrono::duration<double>(d).count(); };
    // Several fragments a wake, back to back: the count over the span is the span's.
    const int per_wake = static_cast<int>(std::lround(period_s / fragment_s));
    ASSERT_GE(per_wake, 2);
    const double span = seconds(runs.back().at - runs.front().at);
    EXPECT_NEAR(double(runs.size()), span / fragment_s + per_wake, 3.0) << "over " << span << " s";
    // Between two wakes never more than a wake's period and the thread's grace
    // (a quarter of the two fragments left), with room for a busy machine.
    double longest = 0;
    for (size_t i = 1; i < runs.size(); ++i) longest = std::max(longest, seconds(runs[i].at - runs[i - 1].at));
    EXPECT_LT(longest, period_s + 0.5 * fragment_s + 0.015);
    // Who mixed, a little after each hand-over.
    int loop_on_thread = 0, loop_runs = 0, away_on_caller = 0, away_runs = 0;
    for (const FeederRun& r : runs) {
        const bool loop_mixes = (r.at >= t0 + 100ms && r.at < t1) || (r.at >= t2 + 100ms);
        const bool away = r.at >= t1 + 100ms && r.at < t2;
        loop_runs += loop_mixes;
        loop_on_thread += loop_mixes && !r.on_caller;
        away_runs += away;
        away_on_caller += away && r.on_caller;
    }
    EXPECT_GT(loop_runs, 100);
    EXPECT_LE(loop_on_thread, loop_runs / 10) << "the sound thread mixed while the loop did";
    EXPECT_GT(away_runs, 50);
    EXPECT_EQ(away_on_caller, 0);
}

namespace {

// The crash handler of the death test's child: which fault, on which thread.
void report_fault(int sig) {
    char name[16] = {};
    prctl(PR_GET_NAME, name);
    char text[64];
    const int n = std::snprintf(text, sizeof text, "fault %d on %s\n", sig, name);
    if (n > 0) {
        [[maybe_unused]] ssize_t w = ::write(STDERR_FILENO, text, static_cast<size_t>(n));
    }
    _exit(3);
}

void* no_access_page = nullptr;

void read_no_access_page() {
    [[maybe_unused]] volatile int value = *static_cast<volatile int*>(no_access_page);
}

void illegal_instruction() { __builtin_trap(); }

// Sound and timers running, a crash handler for the faults; then the fault,
// as a feeder on the sound thread or as a timer on the timer thread.
void fault_on(bool sound_thread, void (*fault)()) {
    HeadlessSound hs = headless_sound_setup();
    if (!headless_allegro_start(8)) _exit(1);
    no_access_page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    struct sigaction crash{};
    crash.sa_handler = report_fault;
    sigemptyset(&crash.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) sigaction(sig, &crash, nullptr);
    if (sound_thread)
        sound_add_feeder(fault);
    else
        install_int(fault, 5);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    _exit(2);   // no fault came
}

}  // namespace

// A fault on the sound thread or on the timer thread reaches the crash
// handler, as on any other thread: the one that gives the terminal back.
TEST(HeadlessSoundDeathTest, AFaultOnTheSoundOrTimerThreadReachesTheCrashHandler) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        bool sound_thread;
        void (*fault)();
        const char* report;
    } cases[] = {
        {true, read_no_access_page, "fault 11 on sound"},
        {true, illegal_instruction, "fault 4 on sound"},
        {false, read_no_access_page, "fault 11 on timer"},
        {false, illegal_instruction, "fault 4 on timer"},
    };
    for (const Case& c : cases)
        EXPECT_EXIT(fault_on(c.sound_thread, c.fault), testing::ExitedWithCode(3), c.report) << c.report;
}

namespace {

// The capture's configuration, its device there or missing: written anew
// under another inode, so that ALSA reads it again at the next opening.
void capture_device_present(const HeadlessSound& hs, bool present) {
    headless_sound_write_config(hs.dir, hs.raw_path);
    const std::string path = hs.dir + "/asound.conf";
    std::string text = read_all(path);
    if (!present) text.replace(text.find("type file"), 9, "type missing_kind");
    std::ofstream(path + ".new") << text;
    std::rename((path + ".new").c_str(), path.c_str());
}

// Ends the shell and the cat that ALSA's file plugin started to read its pipe.
void end_capture_readers() {
    DIR* proc = opendir("/proc");
    std::vector<std::pair<int, int>> readers;   // (pid, parent)
    while (dirent* e = readdir(proc)) {
        const int pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        std::string stat = read_all("/proc/" + std::string(e->d_name) + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        const std::string name = stat.substr(stat.find('(') + 1, close - stat.find('(') - 1);
        int parent = 0;
        std::sscanf(stat.c_str() + close + 2, "%*c %d", &parent);
        if (name == "sh" || name == "cat") readers.emplace_back(pid, parent);
    }
    closedir(proc);
    for (const auto& [pid, parent] : readers)
        if (parent == getpid()) {
            for (const auto& [child, its_parent] : readers)
                if (its_parent == pid) kill(child, SIGKILL);
            kill(pid, SIGKILL);
        }
}

template <typename Done>
bool within(std::chrono::milliseconds limit, Done done) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace

// The output fails under a playing voice and a stopped one, and for a while
// the device cannot be opened; meanwhile the voices can still be changed. Once
// the device opens again the playing voice is heard again at its frequency,
// and the stopped one starts from where it stood.
TEST(HeadlessSound, AFailedOutputIsOpenedAgainWithItsVoicesWhereTheyWere) {
    HeadlessSound hs = headless_sound_setup();
    std::signal(SIGPIPE, SIG_IGN);
    stderr_capture();
    ASSERT_TRUE(headless_allegro_start(8));
    SAMPLE* s = create_sample(16, 0, 44100, 88200);
    ASSERT_NE(s, nullptr);
    auto* data = static_cast<uint16_t*>(s->data);
    for (int i = 0; i < 88200; ++i) data[i] = static_cast<uint16_t>(0x8000 + ((i / 22) % 2 ? 6000 : -6000));
    const int playing = allocate_voice(s), stopped = allocate_voice(s);
    ASSERT_GE(playing, 0);
    ASSERT_GE(stopped, 0);
    voice_set_playmode(playing, PLAYMODE_LOOP);
    voice_set_position(stopped, 30000);
    voice_start(playing);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    capture_device_present(hs, false);
    end_capture_readers();
    ASSERT_TRUE(within(std::chrono::seconds(5), sound_output_down));
    EXPECT_FALSE(sound_reopen_due());   // the device is missing
    EXPECT_FALSE(sound_reopen_due());   // the next try is a second away
    voice_set_frequency(playing, 22050);
    voice_set_frequency(playing, 44100);
    voice_set_volume(stopped, 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_FALSE(sound_reopen_due());   // still missing
    EXPECT_TRUE(sound_output_down());

    capture_device_present(hs, true);
    EXPECT_FALSE(sound_reopen_due());   // a second has not passed since the last try
    ASSERT_TRUE(within(std::chrono::milliseconds(1500), sound_reopen_due));
    EXPECT_FALSE(sound_output_down());
    const size_t reopened = read_captured(hs.raw_path).size() / 2;
    // A stopped voice tells its position only while it plays: it is started
    // and read with the sound thread held off, whose first wake after the
    // reopening fills the device's whole queue.
    int stopped_at = -1;
    {
        std::lock_guard<std::mutex> mixing(sound_mix_lock());
        voice_start(stopped);
        stopped_at = voice_get_position(stopped);
        voice_stop(stopped);
    }
    EXPECT_EQ(stopped_at, 30000);
    ASSERT_TRUE(within(std::chrono::seconds(3), [&] { return read_captured(hs.raw_path).size() / 2 > reopened + 22050; }));
    EXPECT_GE(voice_get_position(playing), 0);
    deallocate_voice(playing);
    deallocate_voice(stopped);
    destroy_sample(s);
    headless_allegro_stop();
    std::vector<double> left = channel_of(read_captured(hs.raw_path), 0);
    const size_t onset = first_above(left, 200, reopened);
    ASSERT_LT(onset + 11025, left.size());
    EXPECT_NEAR(dominant_frequency(left, onset, onset + 11025, 44100, 500, 2000), 44100.0 / 44, 5);
}
