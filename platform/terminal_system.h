// SPDX-License-Identifier: MIT
// The pieces of the terminal system driver, for its own files: the sound
// thread is Allegro's background manager, the timer thread its timer driver,
// the ALSA output its digital sound driver, and the sound output's reopening
// holds the threads off.
#pragma once
#include <allegro.h>
#include <allegro/internal/aintern.h>
#include <allegro/platform/aintunix.h>

#include <csignal>
#include <mutex>

// sound_thread.cpp: the manager that runs the sound driver, and the lock held
// over a due fragment's mixing and over the swap of the driver it reads.
bg_manager* sound_thread_manager();
std::mutex& sound_mix_lock();

// timer_thread.cpp: the timer driver (made by the first call), and the lock
// held while the timers run.
_DRIVER_INFO* timer_thread_drivers();
std::mutex& timer_ticking_lock();

// alsa_output.cpp: the digital sound driver, and the write of the fragments
// its function mixed since the last write, all in one (for the end of each
// wake, with the sound thread's mixing lock held).
DIGI_DRIVER* alsa_output_driver();
void alsa_output_write();

// terminal_system.cpp: blocks every signal on the calling thread but the
// faults (the mask before in *before, when given).
void block_signals_but_faults(sigset_t* before);
