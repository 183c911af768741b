// SPDX-License-Identifier: MIT
// The module engine: tracker modules recognised by content and played on libxmp.
// libxmp renders the module into one Allegro audio stream, fed by the sound
// thread right before each fragment is mixed; pitch is the rate the rendered
// frames are read at (a turntable, see module_render.h), and libxmp's tempo
// factor makes up the difference so the tempo is the speed asked.
#pragma once
#include <xmp.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

struct ModuleInfo {
    int32_t type;        // 1..9, see module type table
    char type_text[20];
    char title[30];      // NUL-terminated, at most 29 characters
};

// Fills info from the file's header; 1 on success, -1 on failure.
int module_get_info(const char* path, ModuleInfo* info);

constexpr int MODULE_MAX_CHANNELS = 64;

// One loaded module; owned by whoever called module_load until module_destroy.
struct Module {
    char title[29] = {};              // NUL-terminated, at most 28 characters
    int32_t type = 0;                 // the ModuleInfo type number
    int32_t order_count = 0;          // positions in the song's order list
    int32_t channel_count = 0;        // 1..64
    int32_t instrument_count = 0;     // XM instruments; 0 for the other formats
    int32_t sample_count = 0;
    std::vector<std::string> instrument_names;
    std::vector<std::string> sample_names;
    // The engine's own: libxmp's context holding the loaded module.
    xmp_context player = nullptr;
};

// What is being heard, and the engine's settings, written by the engine and
// read without locking.
struct ModulePlayState {
    std::atomic<int32_t> position{0};   // in the order list, from 0
    std::atomic<int32_t> row{0};        // in the current pattern, from 0
    std::atomic<int32_t> time_ms{0};    // the song's time at the tick heard
    std::atomic<int32_t> bpm{0};
    std::atomic<int32_t> playing{0};
    std::atomic<int32_t> paused{0};
    std::atomic<int32_t> channel_limit{0};    // given to module_engine_start
    std::atomic<int32_t> speed_percent{100};
    std::atomic<int32_t> pitch_percent{100};
    std::atomic<int32_t> volume{255};         // the engine volume
    // The steady clock's time (nanoseconds) before which what is heard stays
    // as it is, by what is rendered; -1 when not known.
    std::atomic<int64_t> change_due_ns{-1};
};
const ModulePlayState& module_play_state();

// Description of the last failure (never shown by the program).
const char* module_error_text();

// 1 on success (and at once when already started), -1 when channels is outside
// 1..64 or the sound output cannot be had.
int module_engine_start(int channels);
void module_engine_stop();

// Null for every file that cannot be played. Impulse Tracker modules, alone or in
// a package, are refused; refused (when given) then holds their header's
// information for the caller's title line, else its type is 0.
Module* module_load(const char* path, ModuleInfo* refused = nullptr);
// loop 0 plays once, non-zero loops.
void module_play(Module* module, int loop);
void module_stop();
void module_destroy(Module* module);
void module_pause();
void module_resume();
int module_is_playing();

void module_set_volume(int volume);    // 0..255
void module_set_speed(int percent);    // tempo, 1..400
void module_set_pitch(int percent);    // pitch, and tempo with it, 1..400

void module_next_position();
void module_previous_position();
void module_goto_position(int position);
