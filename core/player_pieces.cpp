// SPDX-License-Identifier: MIT
#include "core/player_pieces.h"

#include <string>

#include "core/console/console.h"
#include "core/console/keys.h"
#include "core/now_playing.h"
#include "platform/library_messages.h"

bool volume_step(uint8_t& volume, int direction) {
    // A volume of 253 still steps to 255, but 254 stays put, as 1 does going down, so the byte
    // never wraps.
    if (direction > 0 ? volume > 253 : volume < 2) return false;
    volume = static_cast<uint8_t>(direction > 0 ? volume + 2 : volume - 2);
    return true;
}

void paused_show(const char* text) {
    console_set_colour(COLOUR_BLINKING_RED);
    console_write(text);
}

void paused_clear() {
    // The colour goes back to normal first, so that the six blanks over the word are not written
    // in blinking red.
    console_set_colour(COLOUR_NORMAL);
    console_print("\r      ");
    console_end_line();
}

void player_message_show(const char* text, size_t field_width) {
    std::string line = text;
    // The line end comes off before the padding and goes back after it, which keeps the blanks on
    // the message's own row; a text longer than field_width is not cut.
    const bool line_end = !line.empty() && line.back() == '\n';
    if (line_end) line.pop_back();
    if (line.size() < field_width) line.append(field_width - line.size(), ' ');
    if (line_end) line += '\n';
    console_goto(1, console_row() - 1);
    out_puts(line.c_str());
}

bool sound_failure_show() {
    const char* notice = sound_failure_notice();
    if (!notice) return false;
    console_goto(1, console_row() - 1);
    out_puts(notice);
    console_clear_to_eol();
    out_puts("\n");
    // The row under the notice is blanked too, so that no older text stays there.
    console_clear_to_eol();
    out_puts("\n");
    return true;
}

void now_playing_player(NowPlaying& now, bool paused, uint8_t volume, bool pause_takes_next_key, bool seeks) {
    now.state = paused ? PlaybackState::paused : PlaybackState::playing;
    now.volume = volume;
    // All keys start at 0, so the early return below leaves just the pause key on offer.
    now.keys = MediaKeys{};
    now.keys.play_pause = '/';
    if (paused && pause_takes_next_key) return;
    now.keys.stop = '.';
    now.keys.next = KEY_EXTENDED | EXT_MEDIA_NEXT;
    now.keys.previous = CHAR_BACKSPACE;
    if (seeks) now.keys.seek = KEY_EXTENDED | EXT_MEDIA_SEEK;
    now.keys.volume = KEY_EXTENDED | EXT_MEDIA_VOLUME;
    now.keys.quit = 'q';
}
