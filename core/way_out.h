// SPDX-License-Identifier: MIT
// The one way out of the program: quit, the signals and the fatal errors all end through it.
#pragma once

// The steps that give back what the program holds (sound, CD, sample pads,
// Allegro, the song list). Start-up registers them once Allegro runs.
using ShutdownSteps = void (*)();
void set_shutdown_steps(ShutdownSteps steps);

// Runs the registered steps (before there are any, gives the console its lines
// back), prints message when there is one, ends the console and exits with status.
[[noreturn]] void program_exit(int status, const char* message = nullptr);

// The same way out for a fault: the steps, the console ended, and then message
// on the terminal's standard error, where the terminal is itself again.
[[noreturn]] void program_fail(int status, const char* message);
