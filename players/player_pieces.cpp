// SPDX-License-Identifier: MIT
#include "players/player_pieces.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "core/console/console.h"
#include "core/console/keys.h"
#include "core/now_playing.h"
#include "platform/stderr_capture.h"

bool volume_step(uint8_t& volume, int direction) {
    if (direction > 0 ? volume > 253 : volume < 2) return false;
    volume = static_cast<uint8_t>(direction > 0 ? volume + 2 : volume - 2);
    return true;
}

void field_message(int last_column, const char* fmt, ...) {
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    std::string body = text;
    const size_t end = body.find_last_not_of("\t\r\n");
    const std::string closing = body.substr(end == std::string::npos ? 0 : end + 1);
    body.erase(end == std::string::npos ? 0 : end + 1);
    out_puts(body.c_str());
    if (last_column <= 0)
        console_clear_to_eol();
    else if (console_column() <= last_column)
        out_puts(std::string(static_cast<size_t>(last_column - console_column() + 1), ' ').c_str());
    out_puts(closing.c_str());
}

void paused_show(const char* text) {
    console_set_colour(COLOUR_BLINKING_RED);
    console_write(text);
}

void paused_clear() {
    console_set_colour(COLOUR_NORMAL);
    console_print("\r      ");
    console_end_line();
}

void player_message_show(const char* text, size_t field_width) {
    console_goto(1, console_row() - 1);
    field_message(static_cast<int>(field_width), "%s", text);
}

bool sound_failure_show() {
    const char* notice = sound_failure_notice();
    if (!notice) return false;
    console_goto(1, console_row() - 1);
    out_puts(notice);
    console_clear_to_eol();
    out_puts("\n");
    console_clear_to_eol();
    out_puts("\n");
    return true;
}

void now_playing_player(NowPlaying& now, bool paused, uint8_t volume, bool pause_takes_next_key, bool seeks) {
    now.state = paused ? PlaybackState::paused : PlaybackState::playing;
    now.volume = volume;
    now.rate = 1.0;   // a player of another speed says so after this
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
