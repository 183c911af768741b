// SPDX-License-Identifier: MIT
// The MP3 player's own state for one song, and the pieces its key table uses.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

#include "core/end_warning.h"
#include "core/jukebox.h"

enum RunMode : uint8_t {
    RUN_ENDED = 0,          // the loop ends
    RUN_PLAYING = 1,
    RUN_DECODING_HELD = 2,  // F7: nothing is decoded until F7 again
};

struct Turntable {
    Turntable(Jukebox& jukebox, int song_index, int song_count) : jb(jukebox), index(song_index), count(song_count) {}

    Jukebox& jb;
    int index;                   // the song played (Home may change it)
    int count;                   // songs in the list
    int32_t sample_rate = 0;     // of the song the player was started with
    int32_t samples_per_frame = 1152;
    int32_t base_frequency = 0;  // platter speed, Hz
    int32_t pitch_increment = 0;
    int32_t hand_push = 0;       // hundreds of Hz
    int32_t hand_hold = 0;
    int32_t stretch = 0;         // sample frames skipped (negative: replayed) per heard frame
    bool platter_stopped = false;
    int32_t saved_frequency = 0;
    RunMode run_mode = RUN_PLAYING;
    bool paused = false;
    bool muted = false;
    int32_t user_frame = 0;
    EndWarningStage end_warning_stage = END_WARNING_NONE;
    int32_t total_seconds = 0;
    bool has_tag = false;
    int32_t seek_frame = 0;      // current_frame right after the last seek (0 at the start)
    // The travel (mpeg_travel_heard) from which the hand fade and the stretch
    // count the next heard frame.
    int64_t hand_from = 0;
    int64_t stretch_from = 0;
    int32_t vu_peak = 0;
    std::chrono::steady_clock::time_point vu_drawn{};
    std::string status_shown;    // the status line as last printed
    bool status_stale = true;    // a message was printed over it
};

// Sets the stream's voice to hz, never below 0.
void set_platter_frequency(int64_t hz);
// The digital volume (set_volume with MIDI volume 0), the stream's voice kept at
// its own volume: full with one voice reserved (-a), else shared with the pads.
void set_digital_volume(const Turntable& t, int volume);
// A message: column 1 of the row above the cursor, then text on plain output.
void player_message(Turntable& t, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// The pitch line: base_frequency, sample_rate and the offset in per cent, as a message.
void pitch_line(Turntable& t);
// The voice back at the platter speed, and stopped again when paused.
void after_seek(Turntable& t);
// The hand was moved: its fade, 5 off per frame heard from when the change
// is heard, played by the engine as the frames are played.
void hand_changed(Turntable& t);
// The platter speed with the hand's push or hold, Hz (may be below 0).
int64_t hand_frequency(const Turntable& t);
// The song the selection plays next, when it is one for the turntable too,
// queued in the engine: its first sound follows the open song's last.
void queue_next_song(const Turntable& t);

// The media service's record: the song at t.index (metadata and position),
// and, each pass, the state and the keys for the desktop's buttons.
void now_playing_song(Turntable& t);
void now_playing_pass(Turntable& t);

// Reads one key (a 0 byte announces an extended key) and acts on it.
void handle_player_key(Turntable& t);

// The bookmark file "framemp3.cfg": the frame (4 bytes) and the song index's low 16 bits.
bool bookmark_write(int32_t frame, int index);
// Reads what the file holds over the values given; false when it cannot be opened.
bool bookmark_read(int32_t& frame, int& index);
