// SPDX-License-Identifier: MIT
// Pieces the three players share: the volume keys' step, messages in their
// field of the status row, the Paused word and the media service's record.
#pragma once
#include <cstdint>

struct NowPlaying;

// Moves the volume 2 up (direction > 0) or 2 down; false, leaving it, when it
// stands too near that end to move (above 253 going up, below 2 going down).
bool volume_step(uint8_t& volume, int direction);

// A message from the cursor on (plain output, printf-style), then blanks to
// the end of its field, so that nothing a longer message left there stays:
// up to last_column, or with 0 to the end of the row. The tabs, returns and
// line ends that close the text come after the blanks.
void field_message(int last_column, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// The blinking word "Paused" as the player places it (text is the word with the
// line ends before it; no '%'), and its removal: blanks over it and a line end.
void paused_show(const char* text);
void paused_clear();

// The media service's record of a playing player, each pass: its state, its
// volume and the keys for the desktop's buttons. A player whose pause ends on
// whatever key comes next offers only the pause key while paused; the seek
// button is offered by a player that seeks to a position.
void now_playing_player(NowPlaying& now, bool paused, uint8_t volume, bool pause_takes_next_key, bool seeks);
