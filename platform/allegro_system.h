// SPDX-License-Identifier: MIT
// Allegro on a text terminal: a system driver of our own (timer thread,
// module loading, no X connection, no signal handlers) and a silent ALSA.
#pragma once

// Makes our system driver the one allegro_init picks and silences libasound's
// error printing. Call before allegro_init.
void allegro_use_terminal_system();
