// SPDX-License-Identifier: MIT
// The MP3 player's keys: a table from key value to one small action each.
// Ordinary keys and extended codes share one value space, so ';' acts as F1
// and Alt+F1 (extended 104) as 'h'.
#include <allegro.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/command_keys.h"
#include "core/console/console.h"
#include "core/console/keys.h"
#include "core/help_screen.h"
#include "players/key_table.h"
#include "players/player_pieces.h"
#include "core/sample_pads.h"
#include "players/list_view.h"
#include "players/mp3_player.h"
#include "players/mp3_turntable.h"
#include "mp3/mpeg_engine.h"
#include "platform/byte_view.h"
#include "platform/drives.h"
#include "platform/safe_file.h"
#include "players/tag_list.h"
#include "library/song_tags.h"

namespace {

const char BOOKMARK_FILE[] = "framemp3.cfg";

int32_t current_frame() { return mpeg_engine().current_frame; }

void seek_by(Turntable& t, int32_t seconds) {
    mpeg_seek_relative(t.sample_rate * seconds / t.samples_per_frame);
    after_seek(t);
}

// ---- the actions ------------------------------------------------------------

void restart(Turntable& t) {
    mpeg_seek(0);
    after_seek(t);
}

void backspin(Turntable& t) {
    if (t.hand_push <= 2999) t.hand_push += 300;
    mpeg_voice_set_playmode(3);
    mpeg_voice_sweep_frequency(500, static_cast<int>(std::max<int64_t>(0, int64_t{t.base_frequency} + t.hand_push * 100)));
    hand_changed(t);
}

void stop_or_start(Turntable& t) {
    if (!t.platter_stopped) {
        mpeg_voice_sweep_frequency(500 + t.hand_push, 0);
        t.saved_frequency = t.base_frequency;
        t.base_frequency = 0;
        t.hand_push = t.hand_hold = 0;
        t.platter_stopped = true;
        player_message(t, "STOP!       \n");
    } else {
        t.base_frequency = t.saved_frequency;
        mpeg_voice_sweep_frequency(500, std::max(0, t.base_frequency));
        t.platter_stopped = false;
        player_message(t, "GO!          \n");
    }
}

void pause_toggle(Turntable& t) {
    input_discard();
    // The deck's level ramps down before it stops, and up again as it starts.
    if (!t.paused) {
        mpeg_voice_stop();
        // From column 1 of the row below the status line, over what the level
        // meter drew there (the meter waits while paused).
        paused_show("\rPaused");
        console_clear_to_eol();
        t.paused = true;
    } else {
        paused_clear();
        console_goto(1, console_row() - 1);
        mpeg_voice_start();
        t.paused = false;
    }
}

void hand_hold_back(Turntable& t) {
    if (t.hand_push > 0) {
        t.hand_push = std::max(0, t.hand_push - 20);
        set_platter_frequency(int64_t{t.base_frequency} + int64_t{t.hand_push} * 100);
    } else {
        if (t.hand_hold == 0) t.hand_hold = 10;
        if (t.hand_hold <= 429 && t.base_frequency > 10) t.hand_hold += 10;
        set_platter_frequency(int64_t{t.base_frequency} - int64_t{t.hand_hold} * 100);
    }
    hand_changed(t);
    mpeg_poll();
}

void hand_push(Turntable& t) {
    if (t.hand_hold > 0) {
        t.hand_hold = std::max(0, t.hand_hold - 20);
        set_platter_frequency(int64_t{t.base_frequency} - int64_t{t.hand_hold} * 100);
    } else {
        if (t.hand_push == 0) t.hand_push = 10;
        t.hand_push += 10;
        set_platter_frequency(int64_t{t.base_frequency} + int64_t{t.hand_push} * 100);
    }
    hand_changed(t);
    mpeg_poll();
}

void pan_message(Turntable& t, const char* centre) {
    const int pan = t.jb.settings.pan;
    if (pan == 127)
        player_message(t, "%s", centre);
    else
        player_message(t, "Panning=%d   \n", pan);
}

void pan_left(Turntable& t) {
    uint8_t& pan = t.jb.settings.pan;
    if (pan > 20) pan -= 20;
    mpeg_voice_set_pan(pan);
    pan_message(t, "Panning=Center \n");
}

void pan_right(Turntable& t) {
    uint8_t& pan = t.jb.settings.pan;
    if (pan <= 234) pan += 20;
    mpeg_voice_set_pan(pan);
    pan_message(t, "Panning=Center\n");
}

void pitch_down(Turntable& t) {
    if (t.base_frequency >= t.pitch_increment) t.base_frequency -= t.pitch_increment;
    set_platter_frequency(t.base_frequency);
    pitch_line(t);
}

void pitch_up(Turntable& t) {
    t.base_frequency += t.pitch_increment;
    set_platter_frequency(t.base_frequency);
    pitch_line(t);
}

// Held, nothing new reaches the deck, which loops what is heard.
void hold_decoding(Turntable& t) {
    input_discard();
    if (t.run_mode == RUN_PLAYING)
        t.run_mode = RUN_DECODING_HELD;
    else if (t.run_mode == RUN_DECODING_HELD)
        t.run_mode = RUN_PLAYING;
    mpeg_hold_feed(t.run_mode == RUN_DECODING_HELD);
}

// The song's level ramps down and up again; the digital volume stays.
void mute_toggle(Turntable& t) {
    t.muted = !t.muted;
    mpeg_voice_mute(t.muted);
}

void play_forwards(Turntable&) { mpeg_voice_set_playmode(1); }

void play_backwards(Turntable&) { mpeg_voice_set_playmode(3); }

// Opening the song closes the one playing, and keeps its output stream: the
// old place fades out under the stored one.
void bookmark_recall(Turntable& t) {
    int32_t frame = 0;
    int index = t.index;
    bookmark_read(frame, index);
    // An index outside the list keeps the current song.
    if (index >= 0 && index < t.count && index < t.jb.songs->song_count) t.index = index;
    const char* path = t.jb.songs->entry[t.index].path;
    // Opened and sought in one step, so that nothing of the song's start nor
    // any silence is heard between the two places.
    mpeg_open_at(host_path(path).c_str(), t.jb.settings.stream_length, frame);
    queue_next_song(t);
    out_printf("Playing: #%d %s\n", t.index, path);
    t.status_stale = true;
    after_seek(t);
    now_playing_song(t);
}

// Up and Down set the volume heard even while muted; the mute flag stays, so
// the next F8 clears it.
void volume_heard(Turntable& t, int volume) {
    set_digital_volume(t, volume);
    if (t.muted) mpeg_voice_mute(false);
}

// The volume's line, as Up (direction > 0) or Down shows it.
void show_volume(Turntable& t, int direction) {
    const uint8_t volume = t.jb.settings.volume;
    if (volume == 255)
        player_message(t, "Volumen:MAX   \n");
    else if (direction > 0)
        player_message(t, "Volumen:%d    \n", volume);
    else
        player_message(t, "Volumen:%d   \n", volume);
}

void volume_up(Turntable& t) {
    uint8_t& volume = t.jb.settings.volume;
    if (!volume_step(volume, +1)) return;
    volume_heard(t, volume);
    show_volume(t, +1);
}

void volume_down(Turntable& t) {
    uint8_t& volume = t.jb.settings.volume;
    if (!volume_step(volume, -1)) return;
    volume_heard(t, volume);
    show_volume(t, -1);
}

void back_minute(Turntable& t) { seek_by(t, -60); }
void back_5s(Turntable& t) { seek_by(t, -5); }
void forward_5s(Turntable& t) { seek_by(t, 5); }
void forward_2min(Turntable& t) { seek_by(t, 120); }

void bookmark_store(Turntable& t) { bookmark_write(current_frame(), t.index); }

void user_frame_play(Turntable& t) {
    mpeg_seek(t.user_frame);
    after_seek(t);
}

void user_frame_set(Turntable& t) {
    t.user_frame = current_frame() - 1;
    player_message(t, "User frame:%d \n", t.user_frame);
}

void pitch_reset(Turntable& t) {
    t.platter_stopped = false;
    t.base_frequency = t.sample_rate;
    t.hand_push = t.hand_hold = 0;
    set_platter_frequency(t.base_frequency);
    player_message(t, "%d/%d 0.0%%   \n", t.base_frequency, t.sample_rate);
}

void help(Turntable& t) {
    print_help_screen();
    t.status_stale = true;
}

void song_information(Turntable& t) {
    if (!t.has_tag) {
        player_message(t, "No info available\n");
        return;
    }
    const SongEntry& song = t.jb.songs->entry[t.index];
    const char* style = style_name(song.style, "");
    console_goto(1, console_row() - 1);
    console_clear_to_eol();
    out_puts("\n\304\304\304\304\304\304\304\304\304 ID3 Tag Info \304\304\304\304\304\304\304\304-");
    out_printf("\nFilename: %s", song.path);
    out_printf("\nSize    : %ldKb", static_cast<long>(file_size_ex(host_path(song.path).c_str()) / 1024));
    out_printf("\nTitle   : %s", song.title.c_str());
    out_printf("\nArtist  : %s", song.artist.c_str());
    out_printf("\nAlbum   : %s", last_tag_album.c_str());
    out_printf("\nYear    : %s", last_tag_year.c_str());
    out_printf("\nStyle   : %s", style);
    out_printf("\nComment : %s\n\n", last_tag_comment.c_str());
    t.status_stale = true;
}

// The song list or the tag list while the timer keeps the engine fed. The
// sound thread hands the halves over; the timer only decodes into the ring
// (0.84 s), so a tenth of a second is often enough at every stream length.
constexpr int LIST_DECODE_PERIOD_MS = 100;

void with_music_going_on(Turntable& t, void (*view)(Turntable&)) {
    mpeg_feed_by_timer(LIST_DECODE_PERIOD_MS);
    view(t);
    out_puts("\n\n");
    mpeg_feed_by_timer(0);
    t.status_stale = true;
}

void song_list(Turntable& t) {
    with_music_going_on(t, [](Turntable& tt) { show_song_list(tt.jb, tt.index, tt.count); });
}

void tag_list(Turntable& t) {
    with_music_going_on(t, [](Turntable& tt) { write_tag_list(tt.jb, tt.count); });
}

void stretch_less(Turntable& t) { --t.stretch; }
void stretch_more(Turntable& t) { ++t.stretch; }

void surround_toggle(Turntable& t) {
    std::atomic<bool>& surround = mpeg_engine().mpeg_surround;
    surround = !surround;
    player_message(t, "Surround %s \n", surround ? "On" : "OFF");
    mpeg_seek_relative(0);
    after_seek(t);
}

void nudge_back(Turntable&) { mpeg_voice_nudge(-100); }
void nudge_forward(Turntable&) { mpeg_voice_nudge(100); }

constexpr KeyEntry<Turntable> PLAYER_KEYS[] = {
    {CHAR_BACKSPACE, restart},      {CHAR_TAB, backspin},          {' ', stop_or_start},
    {'/', pause_toggle},            {EXT_F1, hand_hold_back},      {EXT_F2, hand_push},
    {EXT_F3, pan_left},             {EXT_F4, pan_right},           {EXT_F5, pitch_down},
    {EXT_F6, pitch_up},             {EXT_F7, hold_decoding},       {EXT_F8, mute_toggle},
    {EXT_F9, play_forwards},        {EXT_F10, play_backwards},     {EXT_HOME, bookmark_recall},
    {EXT_UP, volume_up},            {EXT_PGUP, back_minute},       {EXT_LEFT, back_5s},
    {EXT_RIGHT, forward_5s},        {EXT_END, bookmark_store},     {EXT_DOWN, volume_down},
    {EXT_PGDN, forward_2min},       {EXT_INSERT, user_frame_play}, {EXT_DELETE, user_frame_set},
    {'f', pitch_reset},             {'h', help},                   {'i', song_information},
    {'m', song_list},               {'o', stretch_less},           {'p', stretch_more},
    {'s', surround_toggle},         {'t', tag_list},               {EXT_F11, nudge_back},
    {EXT_F12, nudge_forward},
};

void half_pitch_down(Turntable& t) {
    const int32_t half = t.pitch_increment / 2;
    if (t.base_frequency >= half) t.base_frequency -= half;
    set_platter_frequency(t.base_frequency);
    pitch_line(t);
}

void half_pitch_up(Turntable& t) {
    t.base_frequency += t.pitch_increment / 2;
    set_platter_frequency(t.base_frequency);
    pitch_line(t);
}

// The pads follow the platter by its own ratio: at base_frequency over
// sample_rate, in thousandths of the pad's own pitch, rounded.
void fire_pad(Turntable& t, int code) {
    const int64_t rate = t.sample_rate > 0 ? t.sample_rate : 1;
    const int64_t frequency = (int64_t{2000} * std::max(0, t.base_frequency) + rate) / (2 * rate);
    fire_sample_pad(t.jb.settings, code, static_cast<int>(std::min<int64_t>(frequency, INT32_MAX)));
}

// The media keys: the song ends as if by itself, a seek to the position asked
// for, the volume asked for (as Up and Down show it).
void media_next(Turntable& t) { t.run_mode = RUN_ENDED; }

// The frame whose start is nearest to the position asked for.
void media_seek(Turntable& t) {
    if (t.sample_rate <= 0) return;
    const FrameClock mpeg_frames{int64_t{t.samples_per_frame} * 1000000, t.sample_rate};
    const int64_t frame = media_seek_frame(t.jb.now_playing, mpeg_frames);
    mpeg_seek(static_cast<int32_t>(std::min<int64_t>(frame, INT32_MAX)));
    after_seek(t);
    media_seek_landed(t.jb.now_playing, current_frame(), mpeg_frames);
}

void media_volume(Turntable& t) {
    uint8_t& volume = t.jb.settings.volume;
    const int direction = media_volume_take(volume, t.jb.now_playing);
    if (direction == 0) return;
    set_digital_volume(t, volume);
    show_volume(t, direction);
}

// Extended codes taken before the values: the pads, the media keys, and
// Alt+F5 and Alt+F6, which share their values with 'l' and 'm'; Shift+F5 and
// Shift+F6 as well, as the Linux console keeps Alt+F5 and Alt+F6 for itself.
constexpr auto EXTENDED_KEYS = join_keys(pad_keys<Turntable, fire_pad>(), std::to_array<KeyEntry<Turntable>>({
    {EXT_MEDIA_NEXT, media_next},
    {EXT_MEDIA_SEEK, media_seek},
    {EXT_MEDIA_VOLUME, media_volume},
    {EXT_ALT_F5, half_pitch_down},
    {EXT_ALT_F6, half_pitch_up},
    {EXT_SHIFT_F5, half_pitch_down},
    {EXT_SHIFT_F6, half_pitch_up},
}));

constexpr PlayerKeys<Turntable> KEYS{EXTENDED_KEYS, PLAYER_KEYS};

}  // namespace

void handle_player_key(Turntable& t) {
    const PlayerKey key = player_key_read();
    if (const KeyEntry<Turntable>* k = player_key_entry(KEYS, key))
        k->run(t);
    else if (is_command_key(key.value))
        t.jb.cmd.pending_command = static_cast<uint8_t>(key.value);
}

KeyTable mp3_player_key_table() { return player_key_table(KEYS); }

// framemp3.cfg: one record of little-endian fields.
namespace bookmark_record {
constexpr size_t FRAME = 0;   // int32: the MPEG frame heard
constexpr size_t SONG = 4;    // uint16: the song's index (its low 16 bits)
constexpr size_t SIZE = 6;
}  // namespace bookmark_record

bool bookmark_write(int32_t frame, int index) {
    using namespace bookmark_record;
    // Through a temporary file, so a full disk keeps the earlier bookmark whole.
    SafeFile file;
    if (!file.open(host_path(BOOKMARK_FILE))) return false;   // in any letter case
    uint8_t record[SIZE];
    put_u32le(record + FRAME, static_cast<uint32_t>(frame));
    put_u16le(record + SONG, static_cast<uint32_t>(index));
    return std::fwrite(record, 1, sizeof record, file.stream()) == sizeof record && file.commit();
}

bool bookmark_read(int32_t& frame, int& index) {
    using namespace bookmark_record;
    FILE* f = std::fopen(host_path(BOOKMARK_FILE).c_str(), "rb");
    if (!f) return false;
    uint8_t record[SIZE];
    const ByteView v{record, std::fread(record, 1, sizeof record, f)};
    std::fclose(f);
    // A short file gives the fields it holds whole; the song keeps its high bits.
    if (v.has(FRAME, 4)) frame = static_cast<int32_t>(v.u32le(FRAME));
    if (v.has(SONG, 2)) index = (index & ~0xFFFF) | static_cast<int>(v.u16le(SONG));
    return true;
}
