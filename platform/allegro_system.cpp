// SPDX-License-Identifier: MIT
// Allegro's Unix build only offers an X11 system driver (which opens a display
// and takes over the crash signals) and an empty one without a timer. This
// driver is made of Allegro's own Unix pieces: the pthread background manager,
// the pthread timer and the module loader that brings in the ALSA sound driver.
#include "platform/allegro_system.h"

#include <alsa/asoundlib.h>
#include <allegro.h>
#include <allegro/internal/aintern.h>
#include <allegro/platform/aintunix.h>

#include <cstdarg>
#include <cstring>


namespace {

constexpr int SYSTEM_TERMINAL = AL_ID('V', 'T', 'R', 'M');
constexpr int TIMER_PTHREADS = AL_ID('P', 'T', 'H', 'R');

_DRIVER_INFO timer_drivers_list[] = {
    {TIMER_PTHREADS, &timerdrv_unix_pthreads, TRUE},
    {0, nullptr, 0},
};

int terminal_init() {
    _unix_read_os_type();
    _unix_bg_man = &_bg_man_pthreads;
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
