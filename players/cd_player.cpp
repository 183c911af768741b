// SPDX-License-Identifier: MIT
// The CD player: one track with its key loop, and the CD keys of the command loop.
#include "players/cd_player.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include "cdaudio/cd_audio.h"
#include "core/command_keys.h"
#include "core/console/console.h"
#include "core/console/keys.h"
#include "core/end_warning.h"
#include "core/sample_pads.h"
#include "platform/sound_thread.h"
#include "players/key_table.h"
#include "players/player_pieces.h"

namespace {

const char NO_CD_MESSAGE[] = "\rThere isn't CD inserted!\n";
// Between passes the loop waits for a key. The head moves as the track's
// stream is mixed, so a pass follows a wake of the sound thread, the first at
// least a CD frame away; but each query of the head also feeds the stream, so
// no wait is longer than 10 ms.
constexpr PassTiming PASSES{1000000 / 75, 5000, 10000, 10};
constexpr size_t STATUS_COLUMN = 30;  // where the status line starts; messages stand left of it
// In CD frames (75 a second): the last minute, and its last 15 seconds.
constexpr EndWarningLimits END_LIGHTS{4500, 4500, 1125};

struct TrackPlay {
    Jukebox& jb;
    int32_t start = 0;
    int32_t length = 0;
    int32_t end = 0;
    int32_t user_frame = 0;
    int32_t second_user_frame = 0;
    bool muted = false;
    EndWarningStage lights = END_WARNING_NONE;
};

// A message at column 1 of the status row, blanked to the status line's column;
// the status line stays visible to its right.
void message(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void message(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    player_message_show(STATUS_COLUMN - 1, fmt, ap);
    va_end(ap);
}

// Play from p to the end of the track, never beyond it.
void play_from(TrackPlay& p, int32_t from) {
    cd_play(from, p.end - from);
    ++p.jb.now_playing.jumps;
    p.jb.now_playing.seek_carry_us = 0;
}

void restart(TrackPlay& p) { play_from(p, p.start); }

// The media service's record each pass; while paused only the pause key is
// offered, as the pause ends on whatever key comes next.
void now_playing_pass(TrackPlay& p, bool paused) {
    now_playing_player(p.jb.now_playing, paused, p.jb.settings.volume, true, true);
}

int64_t track_position_us(const void* context) {
    const auto* p = static_cast<const TrackPlay*>(context);
    return std::max<int64_t>(0, int64_t{cd_head_position() - p->start} * 1000000 / 75);
}
void toggle_continuous(TrackPlay& p) { p.jb.settings.cd_continuous = !p.jb.settings.cd_continuous; }

void pause(TrackPlay& p) {
    cd_stop();
    paused_show("Paused");
    now_playing_pass(p, true);
    key_read_whole();   // any key, an extended one whole
    paused_clear();
    console_goto(1, console_row() - 1);
    cd_resume();
}

void toggle_mute(TrackPlay& p) {
    cd_set_volume(p.muted ? p.jb.settings.volume : 0);
    p.muted = !p.muted;
}

// The volume's line, as Up (direction > 0) or Down shows it.
void show_volume(uint8_t volume, int direction) {
    if (direction > 0)
        message("Volumen:%d    \n", volume);
    else
        message("Volumen:%d   \n", volume);
}

// The volume keys set the drive even while muted; the mute flag stays.
void volume_up(TrackPlay& p) {
    uint8_t& v = p.jb.settings.volume;
    if (!volume_step(v, +1)) return;
    cd_set_volume(v);
    show_volume(v, +1);
}

void volume_down(TrackPlay& p) {
    uint8_t& v = p.jb.settings.volume;
    if (!volume_step(v, -1)) return;
    cd_set_volume(v);
    show_volume(v, -1);
}

void from_second_bookmark(TrackPlay& p) { play_from(p, p.second_user_frame); }
void from_bookmark(TrackPlay& p) { play_from(p, p.user_frame); }
void minute_back(TrackPlay& p) { play_from(p, cd_head_position() - 4500); }
void second_back(TrackPlay& p) { play_from(p, cd_head_position() - 75); }
void second_on(TrackPlay& p) { play_from(p, cd_head_position() + 75); }
void two_minutes_on(TrackPlay& p) { play_from(p, cd_head_position() + 9000); }
void nudge_back(TrackPlay& p) { play_from(p, cd_head_position() - 7); }
void nudge_on(TrackPlay& p) { play_from(p, cd_head_position() + 7); }

void mark_second(TrackPlay& p) {
    p.second_user_frame = cd_head_position();
    message("User frame - 2:%d \n", p.second_user_frame);
}

void mark(TrackPlay& p) {
    p.user_frame = cd_head_position();
    message("User frame:%d \n", p.user_frame);
}

void mark_earlier(TrackPlay& p) {
    p.user_frame -= 10;
    message("User frame:%d \n", p.user_frame);
}

void nothing(TrackPlay&) {}

// A pad fires only when it is loaded, and says so.
void fire_pad(TrackPlay& p, int code) {
    if (static_cast<uint32_t>(code - EXT_ALT_1) >= p.jb.settings.sample_count) return;
    fire_sample_pad(p.jb.settings, code);
    message("Playing sample: %d    \n", code - (EXT_ALT_1 - 1));
}

// The media keys: the next track (as 'c' plays it, with continuous play kept
// as it is), a jump to the position asked for, the volume asked for (as Up
// and Down show it).
void media_next(TrackPlay& p) { p.jb.cmd.pending_command = 'C'; }

void media_seek(TrackPlay& p) {
    constexpr FrameClock CD_FRAMES{1000000, 75};
    const int64_t frame = std::min<int64_t>(media_seek_frame(p.jb.now_playing, CD_FRAMES), p.length);
    play_from(p, p.start + static_cast<int32_t>(frame));
    media_seek_landed(p.jb.now_playing, frame, CD_FRAMES);
}

void media_volume(TrackPlay& p) {
    uint8_t& v = p.jb.settings.volume;
    const int direction = media_volume_take(v, p.jb.now_playing);
    if (direction == 0) return;
    cd_set_volume(v);
    show_volume(v, direction);
}

// Extended codes taken before the values: the pads and the media keys, which
// count as no key (continuous play goes on).
constexpr auto EXTENDED_KEYS = join_keys(pad_keys<TrackPlay, fire_pad>(), std::to_array<KeyEntry<TrackPlay>>({
    {EXT_MEDIA_NEXT, media_next},
    {EXT_MEDIA_SEEK, media_seek},
    {EXT_MEDIA_VOLUME, media_volume},
}));

// Lowered characters and extended codes: one value space.
constexpr KeyEntry<TrackPlay> VALUE_KEYS[] = {
    {0, nothing},   // an extended key of code 0
    {EXT_F7, nothing},
    {CHAR_BACKSPACE, restart},
    {CHAR_TAB, toggle_continuous},
    {'/', pause},
    {EXT_F8, toggle_mute},
    {EXT_HOME, from_second_bookmark},
    {EXT_UP, volume_up},
    {EXT_PGUP, minute_back},
    {EXT_LEFT, second_back},
    {EXT_RIGHT, second_on},
    {EXT_END, mark_second},
    {EXT_DOWN, volume_down},
    {EXT_PGDN, two_minutes_on},
    {EXT_INSERT, from_bookmark},
    {EXT_DELETE, mark},
    {EXT_F11, nudge_back},
    {EXT_F12, nudge_on},
    {EXT_CTRL_INSERT, mark_earlier},
};

constexpr PlayerKeys<TrackPlay> KEYS{EXTENDED_KEYS, VALUE_KEYS};

void act_on_key(TrackPlay& p, PlayerKey key) {
    if (const KeyEntry<TrackPlay>* k = player_key_entry(KEYS, key)) {
        k->run(p);
        return;
    }
    // Any other key ends continuous play; a command key also ends the track.
    // Extended codes the tables do not hold are never command keys: F9 and
    // F10 share their codes with 'C' and 'D', Shift+F5 and Shift+F6 with 'X'
    // and 'Y', and none of them may stop the track.
    p.jb.settings.cd_continuous = 0;
    if (!key.extended && is_command_key(key.value)) p.jb.cmd.pending_command = static_cast<uint8_t>(key.value);
}

// The warning lights: Num and Caps Lock under a minute left, and Scroll Lock too
// under 15 seconds; Num Lock alone again after a skip back.
void update_lights(TrackPlay& p) { end_warning_update(p.lights, int64_t{p.end} - cd_head_position(), END_LIGHTS); }

std::string status_line(const TrackPlay& p, uint8_t minutes, uint8_t seconds) {
    int32_t head = cd_head_position();
    int32_t elapsed = head - p.start;
    auto elapsed_minutes = static_cast<uint8_t>(elapsed / 75 / 60);
    auto elapsed_seconds = static_cast<uint8_t>(elapsed / 75 % 60);
    char line[96];
    std::snprintf(line, sizeof line, "%s Frame #%05d  Time: %02d:%02d/%02d:%02d \n",
                  p.jb.settings.cd_continuous ? "Continuous|" : "          ", head, elapsed_minutes, elapsed_seconds,
                  minutes, seconds);
    return line;
}

}  // namespace

void play_cd_track(Jukebox& jb, int track) {
    cd_set_volume(jb.settings.volume);
    console_set_cursor(0);
    out_puts((std::string(51, '\304') + "\n").c_str());
    console_set_colour(COLOUR_YELLOW);
    // The drive that plays: the configured one, or the first when the configured one is absent.
    console_print("Playing: CD Track #%d on drive %c:\n", track, cd_drive_letter(cd_current_drive()));
    console_end_line();
    jb.cmd.pending_command = 0;

    TrackPlay p{jb};
    cd_track_extent(track, &p.start, &p.length);
    p.end = p.start + p.length;
    cd_play(p.start, p.length);
    p.user_frame = p.second_user_frame = p.start;
    auto minutes = static_cast<uint8_t>(p.length / 75 / 60);
    auto seconds = static_cast<uint8_t>(p.length / 75 % 60);
    out_printf("From frame %d to %d\n\n", p.start, p.end);
    now_playing_start(jb.now_playing, {.track_id = "/org/vinylox/cd/" + std::to_string(track),
                                       .title = "CD track " + std::to_string(track),
                                       .length_us = int64_t{p.length} * 1000000 / 75,
                                       .position_us = track_position_us,
                                       .position_context = &p});

    std::string shown;
    while (cd_current_track() != 0 || cd_head_position() <= 10) {
        now_playing_pass(p, false);
        if (sound_failure_show(StatusRow::above_cursor)) shown.clear();
        sound_reopen_due();
        std::string line = status_line(p, minutes, seconds);
        if (line != shown) {
            console_goto(STATUS_COLUMN, console_row() - 1);
            out_puts(line.c_str());
            shown = line;
        }
        update_lights(p);
        if (!wait_for_pass(pass_wait_ms(PASSES))) continue;
        act_on_key(p, player_key_read());
        if (jb.cmd.pending_command != 0) break;
    }
    now_playing_end(jb.now_playing);
    cd_stop();
    cd_set_volume(0);
    console_set_cursor(2);
    console_set_leds(LIGHT_NUM);
}

void cd_key_next(Jukebox& jb) {
    int32_t& track = jb.cmd.cd_track_number;
    if (cd_media_changed() == 255) track = 0;
    int count = cd_read_track_table();
    if (track >= count) track = 0;
    if (count == 0) {
        out_puts(NO_CD_MESSAGE);
        return;
    }
    ++track;
    play_cd_track(jb, track);
    if (jb.settings.cd_continuous) jb.cmd.pending_command = 'C';
}

void cd_key_previous(Jukebox& jb) {
    int32_t& track = jb.cmd.cd_track_number;
    if (cd_media_changed() == 255) track = 0;
    if (track == 1) track = cd_read_track_table() + 1;
    if (track - 1 <= 0) {
        out_puts(NO_CD_MESSAGE);
        return;
    }
    --track;
    play_cd_track(jb, track);
    if (jb.settings.cd_continuous) jb.cmd.pending_command = 'C';
}

void cd_key_door(Jukebox& jb) {
    if (jb.cmd.cd_door_open) {
        out_puts("Closing the CD door...\n");
        cd_close_tray();
        jb.cmd.cd_door_open = 0;
    } else {
        out_puts("Openning the CD door...\n");
        cd_eject();
        jb.cmd.cd_door_open = 1;
    }
}

KeyTable cd_player_key_table() { return player_key_table(KEYS); }
