// SPDX-License-Identifier: MIT
#include "players/player_pieces.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/console/console.h"
#include "core/now_playing.h"
#include "platform/sound_thread.h"
#include "platform/stderr_capture.h"

// Shared building blocks for the players: key reading, pacing of the loop, volume, text output and
// the record for the media service. A player's pass takes its waiting time from pass_wait_ms,
// spends it in wait_for_pass and then reads any waiting key with player_key_read. Screen helpers
// write at the console's cursor, so their order of calls decides where text lands. Volume and seek
// requests travel through NowPlaying: the service's wishes are read from it, and the player's
// state and accepted keys are written back.
PlayerKey player_key_read() {
    const int key = key_read_whole();
    if (key & KEY_EXTENDED) return {key & ~KEY_EXTENDED, true};
    return {fold_lower(key), false};
}

// The pad test is a range check, so it relies on the Alt codes being consecutive, as pad_keys does
// too.
bool key_named_alone(int extended_code) {
    const bool media = extended_code == EXT_MEDIA_NEXT || extended_code == EXT_MEDIA_SEEK || extended_code == EXT_MEDIA_VOLUME;
    const bool pad = extended_code >= EXT_ALT_1 && extended_code <= EXT_ALT_0;
    return !media && !pad;
}

namespace {

// The feeder's turn after a wake, and the mixing.
constexpr int64_t AFTER_WAKE_US = 2000;

// Rounds up, so that 1001 us waits 2 ms and a pass doesn't come before the wake it follows.
int whole_ms(int64_t us) { return static_cast<int>((us + 999) / 1000); }

}  // namespace

// The test for a period of 0 or less comes first because the loop below adds the period until it
// reaches its minimum, and would not end without it.
int pass_wait_ms(const PassTiming& timing) {
    const SoundWake w = sound_next_wake();
    if (w.in_us < 0 || w.period_us <= 0) return std::min(whole_ms(timing.asleep_us), timing.longest_ms);
    // The loop mixes: every due time is a pass, and what is shown can change only then.
    if (w.loop_mixes) return std::min(whole_ms(w.in_us), timing.longest_ms);
    // With a period of 5000, apart_us 20000 and the next wake in 3000, the loop steps to 23000;
    // the 2000 added after it make the wait 25 ms, unless longest_ms is less.
    const int64_t least = w.period_us < timing.apart_us ? timing.apart_us : timing.shortest_us;
    int64_t us = w.in_us;
    while (us < least) us += w.period_us;
    return std::min(whole_ms(us + AFTER_WAKE_US), timing.longest_ms);
}

bool wait_for_pass(int wait_ms) {
    const bool key = key_wait(wait_ms);
    // Runs after a timeout and after a key alike, so a keypress doesn't hold up the mixing.
    sound_mix_due();
    return key;
}

bool volume_step(uint8_t& volume, int direction) {
    // These limits keep the byte from wrapping: 253 still moves to 255, but 254 stays, as does 1
    // on the way down.
    if (direction > 0 ? volume > 253 : volume < 2) return false;
    volume = static_cast<uint8_t>(direction > 0 ? volume + 2 : volume - 2);
    return true;
}

int media_volume_take(uint8_t& volume, const NowPlaying& now) {
    const uint8_t wanted = now.requested_volume;
    if (wanted == volume) return 0;
    const int direction = wanted > volume ? +1 : -1;
    volume = wanted;
    return direction;
}

namespace {

void field_message_v(int last_column, const char* fmt, va_list ap) {
    char text[256];
    std::vsnprintf(text, sizeof text, fmt, ap);
    std::string body = text;
    const size_t end = body.find_last_not_of("\t\r\n");
    // Copied before the erase below removes it from body. When the text is nothing but tabs and
    // line ends, all of it becomes the closing part.
    const std::string closing = body.substr(end == std::string::npos ? 0 : end + 1);
    body.erase(end == std::string::npos ? 0 : end + 1);
    out_puts(body.c_str());
    if (last_column <= 0)
        console_clear_to_eol();
    else if (console_column() <= last_column)
        out_puts(std::string(static_cast<size_t>(last_column - console_column() + 1), ' ').c_str());
    out_puts(closing.c_str());
}

}  // namespace

void field_message(int last_column, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    field_message_v(last_column, fmt, ap);
    va_end(ap);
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

// The cursor isn't put back here; a line end closing the message is what returns it to the row
// below.
void player_message_show(size_t field_width, const char* fmt, va_list ap) {
    console_goto(1, console_row() - 1);
    field_message_v(static_cast<int>(field_width), fmt, ap);
}

LineText& LineText::text(const char* s) {
    while (*s && n_ + 1 < sizeof buf_) buf_[n_++] = *s++;
    buf_[n_] = '\0';
    return *this;
}

LineText& LineText::number(int64_t value, int width) {
    char digits[24];
    int count = 0;
    // Negating in unsigned arithmetic also handles the lowest int64_t, which has no positive
    // counterpart.
    uint64_t left = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    do {
        digits[count++] = static_cast<char>('0' + left % 10);
        left /= 10;
    } while (left != 0);
    // The sign, then zeros to the width (the sign counted in it), then the digits.
    char all[48];
    int n = 0;
    if (value < 0) all[n++] = '-';
    // For -5 at width 3, one digit and the sign leave one zero: "-05". The limit on n keeps sign,
    // zeros and digits inside the buffer.
    for (int pad = width - count - n; pad > 0 && n < 24; --pad) all[n++] = '0';
    while (count > 0) all[n++] = digits[--count];
    all[n] = '\0';
    return text(all);
}

bool sound_failure_show(StatusRow row) {
    const char* notice = sound_failure_notice();
    if (!notice) return false;
    if (row == StatusRow::above_cursor)
        console_goto(1, console_row() - 1);
    else
        out_puts("\r");
    out_puts(notice);
    console_clear_to_eol();
    out_puts("\n");
    if (row == StatusRow::above_cursor) {
        // The cursor is now on the row it started from; clearing that row and stepping below it
        // makes it the new status row.
        console_clear_to_eol();
        out_puts("\n");
    }
    return true;
}

std::string list_song_track_id(int index) { return "/org/vinylox/song/" + std::to_string(index + 1); }

void now_playing_start(NowPlaying& now, NowPlayingSong song) {
    now.track_id = std::move(song.track_id);
    now.path = std::move(song.path);
    now.title = std::move(song.title);
    now.artist = std::move(song.artist);
    now.album = std::move(song.album);
    // Needs now.path already set. Without a slash, rfind gives npos, which plus 1 wraps to 0, so
    // the whole path is taken.
    if (now.title.find_first_not_of(' ') == std::string::npos) now.title = now.path.substr(now.path.rfind('/') + 1);
    now.length_us = song.length_us;
    now.position_us = song.position_us;
    now.position_context = song.position_context;
    now.seek_carry_us = 0;
}

void now_playing_end(NowPlaying& now) {
    now.position_us = nullptr;
    now.position_context = nullptr;
}

void now_playing_player(NowPlaying& now, bool paused, uint8_t volume, bool pause_takes_next_key, bool seeks) {
    now.state = paused ? PlaybackState::paused : PlaybackState::playing;
    now.volume = volume;
    now.rate = 1.0;   // a player of another speed says so after this
    // Starts from an empty set each pass, so keys offered earlier don't survive the early return
    // below.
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

int64_t media_seek_frame(const NowPlaying& now, FrameClock clock) {
    // Adding half a frame before dividing rounds to the nearest. For CD frames, 20000 us gives
    // (1500000 + 500000) / 1000000 = 2.
    return (now.requested_position_us * clock.frame_den + clock.frame_num / 2) / clock.frame_num;
}

void media_seek_landed(NowPlaying& now, int64_t frame, FrameClock clock) {
    const int64_t carry = now.requested_position_us - frame * clock.frame_num / clock.frame_den;
    // The carry may be negative: 20000 us landing on CD frame 2 (26666 us) keeps -6666. More than
    // half a frame off means the seek ended elsewhere, and 0 is stored.
    now.seek_carry_us = std::abs(carry) * clock.frame_den <= clock.frame_num / 2 ? carry : 0;
}
