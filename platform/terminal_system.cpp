// SPDX-License-Identifier: MIT
// Allegro on a text terminal: a system driver of our own. Allegro's Unix build
// only offers an X11 system driver (which opens a display and takes over the
// crash signals) and an empty one without a timer. This driver is made of
// Allegro's own Unix pieces (its sound driver modules, the rest function) and
// of our sound thread and timer thread; it silences libasound and sets the
// sound driver's fragments.
#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <pthread.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "platform/sound_thread.h"
#include "platform/terminal_system.h"

namespace {

constexpr int SYSTEM_TERMINAL = AL_ID('V', 'T', 'R', 'M');

// Allegro's module list names every driver module it was built with:
// graphics, digital sound and MIDI. The program plays digital sound only, and
// each module loaded costs its relocated pages and what it links (the DGA one
// an X extension library), some 32 kB while nothing uses them: only the
// digital sound drivers (alleg-*digi.so) are loaded, from the list Allegro
// reads (in ALLEGRO_MODULES, else where Allegro keeps its modules), each once
// and registered as Allegro's loader registers it; all but Allegro's ALSA
// driver, which the program's own (alsa_output.cpp) replaces.
void load_sound_modules() {
    const char* folder_asked = std::getenv("ALLEGRO_MODULES");
    const std::string folder = folder_asked && *folder_asked ? folder_asked : VINYLOX_ALLEGRO_MODULES;
    FILE* list = std::fopen((folder + "/modules.lst").c_str(), "r");
    if (!list) return;
    constexpr char DIGITAL_SOUND[] = "digi.so";
    std::set<std::string> loaded = {"alleg-alsadigi.so"};
    char line[1024];
    while (std::fgets(line, sizeof line, list)) {
        std::string name(line);
        name.erase(0, name.find_first_not_of(" \t"));
        name.erase(name.find_last_not_of(" \t\r\n") + 1);
        if (name.empty() || name[0] == '#' || name.size() < sizeof DIGITAL_SOUND ||
            name.compare(name.size() - (sizeof DIGITAL_SOUND - 1), std::string::npos, DIGITAL_SOUND) != 0 ||
            !loaded.insert(name).second)
            continue;
        const std::string path = folder + "/" + name;
        void* module = exists(path.c_str()) ? dlopen(path.c_str(), RTLD_NOW) : nullptr;
        if (!module) continue;
        if (auto init = reinterpret_cast<void (*)(int)>(dlsym(module, "_module_init"))) init(SYSTEM_TERMINAL);
    }
    std::fclose(list);
}

int terminal_init() {
    _unix_read_os_type();
    _unix_bg_man = sound_thread_manager();
    _unix_driver_lists_init();
    load_sound_modules();
    // First in the list: autodetection tries it before any module's.
    _unix_register_digi_driver(DIGI_ALSA, alsa_output_driver(), TRUE, TRUE);
    if (_unix_bg_man->init() != 0) {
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
_DRIVER_INFO* terminal_timer_drivers() { return timer_thread_drivers(); }
void terminal_message(const char*) {}

SYSTEM_DRIVER terminal_system;

// libasound prints its own complaints to stderr; the program shows only its texts.
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// libcdio's cue sheet parser loses a name on some malformed sheets; that is
// not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libcdio.so\n"; }
#endif

// The sound output's writes and the timers' calls are never interrupted, and a
// fault there still reaches the crash handler, which gives the terminal back.
// A fault that is blocked kills the process at once.
void block_signals_but_faults(sigset_t* before) {
    sigset_t mask;
    sigfillset(&mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) sigdelset(&mask, sig);
    pthread_sigmask(SIG_BLOCK, &mask, before);
}

void allegro_use_terminal_system() {
    static bool done = false;
    if (done) return;
    done = true;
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
