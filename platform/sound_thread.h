// SPDX-License-Identifier: MIT
// The sound thread and the Allegro it runs in: a system driver of our own for
// a text terminal (the sound thread, which runs once per fragment and sleeps
// while nothing plays; a timer thread that sleeps until a timer is due; module
// loading; no X connection, no signal handlers), a silent ALSA, the sound
// driver's fragments, and the sound output opened again after it failed.
#pragma once
#include <cstdint>

// Makes our system driver the one allegro_init picks and silences libasound's
// error printing. Call before allegro_init.
void allegro_use_terminal_system();

// install_sound (the digital driver autodetected, no MIDI; 0 on success) and
// remove_sound, with the sound thread held off: it reads the driver and the
// voices they swap at every wake, through its functions and feeders alike.
// Never call them holding a lock a feeder takes.
int sound_install();
void sound_remove();

// After the sound output failed (stderr_capture.h notes it): closes and
// opens the sound driver again, on the caller's thread, at the first call and
// then about once a second until it opens; true when it opened. Every voice
// goes on where it was, so whatever played is heard again. For each pass of a
// player's loop, on the main thread, which changes no voice meanwhile; the
// sound thread and the timers are held off. The caller must hold no lock a
// feeder takes.
bool sound_reopen_due();

// Functions the sound thread runs right before each fragment is mixed (a few:
// one per kind of stream), with the sound driver's update held off. A feeder
// must not wait for a lock its remover may hold. Adding one already there does
// nothing; false when there is no room. Removing waits until a run in
// progress is over.
bool sound_add_feeder(void (*feeder)());
void sound_remove_feeder(void (*feeder)());
// On: when the device queues four fragments or more (as many as the
// configuration says), the sound thread mixes all but two of them one after
// the other at each wake, and wakes that much less often; the feeders still
// run before each. Two fragments stay queued at the device's emptiest, as with
// one a wake. For a player whose screen does not follow each fragment. Off:
// one a wake. On, where those two fragments are long enough, the caller's
// loop is expected to mix (sound_mix_due) and the thread waits a grace past
// each due time before it mixes in the loop's place.
void sound_mix_ahead(bool on);
// When the sound thread next runs its feeders and mixes, in microseconds from
// now (0 when due), and the microseconds between its wakes; both -1 while it
// sleeps. What a feeder publishes changes only then. loop_mixes: the due
// fragments wait for sound_mix_due.
struct SoundWake {
    int64_t in_us;
    int64_t period_us;
    bool loop_mixes;
};
SoundWake sound_next_wake();
// Mixes the fragments due now on the caller's thread, as the sound thread
// would (the feeders before each), and pushes the thread's next wake back;
// true when it mixed. Nothing unless sound_mix_ahead made the loop the mixer.
// The caller must hold no lock that a feeder takes.
bool sound_mix_due();

// Allegro's ALSA fragment: its length in frames at the mixing rate, and how
// many of them the device buffers.
struct SoundFragments {
    int frames;
    int count;
};
// The fragments that suit MPEG stream halves of stream_length frames: short
// enough to go twice into a half, so that the sound thread feeds every half in time.
SoundFragments sound_fragments_for(uint32_t stream_length);
// Before install_sound: the user's sound configuration file (read, never
// written), and the fragments for stream_length unless that file or Allegro's
// own configuration sets the fragment size or count.
void sound_configure(const char* user_file, uint32_t stream_length);
