// SPDX-License-Identifier: MIT
// Pieces the three players share: the volume keys' step and the Paused word.
#pragma once
#include <cstdint>

// Moves the volume 2 up (direction > 0) or 2 down; false, leaving it, when it
// stands too near that end to move (above 253 going up, below 2 going down).
bool volume_step(uint8_t& volume, int direction);

// The blinking word "Paused" as the player places it (text is the word with the
// line ends before it; no '%'), and its removal: blanks over it and a line end.
void paused_show(const char* text);
void paused_clear();
