// SPDX-License-Identifier: MIT
// The MP3 player: the song's tag and header, then the loop that redraws the
// status line, warns of the end on the LEDs, applies the time stretch, draws
// the VU meter, acts on keys or lets the hand fade, and keeps the engine fed.
#include "players/mp3_player.h"

#include <allegro.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "core/console/console.h"
#include "core/console/keys.h"
#include "library/song_tags.h"
#include "mp3/mpeg_engine.h"
#include "platform/drives.h"
#include "platform/sound_thread.h"
#include "players/mp3_turntable.h"
#include "players/player_pieces.h"

namespace {

// Between passes the loop waits for a key. The status line, the hand fade and
// the stretch follow the heard frame, which moves only when the fragments are
// mixed. Where the loop mixes them itself, a pass comes at each due time and
// mixes, decodes and draws in one wake. Else a pass follows one of the sound
// thread's wakes: the first at least one MPEG frame (at the platter's speed)
// away when it wakes more often than that, else the next. The stream's halves
// are handed over by the feeder, not by this loop. Paused, nothing changes
// until a key.
constexpr int64_t SHORTEST_PASS_US = 5000, LONGEST_FRAME_US = 40000;
constexpr int LONGEST_PASS_MS = 100, PAUSED_PASS_MS = 250;
constexpr int32_t HAND_FADE_PER_FRAME = 5;
constexpr auto VU_PERIOD = std::chrono::milliseconds(100);
constexpr size_t STATUS_COLUMN = 20;   // where the status line starts; messages stand left of it

// Tag texts are UTF-8, which the console shows as written.
void show_tag(const SongEntry& song) {
    console_set_colour(COLOUR_CYAN);
    console_print("Artist:%-30s  Song:%-30s\n\rStyle: %s", song.artist.c_str(), song.title.c_str(),
                  style_name(song.style, ""));
    console_end_line();
}

void draw_status(Turntable& t) {
    const MpegEngine& e = mpeg_engine();
    const int32_t second = e.current_second;
    LineText line;
    line.text("| Frame: ").number(e.current_frame, 6).text(" | Time: ").number(second / 60, 2).text(":");
    line.number(second % 60, 2).text("/").number(t.total_seconds / 60, 2).text(":").number(t.total_seconds % 60, 2);
    line.text(" | Hand +").number(t.hand_push, 2).text(" -").number(t.hand_hold, 2).text(" TS ").number(t.stretch, 2);
    line.text(" \n");
    if (!t.status_stale && line == t.status_shown) return;
    console_goto(STATUS_COLUMN, console_row() - 1);
    out_puts(line.c_str());
    t.status_shown.assign(line.c_str(), line.size());
    t.status_stale = false;
}

// In seconds: the last minute, and its last 15 seconds.
constexpr EndWarningLimits END_LIGHTS{60, 60, 15};

void end_warning(Turntable& t) {
    end_warning_update(t.end_warning_stage, int64_t{t.total_seconds} - mpeg_engine().current_second, END_LIGHTS);
}

int turntable_wait_ms(const Turntable& t) {
    if (t.paused) return PAUSED_PASS_MS;
    const int64_t hz = std::max<int64_t>({int64_t{t.sample_rate}, int64_t{t.base_frequency} + int64_t{t.hand_push} * 100, 1});
    const int64_t frame_us =
        std::clamp<int64_t>(int64_t{t.samples_per_frame} * 1000000 / hz, SHORTEST_PASS_US, LONGEST_FRAME_US);
    return pass_wait_ms(PassTiming{frame_us, SHORTEST_PASS_US, frame_us, LONGEST_PASS_MS});
}

// Whole frames of sound heard (samples_per_frame song sample frames played,
// either way) since `from`, which moves on by them: between two passes the
// sound thread may have mixed more than one frame's worth.
int32_t frames_heard(const Turntable& t, int64_t& from) {
    const int64_t heard = mpeg_travel_heard();
    const int64_t frame = int64_t{std::max(1, t.samples_per_frame)} * MPEG_TRAVEL_ONE;
    if (heard - from < frame) return 0;
    const int64_t n = (heard - from) / frame;
    from += n * frame;
    return static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX));
}

// The stretch moves its count once per heard frame.
void stretch_step(Turntable& t) {
    const int32_t passed = frames_heard(t, t.stretch_from);
    if (t.stretch == 0 || passed == 0) return;
    const int64_t count = int64_t{t.stretch} * passed;
    mpeg_voice_stretch(static_cast<int>(std::clamp<int64_t>(count, INT32_MIN, INT32_MAX)));
}

// The level's peak since the last drawing, as a bar of 70 columns about ten
// times a second, always from column 1 of the row below the status line: the
// status line is redrawn only when it changes, so the cursor may still stand
// behind the last bar. While paused that row holds the word "Paused".
void vu_meter(Turntable& t) {
    if (t.paused) return;
    const uint16_t* level = mpeg_engine().level_word;
    if (level && *level > t.vu_peak) t.vu_peak = *level;
    auto now = std::chrono::steady_clock::now();
    if (now - t.vu_drawn < VU_PERIOD) return;
    t.vu_drawn = now;
    const int n = (t.vu_peak - 32512) >> 9;
    out_puts("\r");
    int printed = 0;
    for (; printed < n; ++printed) {
        out_puts("\333");
        out_flush();
    }
    for (; printed < 70; ++printed) out_puts("\260");
    t.vu_peak = 0;
}

// The hand's push or hold falls back by 5 for each heard frame. The engine
// steps the sound as the frames are played (hand_changed); here the amounts
// shown follow the frames heard. A key that set the frequency meanwhile (a
// pitch step, a seek) ended the engine's fade: it goes on from what is left.
void hand_fade(Turntable& t) {
    const int32_t passed = frames_heard(t, t.hand_from);
    if (passed == 0) return;
    const int64_t fade = int64_t{HAND_FADE_PER_FRAME} * passed;
    if (t.hand_push != 0) {
        t.hand_push = static_cast<int32_t>(std::max<int64_t>(0, t.hand_push - fade));
        t.hand_hold = 0;
    } else if (t.hand_hold != 0) {
        t.hand_hold = static_cast<int32_t>(std::max<int64_t>(0, t.hand_hold - fade));
    } else {
        return;
    }
    if ((t.hand_push != 0 || t.hand_hold != 0) && mpeg_voice_fade_cut()) {
        set_platter_frequency(hand_frequency(t));
        hand_changed(t);
    }
}

// Steps 1 to 9 of the start; false when the song cannot be played.
bool start_song(Turntable& t) {
    Jukebox& jb = t.jb;
    jb.cmd.pending_command = 0;
    console_set_leds(LIGHT_NUM);
    console_set_cursor(0);
    if (key_waiting()) key_read();
    input_discard();
    SongEntry& song = jb.songs->entry[t.index];
    t.has_tag = read_song_tag(*jb.songs, t.index) != 0;
    if (t.has_tag) show_tag(song);
    const std::string path = host_path(song.path);
    if (!mpeg_open(path.c_str(), jb.settings.stream_length)) {
        out_puts("\nNot sopported MPx file. Sorry!\n");
        return false;
    }
    queue_next_song(t);
    const MpegInfo& info = mpeg_engine().info;
    if (info.format[0])
        out_printf("%d Kbits/s at %d Hz in %s  | %s\n\n\n", info.bitrate_kbps, info.sample_rate,
                   info.stereo ? "Stereo" : "Mono", info.format);
    else if (info.mpeg25)
        out_printf("%d Kbits/s at %d Hz in %s  | MPEG 2.5 Layer %d\n\n\n", info.bitrate_kbps, info.sample_rate,
                   info.stereo ? "Stereo" : "Mono", info.layer);
    else
        out_printf("%d Kbits/s at %d Hz in %s  | MPEG %d.0 Layer %d\n\n\n", info.bitrate_kbps, info.sample_rate,
                   info.stereo ? "Stereo" : "Mono", info.mpeg_version, info.layer);
    const int64_t bytes = static_cast<int64_t>(file_size_ex(path.c_str())) - info.id3v2_length;
    const int64_t per_second = int64_t{info.bitrate_kbps / 8} * 1000;
    t.total_seconds = bytes > 0 && per_second > 0 ? static_cast<int32_t>(bytes / per_second) : 0;
    t.sample_rate = info.sample_rate;
    t.samples_per_frame = info.samples_per_frame;
    t.base_frequency = info.sample_rate + jb.settings.pitch_offset;
    t.pitch_increment = static_cast<int32_t>(jb.settings.pitch_step * static_cast<float>(info.sample_rate / 1000));
    set_platter_frequency(t.base_frequency);
    mpeg_voice_set_pan(jb.settings.pan);
    set_digital_volume(t, jb.settings.volume);
    mpeg_voice_mute(false);
    mpeg_hold_feed(false);
    t.hand_from = t.stretch_from = mpeg_travel_rendered();
    // A pitch carried from the song before is shown, as a pitch key would.
    if (t.base_frequency != t.sample_rate) pitch_line(t);
    if (mpeg_poll() == -1) t.run_mode = RUN_ENDED;
    // A file that counts its frames (as a VBR file must) has that length; the
    // first frame's bit rate gives the length of a plain CBR file only.
    if (const int32_t frames = mpeg_counted_frames(); frames > 0 && info.sample_rate > 0)
        t.total_seconds = static_cast<int32_t>(int64_t{frames} * info.samples_per_frame / info.sample_rate);
    now_playing_song(t);
    return true;
}

// The heard frame's start in song time. current_frame numbers the frame heard
// from 1; right after a seek, before any of the next frame is heard, it counts
// the frames before that one.
int64_t heard_position_us(const void* context) {
    const auto* t = static_cast<const Turntable*>(context);
    const MpegEngine& e = mpeg_engine();
    if (e.info.sample_rate <= 0) return 0;
    const int32_t heard = e.current_frame;
    const int64_t frame = heard == t->seek_frame ? heard : std::max(0, heard - 1);
    return frame * e.info.samples_per_frame * 1000000 / e.info.sample_rate;
}

void finish_song(Turntable& t) {
    // The position came from this song's turntable, which ends here.
    now_playing_end(t.jb.now_playing);
    t.jb.settings.pitch_offset = t.base_frequency - t.sample_rate;
    console_set_leds(LIGHT_NUM);
    // A song that ended by itself into the next one leaves that one playing
    // for its player; any other end closes the song.
    if (t.run_mode == RUN_ENDED && t.jb.cmd.pending_command == 0 && t.jb.cmd.next_index >= 0)
        mpeg_close_to_next();
    else
        mpeg_close();
    sound_mix_ahead(false);
    console_set_cursor(2);
    if (t.paused) paused_clear();
}

}  // namespace

void set_platter_frequency(int64_t hz) {
    if (hz < 0) hz = 0;
    if (hz > INT32_MAX) hz = INT32_MAX;
    mpeg_voice_set_frequency(static_cast<int>(hz));
}

void set_digital_volume(const Turntable& t, int volume) {
    set_volume(volume, 0);
    if (volume > 0) mpeg_voice_set_volume(mp3_voice_volume(t.jb.settings.voices));
}

int64_t hand_frequency(const Turntable& t) {
    return int64_t{t.base_frequency} + (int64_t{t.hand_push} - t.hand_hold) * 100;
}

void hand_changed(Turntable& t) {
    t.hand_from = mpeg_travel_rendered();
    if (t.hand_push == 0 && t.hand_hold == 0) return;
    const auto hz = [](int64_t f) { return static_cast<int>(std::clamp<int64_t>(f, INT_MIN / 2, INT_MAX / 2)); };
    mpeg_voice_fade_frequency(hz(hand_frequency(t)), hz(t.base_frequency), HAND_FADE_PER_FRAME * 100,
                              std::max(1, t.samples_per_frame));
}

void player_message(Turntable& t, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    player_message_show(STATUS_COLUMN - 1, fmt, ap);
    va_end(ap);
    // Past the message field the status line is drawn again.
    t.status_stale = true;
}

void pitch_line(Turntable& t) {
    const double percent = static_cast<double>(int64_t{t.base_frequency} * 100) / t.sample_rate - 100.0;
    player_message(t, "%d/%d %s%.2f%% \n", t.base_frequency, t.sample_rate, t.base_frequency > t.sample_rate ? "+" : "",
                   percent);
}

void now_playing_song(Turntable& t) {
    const SongEntry& song = t.jb.songs->entry[t.index];
    NowPlayingSong playing{.track_id = list_song_track_id(t.index), .path = host_path(song.path)};
    if (read_song_tag(*t.jb.songs, t.index) != 0) {
        playing.title = song.title;
        playing.artist = song.artist;
        playing.album = last_tag_album;
    }
    playing.length_us = int64_t{t.total_seconds} * 1000000;
    playing.position_us = heard_position_us;
    playing.position_context = &t;
    now_playing_start(t.jb.now_playing, std::move(playing));
    now_playing_pass(t);
}

void now_playing_pass(Turntable& t) {
    NowPlaying& now = t.jb.now_playing;
    // Paused, the MP3 player still takes every key.
    now_playing_player(now, t.paused, t.jb.settings.volume, false, true);
    // A stopped platter holds the position as a pause does, and its own key
    // starts it again; the rate is the platter's speed (it plays on at the speed
    // it was stopped from).
    if (t.platter_stopped && !t.paused) {
        now.state = PlaybackState::paused;
        now.keys.play_pause = ' ';
    }
    const int32_t speed = t.platter_stopped ? t.saved_frequency : t.base_frequency;
    if (t.sample_rate > 0) now.rate = std::max(0, speed) / static_cast<double>(t.sample_rate);
}

void queue_next_song(const Turntable& t) {
    const int32_t next = t.jb.cmd.next_index;
    if (next >= 0 && next < t.jb.songs->song_count && t.jb.songs->entry[next].kind == SONG_MPEG)
        mpeg_queue_next(host_path(t.jb.songs->entry[next].path).c_str());
}

void after_seek(Turntable& t) {
    ++t.jb.now_playing.jumps;
    t.jb.now_playing.seek_carry_us = 0;
    t.seek_frame = mpeg_engine().current_frame;
    set_platter_frequency(t.base_frequency);
    if (t.paused) mpeg_voice_stop();
}

int play_mp3_song(Jukebox& jb, int index, int count) {
    Turntable t(jb, index, count);
    if (!start_song(t)) return 0;
    // The screen follows MPEG frames, not fragments: the sound thread mixes ahead.
    sound_mix_ahead(true);
    while (t.run_mode != RUN_ENDED) {
        now_playing_pass(t);
        if (sound_failure_show(StatusRow::above_cursor)) t.status_stale = true;
        sound_reopen_due();
        draw_status(t);
        end_warning(t);
        stretch_step(t);
        if (jb.settings.vu_meter) vu_meter(t);
        if (wait_for_pass(turntable_wait_ms(t)))
            handle_player_key(t);
        else
            hand_fade(t);
        if (jb.cmd.pending_command != 0) break;
        if (t.run_mode == RUN_PLAYING && mpeg_poll() == -1) t.run_mode = RUN_ENDED;
    }
    finish_song(t);
    return static_cast<int8_t>(jb.cmd.pending_command);
}
