// SPDX-License-Identifier: MIT
// The module player: the song's name, a running status line, and live tempo,
// pitch, volume and position control, until the song ends or a command key is
// pressed.
#include "players/module_player.h"

#include <allegro.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "core/command_keys.h"
#include "core/console/console.h"
#include "core/console/keys.h"
#include "core/end_warning.h"
#include "core/help_screen.h"
#include "core/sample_pads.h"
#include "core/sound_start.h"
#include "library/song_list.h"
#include "modules/module_engine.h"
#include "platform/drives.h"
#include "platform/sound_thread.h"
#include "players/key_table.h"
#include "players/list_view.h"
#include "players/player_pieces.h"
#include "players/tag_list.h"

namespace {

// The wait for a key between two passes: the status line changes once a row
// (8 to 20 times a second at common tempos), and only when the sound thread's
// feeder sees the row heard, so a pass follows a wake of that thread: the
// first at least SHORTEST_PASS_US away at which the engine's feeder can have
// seen a change. Where the loop mixes the fragments itself, a pass comes at
// each due time instead: it mixes, and draws when the line changed. Keys end
// the wait at once.
constexpr int64_t ASLEEP_PASS_US = 25000;   // while the sound thread sleeps
constexpr int64_t SHORTEST_PASS_US = 20000;
// The feeder runs a little after the wake it is timed from: a change due this
// close after a wake is seen at that wake.
constexpr int64_t CHANGE_MARGIN_US = 5000;
constexpr int LONGEST_PASS_MS = 250;   // for what the engine cannot foresee: a sound failure
constexpr int LIST_PAGE = 27;
// Messages stand on the status row from column 41 (five tabs) to the row's end.
constexpr int MESSAGE_FIELD_END = 0;

// The player's own state, fresh for each song.
struct ModuleSong {
    Jukebox& jb;
    Module* module;
    const char* path;
    int index;
    int count;
    int pitch_percent = 100;
    int speed_percent = 100;
    uint8_t marked_position = 0;
    EndWarningStage end_warning_stage = END_WARNING_NONE;
    bool muted = false;
    bool ended = false;   // the media key ended the song as if by itself
};

const char* sign_of(int percent) { return percent > 100 ? "+" : ""; }

void show_pitch(ModuleSong& s) {
    field_message(MESSAGE_FIELD_END, "\t\t\t\t\tPitch:%s%d%%   \t\r", sign_of(s.pitch_percent), s.pitch_percent - 100);
}

void show_time_stretch(ModuleSong& s) {
    field_message(MESSAGE_FIELD_END, "\t\t\t\t\tTime streching:%s%d%% \t\r", sign_of(s.speed_percent), s.speed_percent - 100);
}

void apply_pitch(ModuleSong& s) {
    module_set_speed(s.speed_percent);
    module_set_pitch(s.pitch_percent);
    show_pitch(s);
}

// ---- the keys ---------------------------------------------------------------

void do_nothing(ModuleSong&) {}
void restart(ModuleSong&) { module_goto_position(0); }
void previous_position(ModuleSong&) { module_previous_position(); }
void next_position(ModuleSong&) { module_next_position(); }
void go_to_mark(ModuleSong& s) { module_goto_position(s.marked_position); }

void mark_position(ModuleSong& s) {
    s.marked_position = static_cast<uint8_t>(module_play_state().position.load());
    field_message(MESSAGE_FIELD_END, "\t\t\t\t\tTrack %d marked  \r", s.marked_position);
}

// The song's time at the tick heard.
int64_t heard_position_us(const void*) { return int64_t{module_play_state().time_ms.load()} * 1000; }

// The media service's record each pass; while paused only the pause key is
// offered, as the pause takes whatever key comes next.
void now_playing_pass(ModuleSong& s, bool paused) {
    now_playing_player(s.jb.now_playing, paused, s.jb.settings.volume, true, false);
}

void pause(ModuleSong& s) {
    out_flush();
    module_pause();
    paused_show("\n\rPaused");
    now_playing_pass(s, true);
    key_read_whole();   // any key, an extended one whole
    paused_clear();
    console_goto(1, console_row() - 2);
    module_resume();
}

void pitch_down(ModuleSong& s) {
    if (s.pitch_percent > 0) {
        --s.pitch_percent;
        if (s.speed_percent > 0) --s.speed_percent;
    }
    apply_pitch(s);
}

void pitch_up(ModuleSong& s) {
    ++s.pitch_percent;
    ++s.speed_percent;
    apply_pitch(s);
}

void normal_speed(ModuleSong& s) {
    s.pitch_percent = s.speed_percent = 100;
    apply_pitch(s);
}

void tempo_down(ModuleSong& s) {
    if (s.speed_percent > 0) --s.speed_percent;
    module_set_speed(s.speed_percent);
    show_time_stretch(s);
}

void tempo_up(ModuleSong& s) {
    ++s.speed_percent;
    module_set_speed(s.speed_percent);
    show_time_stretch(s);
}

// The sound library's digital volume. Allegro also scales every playing voice by
// it, and a voice once at 0 stays there, so the stream's voice is given back the
// engine volume after each change.
void digital_volume(int volume) {
    set_volume(volume, 0);
    module_set_volume(module_play_state().volume);
}

void mute(ModuleSong& s) {
    s.muted = !s.muted;
    digital_volume(s.muted ? 0 : s.jb.settings.volume);
}

// The volume line, as Up (direction > 0) or Down shows it.
void show_volume(int volume, int direction) {
    if (direction > 0)
        field_message(MESSAGE_FIELD_END, "\t\t\t\t\tVolumen:%d    \r", volume);
    else
        field_message(MESSAGE_FIELD_END, "\t\t\t\t\tVolumen:%d   \r", volume);
}

void volume_up(ModuleSong& s) {
    uint8_t& volume = s.jb.settings.volume;
    if (!volume_step(volume, +1)) return;
    digital_volume(volume);
    show_volume(volume, +1);
}

void volume_down(ModuleSong& s) {
    uint8_t& volume = s.jb.settings.volume;
    if (!volume_step(volume, -1)) return;
    digital_volume(volume);
    show_volume(volume, -1);
}

void help(ModuleSong&) { print_help_screen(); }

// XM files (by their name) list their instruments, the others their samples.
void list_instruments(ModuleSong& s) {
    const char* ext = get_extension(s.path);
    bool instruments = ext && strcasecmp(ext, "xm") == 0;
    const auto& names = instruments ? s.module->instrument_names : s.module->sample_names;
    const char* prompt = instruments ? "\nInstrument List   - - - - Press Space to continue - - - -"
                                     : "\nSample List   - - - - Press Space to continue - - - -";
    for (size_t k = 1; k <= names.size(); ++k) {
        out_printf("\n%02d>%-30s\t", static_cast<int>(k), names[k - 1].c_str());
        if (k % LIST_PAGE == 0) {
            out_puts(prompt);
            out_flush();
            input_discard();
            key_read_whole();
        }
    }
    out_puts("\n\r");
}

void song_list(ModuleSong& s) {
    out_puts("\n");
    show_song_list(s.jb, s.index, s.count);
    out_puts("\n\r");
}

void tag_list(ModuleSong& s) { write_tag_list(s.jb, s.count); }

void fire_pad(ModuleSong& s, int code) { fire_sample_pad(s.jb.settings, code); }

// The media keys: the song ends as if by itself; the volume asked for, as Up
// and Down show it.
void media_next(ModuleSong& s) { s.ended = true; }

void media_volume(ModuleSong& s) {
    uint8_t& volume = s.jb.settings.volume;
    const int direction = media_volume_take(volume, s.jb.now_playing);
    if (direction == 0) return;
    digital_volume(volume);
    show_volume(volume, direction);
}

// Extended codes taken before the values: the pads and the media keys.
constexpr auto EXTENDED_KEYS = join_keys(pad_keys<ModuleSong, fire_pad>(), std::to_array<KeyEntry<ModuleSong>>({
    {EXT_MEDIA_NEXT, media_next},
    {EXT_MEDIA_VOLUME, media_volume},
}));

// Keys by value: a plain key (folded to lower case) and an extended code of the
// same value act alike.
constexpr KeyEntry<ModuleSong> VALUE_KEYS[] = {
    {CHAR_BACKSPACE, restart},
    {'/', pause},
    {EXT_F5, pitch_down},
    {EXT_F6, pitch_up},
    {EXT_F7, do_nothing},
    {EXT_F8, mute},
    {EXT_UP, volume_up},
    {EXT_LEFT, previous_position},
    {EXT_RIGHT, next_position},
    {EXT_DOWN, volume_down},
    {EXT_INSERT, go_to_mark},
    {EXT_DELETE, mark_position},
    {'f', normal_speed},
    {'h', help},
    {'i', list_instruments},
    {'m', song_list},
    {'o', tempo_down},
    {'p', tempo_up},
    {'t', tag_list},
};

constexpr PlayerKeys<ModuleSong> KEYS{EXTENDED_KEYS, VALUE_KEYS};

void act_on_key(ModuleSong& s, PlayerKey key) {
    if (const KeyEntry<ModuleSong>* k = player_key_entry(KEYS, key)) {
        k->run(s);
        return;
    }
    // Extended codes this player has no use for are never command keys: F9 and
    // F10 share their codes with 'C' and 'D', PgDn with 'Q', and none of them
    // may leave the song.
    if (key.extended) return;
    if (is_command_key(key.value)) s.jb.cmd.pending_command = static_cast<uint8_t>(key.value);
}

// ---- the screen -------------------------------------------------------------

// In positions of the order list: the last five, and the last two.
constexpr EndWarningLimits END_LIGHTS{6, 5, 3};

void update_end_warning(ModuleSong& s) {
    end_warning_update(s.end_warning_stage, int64_t{s.module->order_count} - module_play_state().position, END_LIGHTS);
}

// Built at every pass, printed when it changed.
LineText status_line(const Module& m) {
    const ModulePlayState& st = module_play_state();
    LineText line;
    line.text("Pattern: ").number(st.position.load(), 3).text("/").number(m.order_count, 3);
    line.text(", Row: ").number(st.row.load(), 3).text(", BPM: ").number(st.bpm.load()).text(" \r");
    return line;
}

void show_song_name(const ModuleSong& s) {
    long size = static_cast<long>(file_size_ex(host_path(s.path).c_str()) / 1024);
    console_set_colour(COLOUR_CYAN);
    console_print("Song name:%-35s", s.module->title);
    console_print("N\247 of Channels:%-2d   Size:%ldKb", s.module->channel_count, size);
    console_end_line();
}

// Microseconds from now before which the engine's feeder sees no change, or 0.
int64_t change_due_us() {
    const int64_t due = module_play_state().change_due_ns;
    if (due < 0) return 0;
    const int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    return std::max<int64_t>(0, due - now) / 1000;
}

int row_wait_ms() {
    const int64_t shortest = std::max(SHORTEST_PASS_US, change_due_us() - CHANGE_MARGIN_US);
    return pass_wait_ms(PassTiming{shortest, shortest, ASLEEP_PASS_US, LONGEST_PASS_MS});
}

void run_loop(ModuleSong& s) {
    std::string shown;
    while (module_is_playing() && !s.ended) {
        now_playing_pass(s, false);
        if (sound_failure_show(StatusRow::at_cursor)) shown.clear();
        sound_reopen_due();
        // The status line is printed when its text changes, and after every key,
        // which may have printed over it.
        const LineText line = status_line(*s.module);
        if (line != shown) {
            out_puts(line.c_str());
            out_flush();
            shown.assign(line.c_str(), line.size());
        }
        update_end_warning(s);
        if (wait_for_pass(row_wait_ms())) {
            act_on_key(s, player_key_read());
            shown.clear();
        }
        if (s.jb.cmd.pending_command != 0) break;
    }
}

// Steps of the start: the module loaded, the sound library restarted with a
// voice per channel and the engine started; null (the sound back at the
// normal voice count) when the module cannot be played.
Module* start_module(Jukebox& jb, const char* path) {
    const PlayerSettings& settings = jb.settings;
    sound_remove();
    console_set_cursor(0);
    jb.cmd.pending_command = 0;
    out_puts("Loading...\n");
    console_goto(1, console_row() - 1);

    ModuleInfo refused;
    Module* module = module_load(path, &refused);
    if (!module) {
        if (refused.type != 0) out_printf("%s\n", refused.title);   // an Impulse Tracker module's title line
        out_printf("\n%s is not a valid module type. Sorry!\n", path);
        sound_start(settings.voices);
        return nullptr;
    }
    sound_start(module->channel_count);
    // The status line follows rows, not fragments: the sound thread mixes ahead.
    sound_mix_ahead(true);
    if (module_engine_start(module->channel_count) < 0) {
        out_puts("Error setting mod channels\n");
        module_destroy(module);
        sound_mix_ahead(false);
        sound_remove();
        sound_start(settings.voices);
        return nullptr;
    }
    return module;
}

// The end: the engine stopped and the sound library back at the normal voice count.
void finish_module(Jukebox& jb, Module* module) {
    now_playing_end(jb.now_playing);
    module_stop();
    module_destroy(module);
    module_engine_stop();
    sound_mix_ahead(false);
    sound_remove();
    out_flush();
    sound_start(jb.settings.voices);
    console_set_cursor(2);
    console_set_leds(LIGHT_NUM);
}

}  // namespace

int play_module_song(Jukebox& jb, int index, int count) {
    const char* path = jb.songs->entry[index].path;
    Module* module = start_module(jb, path);
    if (!module) return 0;

    ModuleSong song{jb, module, path, index, count};
    show_song_name(song);
    now_playing_start(jb.now_playing, {.track_id = list_song_track_id(index),
                                       .path = host_path(path),
                                       .title = module->title,
                                       .position_us = heard_position_us});
    module_set_volume(jb.settings.volume);
    set_volume(jb.settings.volume, 0);
    module_play(module, 0);
    out_flush();

    run_loop(song);
    finish_module(jb, module);
    return static_cast<int8_t>(jb.cmd.pending_command);
}

KeyTable module_player_key_table() { return player_key_table(KEYS); }
