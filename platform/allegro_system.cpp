// SPDX-License-Identifier: MIT
// Allegro's Unix build only offers an X11 system driver (which opens a display
// and takes over the crash signals) and an empty one without a timer. This
// driver is made of Allegro's own Unix pieces (the module loader that brings
// in the ALSA sound driver, the rest function) and of two of our own: the
// background thread that drives the sound driver, and the timer thread.
//
// Allegro's background thread wakes every millisecond and runs the sound
// driver every 10 ms whatever the driver's fragment; ours runs it once per
// fragment, runs the streams' feeders right before (so that a stream half
// shorter than Allegro's 10 ms is never missed, and no stream needs a timer
// of its own), and sleeps while no voice plays. A player's loop may mix the
// due fragments itself (sound_mix_due); the thread then only watches, on a
// timer that whoever mixed pushes back, and mixes when the loop is late.
// Allegro's timer thread wakes 36 times a second with no timer installed;
// ours sleeps until a timer is due. Allegro's ALSA driver goes on writing to a
// device that failed; the players' loops have it closed and opened again under
// Allegro's mixer, whose voices go on.
#include "platform/allegro_system.h"

#include <alsa/asoundlib.h>
#include <allegro.h>
#include <allegro/internal/aintern.h>
#include <allegro/platform/aintunix.h>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/stderr_capture.h"

namespace {

constexpr int SYSTEM_TERMINAL = AL_ID('V', 'T', 'R', 'M');
constexpr int TIMER_QUIET = AL_ID('Q', 'T', 'M', 'R');

using Clock = std::chrono::steady_clock;

// Blocks every signal on the calling thread but the faults (the mask before
// in *before, when given): the sound output's writes and the timers' calls are
// never interrupted, and a fault there still reaches the crash handler, which
// gives the terminal back. A fault that is blocked kills the process at once.
void block_signals_but_faults(sigset_t* before) {
    sigset_t mask;
    sigfillset(&mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) sigdelset(&mask, sig);
    pthread_sigmask(SIG_BLOCK, &mask, before);
}

// ---- the background thread ---------------------------------------------------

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
    // The thread's sleep: a timer for the next due fragment (absolute, on the
    // steady clock, re-armed by whoever mixed) and an event for a voice that
    // starts, a function registered, or the exit.
    int timer_fd = -1;
    int event_fd = -1;
    // mix: held over a due time's check and its mixing, by the thread or by a
    // loop, so that a fragment is never mixed twice or skipped, and over the
    // installation and removal of the sound, which swap the driver that the
    // mixing reads. Taken before cli, and never while holding a lock a feeder
    // takes. The rest under it.
    std::mutex mix;
    bool asleep = true;              // no due time: the thread waits for the event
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

void wake_background() {
    if (bg.event_fd < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(bg.event_fd, &one, sizeof one);
}

int64_t steady_ns(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// The thread's timer at t (on CLOCK_MONOTONIC, the steady clock's), or off.
void arm_timer(const Clock::time_point* t) {
    itimerspec spec{};
    if (t) {
        const int64_t ns = std::max<int64_t>(1, steady_ns(*t));
        spec.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
        spec.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
    }
    timerfd_settime(bg.timer_fd, TFD_TIMER_ABSTIME, &spec, nullptr);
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
    arm_timer(nullptr);
}

// With bg.mix held, at or after the due time: the wake's fragments (the
// feeders before each), the next due time, and the thread's timer for it (a
// grace later while a loop mixes). The thread falls asleep instead when
// nothing is registered (no fragment is then mixed), or after a quiet spell.
void mix_wake() {
    const int per_wake = bg.fragments_per_wake.load(std::memory_order_relaxed);
    const auto period = fragment_period() * per_wake;
    for (int i = 0; i < per_wake; ++i) run_functions();
    if (++bg.count % EXTRA_FRAGMENT_EVERY == 0) run_functions();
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
    arm_timer(&watch);
}

// Reads an eventfd's or a timerfd's count, so that it stops being readable;
// false when there was none (another reader, or a timer re-armed meanwhile).
bool take_count(int fd) {
    uint64_t n;
    return read(fd, &n, sizeof n) == static_cast<ssize_t>(sizeof n);
}

void background_loop() {
    block_signals_but_faults(nullptr);
    pthread_setname_np(pthread_self(), "sound");
    while (bg.alive.load()) {
        pollfd fds[2] = {{bg.timer_fd, POLLIN, 0}, {bg.event_fd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        const bool woken = (fds[1].revents & POLLIN) && take_count(bg.event_fd);
        if (fds[0].revents & POLLIN) take_count(bg.timer_fd);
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
        // Woken early (a voice started, or a loop mixed after the timer fired):
        // the fragment is not due, and the timer stands.
        if (Clock::now() < bg.next) continue;
        mix_wake();
    }
}

int background_init() {
    bg.cli_count = 0;
    bg.max_func = 0;
    for (auto& f : bg.funcs) f = nullptr;
    bg.timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    bg.event_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (bg.timer_fd < 0 || bg.event_fd < 0) {
        if (bg.timer_fd >= 0) close(bg.timer_fd);
        if (bg.event_fd >= 0) close(bg.event_fd);
        bg.timer_fd = bg.event_fd = -1;
        return -1;
    }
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
    close(bg.timer_fd);
    close(bg.event_fd);
    bg.timer_fd = bg.event_fd = -1;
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

// ---- the timer thread ----------------------------------------------------------

struct TimerThread {
    std::thread thread;
    std::mutex m;
    std::condition_variable cond;
    bool alive = false;
    bool changed = false;
    // Held while the timers run; the sound output's reopening holds it too,
    // as timers change voices (Allegro's sweeps among them).
    std::mutex ticking;
};

TimerThread tmr;
TIMER_DRIVER quiet_timer;

bool any_timer_installed() {
    for (int i = 0; i < MAX_TIMERS; ++i)
        if ((_timer_queue[i].proc || _timer_queue[i].param_proc) && _timer_queue[i].speed > 0) return true;
    return false;
}

constexpr double TIMER_TICKS_PER_US = TIMERS_PER_SECOND / 1e6;

void timer_loop() {
    block_signals_but_faults(nullptr);
    pthread_setname_np(pthread_self(), "timer");
    long interval = 0;
    Clock::time_point last = Clock::now();
    while (true) {
        bool idle;
        {
            std::unique_lock<std::mutex> l(tmr.m);
            if (!tmr.alive) break;
            auto stop = [] { return !tmr.alive || tmr.changed; };
            idle = !any_timer_installed();
            if (idle) {
                tmr.cond.wait(l, stop);
            } else {
                const auto delay = std::chrono::microseconds(static_cast<long>(interval / TIMER_TICKS_PER_US));
                tmr.cond.wait_for(l, delay, stop);
            }
            tmr.changed = false;
            if (!tmr.alive) break;
        }
        const auto now = Clock::now();
        // Time spent with no timer counts for none: a timer installed after it
        // starts from its installation, not with a burst of missed calls.
        const double us = idle ? 0.0 : std::chrono::duration<double, std::micro>(now - last).count();
        last = now;
        std::lock_guard<std::mutex> l(tmr.ticking);
        interval = _handle_timer_tick(static_cast<int>(std::min(us * TIMER_TICKS_PER_US, 1e9)));
    }
}

// A timer's installation goes Allegro's own way, and then wakes the thread to
// take its period into account.
int quiet_install_int(void (*proc)(), long speed) {
    quiet_timer.install_int = nullptr;
    int result = install_int_ex(proc, speed);
    quiet_timer.install_int = quiet_install_int;
    {
        std::lock_guard<std::mutex> l(tmr.m);
        tmr.changed = true;
    }
    tmr.cond.notify_one();
    return result;
}

int quiet_timer_init() {
    tmr.alive = true;
    tmr.changed = false;
    tmr.thread = std::thread(timer_loop);
    return 0;
}

void quiet_timer_exit() {
    if (!tmr.thread.joinable()) return;
    {
        std::lock_guard<std::mutex> l(tmr.m);
        tmr.alive = false;
    }
    tmr.cond.notify_one();
    tmr.thread.join();
}

_DRIVER_INFO timer_drivers_list[] = {
    {TIMER_QUIET, &quiet_timer, TRUE},
    {0, nullptr, 0},
};

// ---- the sound output's reopening -------------------------------------------------

// After the sound output failed (a device unplugged, the reader of a pipe
// gone), the driver is closed and opened again at the next try and then this
// often until it opens. The mixer's voices go on where they were: every
// stream, module and sample is heard again, the players knowing nothing of it.
constexpr auto REOPEN_EVERY = std::chrono::seconds(1);

struct Reopening {
    Clock::time_point next{};   // the next try; none before the first after a failure
    // A driver left closed by a try that could not open the device: its own
    // exit set aside, and the mixer's set-up, which a mixer of its own keeps
    // meanwhile (a voice changed then would otherwise divide by a rate of 0).
    DIGI_DRIVER* closed_driver = nullptr;
    void (*closed_driver_exit)(int) = nullptr;
    int buffer = 0, rate = 0, stereo = 0, bits16 = 0;
};

Reopening reopening;

// What opening the driver clears in the mixer's voices (whether each plays,
// its sample) and what the voice's set-up then resets (its position), for
// every voice in use; volume, pan, frequency and loop the mixer takes from
// Allegro's own record of the voice.
struct KeptVoice {
    const SAMPLE* sample;
    int position;
    bool playing;
};

void keep_voice(int voice, KeptVoice& kept) {
    kept.sample = nullptr;
    const int user = _phys_voice[voice].num;
    if (user < 0) return;
    kept.sample = voice_check(user);
    if (!kept.sample) return;
    kept.position = _mixer_get_position(voice);
    kept.playing = kept.position >= 0;
    // A stopped voice tells its position only while it plays; nothing mixes meanwhile.
    if (!kept.playing) {
        _mixer_start_voice(voice);
        kept.position = std::max(0, _mixer_get_position(voice));
        _mixer_stop_voice(voice);
    }
}

void give_voice_back(int voice, const KeptVoice& kept) {
    if (!kept.sample) return;
    _mixer_init_voice(voice, kept.sample);
    _mixer_loop_voice(voice, _phys_voice[voice].playmode);
    _mixer_set_frequency(voice, _phys_voice[voice].freq >> 12);
    _mixer_set_position(voice, kept.position);
    if (kept.playing) digi_driver->start_voice(voice);
}

// A driver left closed: removing the sound closes only its mixer.
void exit_closed_driver(int) {
    _mixer_exit();
    reopening.closed_driver->exit = reopening.closed_driver_exit;
    reopening.closed_driver = nullptr;
}

// Closes the driver (or the mixer that a try before left) and opens it again,
// with its voices as they were; false when the device does not open.
bool reopen_driver() {
    DIGI_DRIVER* driver = digi_driver;
    const int voices = std::min(driver->voices, MIXER_MAX_SFX);
    KeptVoice kept[MIXER_MAX_SFX];
    for (int i = 0; i < voices; ++i) keep_voice(i, kept[i]);
    if (reopening.closed_driver) {
        _mixer_exit();
    } else {
        reopening.buffer = get_mixer_buffer_length() * get_mixer_channels();
        reopening.rate = get_mixer_frequency();
        reopening.stereo = get_mixer_channels() == 2;
        reopening.bits16 = get_mixer_bits() == 16;
        driver->exit(FALSE);
    }
    const bool opened = driver->init(FALSE, voices) == 0;
    if (opened && reopening.closed_driver) {
        driver->exit = reopening.closed_driver_exit;
        reopening.closed_driver = nullptr;
    } else if (!opened) {
        int mixed = voices;
        _mixer_init(reopening.buffer, reopening.rate, reopening.stereo, reopening.bits16, &mixed);
        if (!reopening.closed_driver) {
            reopening.closed_driver = driver;
            reopening.closed_driver_exit = driver->exit;
            driver->exit = exit_closed_driver;
        }
    }
    for (int i = 0; i < voices; ++i) give_voice_back(i, kept[i]);
    return opened;
}

// ---- the system driver -----------------------------------------------------------

int terminal_init() {
    _unix_read_os_type();
    _unix_bg_man = &background_manager;
    _unix_driver_lists_init();
    _unix_load_modules(SYSTEM_TERMINAL);
    if (_unix_bg_man->init() != 0) {
        _unix_unload_modules();
        _unix_driver_lists_shutdown();
        return -1;
    }
    return 0;
}

// The driver modules stay loaded until the process ends: a later allegro_init
// finds them again, and leak reports can still name their code.
void terminal_exit() {
    _unix_bg_man->exit();
    _unix_driver_lists_shutdown();
}

_DRIVER_INFO* terminal_digi_drivers() { return _unix_digi_driver_list; }
_DRIVER_INFO* terminal_timer_drivers() { return timer_drivers_list; }
void terminal_message(const char*) {}

SYSTEM_DRIVER terminal_system;

// libasound prints its own complaints to stderr; the program shows only its texts.
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// Allegro's ALSA driver keeps a little memory from its set-up for the life of
// the process (an output handle and a device record), and libcdio's cue sheet
// parser loses a name on some malformed sheets; neither is ours to free.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:snd_output_stdio_attach\nleak:install_sound\nleak:alleg-alsadigi.so\nleak:libcdio.so\n";
}
#endif

void allegro_use_terminal_system() {
    static bool done = false;
    if (done) return;
    done = true;
    std::memset(&quiet_timer, 0, sizeof quiet_timer);
    quiet_timer.id = TIMER_QUIET;
    quiet_timer.name = quiet_timer.desc = quiet_timer.ascii_name = "Timer thread";
    quiet_timer.init = quiet_timer_init;
    quiet_timer.exit = quiet_timer_exit;
    quiet_timer.install_int = quiet_install_int;
    quiet_timer.rest = _unix_rest;
    std::memset(&terminal_system, 0, sizeof terminal_system);
    terminal_system.id = SYSTEM_TERMINAL;
    terminal_system.name = terminal_system.desc = terminal_system.ascii_name = "Terminal";
    terminal_system.init = terminal_init;
    terminal_system.exit = terminal_exit;
    terminal_system.get_executable_name = _unix_get_executable_name;
    terminal_system.find_resource = _unix_find_resource;
    terminal_system.message = terminal_message;
    terminal_system.yield_timeslice = _unix_yield_timeslice;
    terminal_system.create_mutex = _unix_create_mutex;
    terminal_system.destroy_mutex = _unix_destroy_mutex;
    terminal_system.lock_mutex = _unix_lock_mutex;
    terminal_system.unlock_mutex = _unix_unlock_mutex;
    terminal_system.digi_drivers = terminal_digi_drivers;
    terminal_system.timer_drivers = terminal_timer_drivers;
    // The first entry of the library's list is the one autodetection tries first.
    _system_driver_list[0].id = SYSTEM_TERMINAL;
    _system_driver_list[0].driver = &terminal_system;
    _system_driver_list[0].autodetect = TRUE;
    snd_lib_error_set_handler(quiet_alsa);
}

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

bool sound_reopen_due() {
    if (!sound_output_down()) {
        reopening.next = {};
        return false;
    }
    const auto now = Clock::now();
    if (now < reopening.next) return false;
    reopening.next = now + REOPEN_EVERY;
    std::lock_guard<std::mutex> l(bg.mix);
    if (!_sound_installed || !digi_driver || digi_driver->get_position != _mixer_get_position) return false;
    std::lock_guard<std::mutex> t(tmr.ticking);
    if (!reopen_driver()) return false;
    sound_output_reopened();
    reopening.next = {};
    return true;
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
    // As on the sound thread, no signal handler interrupts the device's writes;
    // a signal meanwhile is handled right after.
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

SoundFragments sound_fragments_for(uint32_t stream_length) {
    // A quarter of a half, so that a fragment fits twice in a half at any
    // speed up to twice the song's; never above Allegro's own 1024, which the
    // module and CD streams (2048 and 1024 frames a half) are made for.
    uint32_t frames = 1024;
    while (frames > 64 && frames > stream_length / 4) frames /= 2;
    // Full-length fragments: six queued (139 ms at 44.1 kHz, about a default
    // half's 0.21 s), so that a player mixing ahead wakes for four at a time.
    // Shorter fragments are asked for to be heard sooner: three of them queued.
    return SoundFragments{static_cast<int>(frames), frames >= 1024 ? 6 : 3};
}

void sound_configure(const char* user_file, uint32_t stream_length) {
    std::string text;
    if (user_file && exists(user_file)) {
        if (FILE* f = std::fopen(user_file, "rb")) {
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
            std::fclose(f);
        }
    }
    // The user's file first (read, never written back), then ours after it.
    override_config_data(text.data(), static_cast<int>(text.size()));
    if (get_config_string("sound", "alsa_fragsize", nullptr) || get_config_string("sound", "alsa_numfrags", nullptr))
        return;
    const SoundFragments f = sound_fragments_for(stream_length);
    char ours[96];
    std::snprintf(ours, sizeof ours, "\n[sound]\nalsa_fragsize = %d\nalsa_numfrags = %d\n", f.frames, f.count);
    text += ours;
    override_config_data(text.data(), static_cast<int>(text.size()));
}
