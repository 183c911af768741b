// SPDX-License-Identifier: MIT
// What the libraries print never reaches the screen. ALSA reports through its
// error handler and libcdio through its log handler (both set where those
// libraries are started), libmpg123 is quiet by its flag; the rest write to
// C's stderr, which is turned into a capture here that drops it. A failing
// sound output is the one thing a user must know: the sound driver notes it
// here, and the players show one line of the program's own for it.
#pragma once
#include <cstdio>

// Points stderr at the capture. Call once at start-up, before the sound library
// starts; the program's own error texts then go to error_stream().
void stderr_capture();

// The terminal's standard error, for the program's own texts.
std::FILE* error_stream();

// Forgets a failure of the sound output: called when the sound is installed
// afresh (a new device handle may well work).
void sound_failure_reset();

// The sound output failed (a write to the device, or its recovery after an
// underrun), for the reason given (empty: none known).
void sound_output_failed(const char* reason);

// The sound output failed and has not been opened again since (a failure
// after a reopening counts again, without a second line).
bool sound_output_down();
void sound_output_reopened();

// The line to show, once, after the sound output failed since the sound was
// installed: "Sound output failed: <reason>". nullptr otherwise, and after the
// line was given once.
const char* sound_failure_notice();
