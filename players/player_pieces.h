// SPDX-License-Identifier: MIT
// Pieces the three players share: the volume keys' step, the Paused word, the
// message on the status row, the sound output's failure line and the media
// service's record.
#pragma once
#include <cstddef>
#include <cstdint>

struct NowPlaying;

// Moves the volume 2 up (direction > 0) or 2 down; false, leaving it, when it
// stands too near that end to move (above 253 going up, below 2 going down).
bool volume_step(uint8_t& volume, int direction);

// The blinking word "Paused" as the player places it (text is the word with the
// line ends before it; no '%'), and its removal: blanks over it and a line end.
void paused_show(const char* text);
void paused_clear();

// A message from the cursor on (plain output, printf-style), then blanks to
// the end of its field, so that nothing a longer message left there stays:
// up to last_column, or with 0 to the end of the row. The tabs, returns and
// line ends that close the text come after the blanks.
void field_message(int last_column, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// A message at column 1 of the status row (the row above the cursor), in a
// field of field_width columns (those left of the status line).
void player_message_show(const char* text, size_t field_width);

// The sound output's failure, once, for a player whose status line stands on
// the row above the cursor: "Sound output failed: <reason>" on a line of its
// own where the status line was, and that row's next cleared for the status
// line. True when the line was shown (the status line is then to be drawn
// again); false while there is nothing (more) to say.
bool sound_failure_show();

// The media service's record of a playing player, each pass: its state, its
// volume and the keys for the desktop's buttons. A player whose pause ends on
// whatever key comes next offers only the pause key while paused; the seek
// button is offered by a player that seeks to a position.
void now_playing_player(NowPlaying& now, bool paused, uint8_t volume, bool pause_takes_next_key, bool seeks);
