// SPDX-License-Identifier: MIT
// The sound thread: the terminal system's background manager, which drives
// Allegro's sound driver. Allegro's own background thread wakes every
// millisecond and runs the sound driver every 10 ms whatever the driver's
// fragment; this one runs it once per fragment, runs the streams' feeders
// right before (so that a stream half shorter than Allegro's 10 ms is never
// missed, and no stream needs a timer of its own), and sleeps while no voice
// plays. A player's loop may mix the due fragments itself (sound_mix_due); the
// thread then only watches, on a due time that whoever mixed pushes back, and
// mixes when the loop is late.
#include "platform/sound_thread.h"

#include <pthread.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/sleeper.h"
#include "platform/terminal_system.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int MAX_FUNCS = 16;
constexpr int MAX_FEEDERS = 4;
// Before a sound driver tells its fragment (and for the other background
// functions), the period Allegro's own thread keeps.
constexpr auto DEFAULT_PERIOD = std::chrono::microseconds(10000);
// Every this many fragments the driver is asked for one more: a sound card
// whose clock runs a little faster than ours is then never starved (a card
// with a full buffer takes nothing), and a device that takes everything at once
// (ALSA's null device) runs 0.1 % fast.
constexpr int EXTRA_FRAGMENT_EVERY = 1000;
// With no voice playing the device is still fed silence this long (a pause, a
// stop between two songs), then the thread sleeps until a voice starts.
constexpr auto QUIET_BEFORE_SLEEP = std::chrono::seconds(2);
// While a loop mixes, the thread waits this share of what the device still
// holds at a due time before it mixes in the loop's place, and only where the
// rest of that is at least WATCH_LEAST_LEFT (at the defaults two fragments of
// 1024 frames are left, 46 ms: the thread waits 11.6 ms).
constexpr int WATCH_GRACE_DIVISOR = 4;
constexpr auto WATCH_LEAST_LEFT = std::chrono::milliseconds(30);

struct Background {
    std::thread thread;
    std::atomic<bool> alive{false};
    // cli: held while the functions run; disable_interrupts counts up under it.
    std::mutex cli;
    std::condition_variable cli_cond;
    int cli_count = 0;
    bg_func funcs[MAX_FUNCS] = {};
    int max_func = 0;
    void (*feeders[MAX_FEEDERS])() = {};
    // The thread running the functions now, whichever it is.
    std::atomic<std::thread::id> runner{};
    // The thread's sleep: due at the next fragment (moved by whoever mixed),
    // woken by a voice that starts, a function registered, or the exit.
    Sleeper sleeper;
    // mix: held over a due time's check and its mixing, by the thread or by a
    // loop, so that a fragment is never mixed twice or skipped, and over the
    // installation and removal of the sound, which swap the driver that the
    // mixing reads. Taken before cli, and never while holding a lock a feeder
    // takes. The rest under it.
    std::mutex mix;
    bool asleep = true;              // no due time: the thread waits for a wake-up
    Clock::time_point next{};        // the due time
    Clock::time_point quiet_since{};
    int quiet = 0;                   // wakes in a row with no voice playing
    long count = 0;                  // wakes mixed, for the extra fragment
    // The sound driver's own: wrapped so that a voice made or started wakes the thread.
    void (*driver_init_voice)(int, const SAMPLE*) = nullptr;
    void (*driver_start_voice)(int) = nullptr;
    std::atomic<int> fragments_per_wake{1};     // mixed one after another at each wake
    // How long past a due time the thread leaves the mixing to a loop; 0 when no loop mixes.
    std::atomic<int64_t> watch_grace_ns{0};
    // The next wake (steady clock nanoseconds) and the time between wakes; -1 asleep.
    std::atomic<int64_t> next_wake_ns{-1};
    std::atomic<int64_t> wake_period_ns{-1};
    int quality = 2;                 // the mixer's quality as installed (the user's, or Allegro's own)
};

Background bg;

// A voice of the mixer plays when it has a play position.
bool any_voice_playing() {
    if (!digi_driver || digi_driver->id == DIGI_NONE || digi_driver->get_position != _mixer_get_position) return true;
    for (int i = 0; i < digi_driver->voices; ++i)
        if (_mixer_get_position(i) >= 0) return true;
    return false;
}

// The mixer interpolates between a voice's samples at quality 2. A voice that
// plays at the mixing rate with no sweep steps exactly one sample a frame, on
// whole samples (ours never change their frequency), where interpolating
// gives each sample as it stands: while every voice that plays does, the
// mixer runs at quality 1, which gives the same output for less work.
void choose_mixer_quality() {
    if (bg.quality < 2 || !digi_driver || digi_driver->get_position != _mixer_get_position) return;
    const int whole_step = get_mixer_frequency() << 12;   // the voices' frequencies are fixed point .12
    bool whole = true;
    for (int i = 0; i < digi_driver->voices && whole; ++i)
        if (_mixer_get_position(i) >= 0) whole = _phys_voice[i].freq == whole_step && _phys_voice[i].dfreq == 0;
    const int quality = whole ? 1 : bg.quality;
    if (get_mixer_quality() != quality) set_mixer_quality(quality);
}

Clock::duration fragment_period() {
    if (!digi_driver || !digi_driver->buffer_size || !_sound_installed) return DEFAULT_PERIOD;
    const int frames = digi_driver->buffer_size();
    const int rate = get_mixer_frequency();
    if (frames <= 0 || rate <= 0) return DEFAULT_PERIOD;
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(double(frames) / rate));
}

void wake_background() { sleeper_wake(bg.sleeper); }

int64_t steady_ns(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

void start_voice_and_wake(int voice) {
    if (bg.driver_start_voice) bg.driver_start_voice(voice);
    wake_background();
}

// An audio stream's voice is started by its first feeding, on this thread: a
// stream made while the thread sleeps must wake it, or it is never fed.
void init_voice_and_wake(int voice, const SAMPLE* sample) {
    if (bg.driver_init_voice) bg.driver_init_voice(voice, sample);
    wake_background();
}

// Runs the feeder and every function once; false when there is none.
bool run_functions() {
    std::unique_lock<std::mutex> l(bg.cli);
    bg.cli_cond.wait(l, [] { return bg.cli_count == 0; });
    if (bg.max_func == 0) return false;
    bg.runner.store(std::this_thread::get_id());
    for (auto feeder : bg.feeders)
        if (feeder) feeder();
    choose_mixer_quality();
    for (int n = 0; n < bg.max_func; ++n)
        if (bg.funcs[n]) bg.funcs[n](1);
    bg.runner.store(std::thread::id{});
    return true;
}

// With bg.mix held: no due time until a voice starts.
void fall_asleep() {
    bg.asleep = true;
    bg.wake_period_ns.store(-1, std::memory_order_relaxed);
    bg.next_wake_ns.store(-1, std::memory_order_relaxed);
    sleeper_set_due(bg.sleeper, nullptr);
}

// With bg.mix held, at or after the due time: the wake's fragments (the
// feeders before each; the ALSA output writes them in one), the next due time, and the thread's due time for it (a
// grace later while a loop mixes) and every period after it: a wake on time
// leaves the timer as it stands. The thread falls asleep instead when nothing
// is registered (no fragment is then mixed), or after a quiet spell.
void mix_wake() {
    const int per_wake = bg.fragments_per_wake.load(std::memory_order_relaxed);
    const auto period = fragment_period() * per_wake;
    for (int i = 0; i < per_wake; ++i) run_functions();
    if (++bg.count % EXTRA_FRAGMENT_EVERY == 0) run_functions();
    alsa_output_write();
    bg.next += period;
    // After a stall, one fragment is caught up at once and the rest dropped.
    const auto now = Clock::now();
    if (now > bg.next + period) bg.next = now;
    bool has_functions;
    {
        std::lock_guard<std::mutex> l(bg.cli);
        has_functions = bg.max_func > 0;
        bg.quiet = has_functions && !any_voice_playing() ? bg.quiet + 1 : 0;
    }
    if (bg.quiet == 1) bg.quiet_since = now;
    // The quiet fragments hand the device the last sound mixed and then
    // silence, so that nothing old is left in the driver's buffer.
    if (!has_functions || (bg.quiet > 2 && now - bg.quiet_since >= QUIET_BEFORE_SLEEP)) {
        fall_asleep();
        return;
    }
    bg.next_wake_ns.store(steady_ns(bg.next), std::memory_order_relaxed);
    bg.wake_period_ns.store(std::chrono::duration_cast<std::chrono::nanoseconds>(period).count(),
                            std::memory_order_relaxed);
    const Clock::time_point watch = bg.next + std::chrono::nanoseconds(bg.watch_grace_ns.load());
    sleeper_set_due(bg.sleeper, &watch, period);
}

void background_loop() {
    block_signals_but_faults(nullptr);
    pthread_setname_np(pthread_self(), "sound");
    while (bg.alive.load()) {
        const bool woken = sleeper_wait(bg.sleeper);
        if (!bg.alive.load()) break;
        std::lock_guard<std::mutex> l(bg.mix);
        if (bg.asleep) {
            if (!woken) continue;
            bg.asleep = false;
            bg.quiet = 0;
            // A device left to run dry takes its first call to recover.
            run_functions();
            bg.next = Clock::now();
        }
        // Woken early (a voice started, or a loop mixed after the due time
        // ended the sleep): the fragment is not due, and the due time stands.
        if (Clock::now() < bg.next) continue;
        mix_wake();
    }
}

int background_init() {
    bg.cli_count = 0;
    bg.max_func = 0;
    for (auto& f : bg.funcs) f = nullptr;
    if (!sleeper_open(bg.sleeper)) return -1;
    {
        std::lock_guard<std::mutex> l(bg.mix);
        bg.asleep = true;
        bg.quiet = 0;
        bg.count = 0;
    }
    bg.next_wake_ns.store(-1);
    bg.wake_period_ns.store(-1);
    bg.alive.store(true);
    bg.thread = std::thread(background_loop);
    return 0;
}

void background_exit() {
    if (!bg.thread.joinable()) return;
    bg.alive.store(false);
    wake_background();
    bg.thread.join();
    {
        std::lock_guard<std::mutex> l(bg.mix);
        bg.asleep = true;
    }
    bg.next_wake_ns.store(-1);
    bg.wake_period_ns.store(-1);
    sleeper_close(bg.sleeper);
}

void background_disable() {
    std::lock_guard<std::mutex> l(bg.cli);
    ++bg.cli_count;
}

void background_enable() {
    {
        std::lock_guard<std::mutex> l(bg.cli);
        --bg.cli_count;
    }
    bg.cli_cond.notify_one();
}

int background_disabled() { return bg.cli_count; }

// A sound driver registers its update here, after install_sound has made it
// the digi_driver: its voices are then made to wake the thread when they start.
int background_register(bg_func f) {
    background_disable();
    int i = 0;
    while (i < MAX_FUNCS && bg.funcs[i]) ++i;
    int result = -1;
    if (i < MAX_FUNCS) {
        bg.funcs[i] = f;
        if (i == bg.max_func) ++bg.max_func;
        result = 0;
    }
    if (digi_driver && digi_driver->id != DIGI_NONE && digi_driver->start_voice != start_voice_and_wake) {
        bg.driver_start_voice = digi_driver->start_voice;
        digi_driver->start_voice = start_voice_and_wake;
        bg.driver_init_voice = digi_driver->init_voice;
        digi_driver->init_voice = init_voice_and_wake;
    }
    background_enable();
    wake_background();
    return result;
}

int remove_function(bg_func f) {
    int i = 0;
    while (i < bg.max_func && bg.funcs[i] != f) ++i;
    if (i == bg.max_func) return -1;
    bg.funcs[i] = nullptr;
    if (i + 1 == bg.max_func)
        do --bg.max_func;
        while (bg.max_func > 0 && !bg.funcs[bg.max_func - 1]);
    return 0;
}

int background_unregister(bg_func f) {
    // From one of the functions themselves the lock is already held.
    if (std::this_thread::get_id() == bg.runner.load()) return remove_function(f);
    background_disable();
    int result;
    {
        std::lock_guard<std::mutex> l(bg.cli);
        result = remove_function(f);
    }
    background_enable();
    return result;
}

bg_manager background_manager = {
    1,
    background_init,
    background_exit,
    background_register,
    background_unregister,
    background_enable,
    background_disable,
    background_disabled,
};

}  // namespace

bg_manager* sound_thread_manager() { return &background_manager; }

std::mutex& sound_mix_lock() { return bg.mix; }

int sound_install() {
    std::lock_guard<std::mutex> l(bg.mix);
    const int r = install_sound(DIGI_AUTODETECT, MIDI_NONE, nullptr);
    if (r == 0) bg.quality = get_mixer_quality();
    return r;
}

void sound_remove() {
    std::lock_guard<std::mutex> l(bg.mix);
    remove_sound();
}

bool sound_add_feeder(void (*feeder)()) {
    background_disable();
    bool added = false;
    {
        std::lock_guard<std::mutex> l(bg.cli);
        added = std::find(std::begin(bg.feeders), std::end(bg.feeders), feeder) != std::end(bg.feeders);
        for (auto& f : bg.feeders) {
            if (added) break;
            if (!f) {
                f = feeder;
                added = true;
            }
        }
    }
    background_enable();
    return added;
}

void sound_remove_feeder(void (*feeder)()) {
    background_disable();
    {
        std::lock_guard<std::mutex> l(bg.cli);
        for (auto& f : bg.feeders)
            if (f == feeder) f = nullptr;
    }
    background_enable();
}

SoundWake sound_next_wake() {
    const int64_t period = bg.wake_period_ns.load(std::memory_order_relaxed);
    const int64_t next = bg.next_wake_ns.load(std::memory_order_relaxed);
    if (period <= 0 || next < 0) return SoundWake{-1, -1, false};
    const int64_t now = steady_ns(Clock::now());
    return SoundWake{std::max<int64_t>(0, next - now) / 1000, period / 1000, bg.watch_grace_ns.load() > 0};
}

bool sound_mix_due() {
    if (bg.watch_grace_ns.load() <= 0) return false;
    std::lock_guard<std::mutex> l(bg.mix);
    if (bg.asleep || Clock::now() < bg.next) return false;
    // As on the sound thread, no signal handler interrupts the device's writes:
    // a device that writes into a pipe (ALSA's file plugin) may wait there,
    // and a handler that does not restart it (Ctrl-Z's, the ending signals')
    // would fail the device. A signal meanwhile is handled right after.
    sigset_t before;
    block_signals_but_faults(&before);
    mix_wake();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return true;
}

void sound_mix_ahead(bool on) {
    // All but two fragments a wake leave the device at least two queued at its emptiest.
    const int count = get_config_int("sound", "alsa_numfrags", 0);
    const int per_wake = on && count >= 4 ? count - 2 : 1;
    bg.fragments_per_wake.store(per_wake, std::memory_order_relaxed);
    // What the device holds at a due time decides whether the thread can wait for a loop's mixing.
    const auto left = fragment_period() * (count - per_wake);
    const auto grace = left / WATCH_GRACE_DIVISOR;
    const bool watch = on && per_wake > 1 && left - grace >= WATCH_LEAST_LEFT;
    bg.watch_grace_ns.store(watch ? std::chrono::duration_cast<std::chrono::nanoseconds>(grace).count() : 0);
}
