// SPDX-License-Identifier: MIT
// The prompt between songs: one key, one command.
#include "app/command_loop.h"

#include <cstring>
#include <string>

#include "players/cd_player.h"
#include "core/console/console.h"
#include "core/console/keys.h"
#include "core/help_screen.h"
#include "players/key_table.h"
#include "core/sample_pads.h"
#include "core/way_out.h"
#include "players/list_view.h"
#include "library/scan.h"
#include "library/selection.h"
#include "platform/drives.h"
#include "players/tag_list.h"

namespace {

const char NO_LIST_MESSAGE[] =
    "\nUnable to play any songs. Load the song list by pressing Enter and verify if any song files were found \n";

void copy_text(char* dest, size_t size, const std::string& text) {
    std::strncpy(dest, text.c_str(), size - 1);
    dest[size - 1] = '\0';
}

// While a line or a drive letter is typed, the desktop's buttons press no keys:
// theirs would be typed into the answer.
void typing_an_answer(Jukebox& jb) { now_playing_at_prompt(jb.now_playing, MediaKeys{}); }

// Makes the start-up drive and directory current again after a scan or a directory change.
void back_to_startup(Jukebox& jb) {
    drive_set_current(jb.cmd.startup_drive);
    drive_chdir(jb.cmd.startup_directory);
}

void rescan(Jukebox& jb) {
    jb.songs->song_count = 0;
    // The new entries start without tags, so the next tag search must read them again.
    jb.settings.tags_loaded = 0;
    drive_set_current(jb.cmd.song_drive);
    drive_chdir(jb.cmd.song_directory);
    std::string dir = drive_getcwd();
    out_printf("\nSearching songs (in %s)...\n", dir.c_str());
    if (!dir.empty() && dir.back() == '/') dir.pop_back();
    jb.cmd.list_loaded = scan_for_songs(dir.c_str(), *jb.songs, jb.settings) ? 1 : 0;
    // The key that cancelled the scan is the next command (a player that starts
    // first takes it, as it takes any key waiting when it starts).
    if (key_interrupts()) {
        int key = key_read();
        if (key == 0) key_read();   // an extended key only stops the scan
        jb.cmd.pending_command = static_cast<uint8_t>(key);
    }
    back_to_startup(jb);
    out_printf("Song list loaded. %d songs found.\n", jb.songs->song_count);
    jb.cmd.current_index = play_at_random(jb, jb.songs->song_count);
}

void change_directory(Jukebox& jb) {
    drive_set_current(jb.cmd.song_drive);
    drive_chdir(jb.cmd.song_directory);
    out_printf("Change directory %s to:", jb.cmd.song_directory);
    out_flush();
    typing_an_answer(jb);
    read_line(jb.cmd.song_directory, sizeof jb.cmd.song_directory);
    drive_chdir(jb.cmd.song_directory);
    copy_text(jb.cmd.song_directory, sizeof jb.cmd.song_directory, drive_getcwd());
    out_printf("Press Enter to researching for songs in %s.\n", jb.cmd.song_directory);
    back_to_startup(jb);
}

void change_drive(Jukebox& jb) {
    out_puts("\nNew drive letter (ex:A,C,D):");
    out_flush();
    typing_an_answer(jb);
    // An extended key names no drive: the drive stays as it was.
    int key = key_read_whole_echo();
    if ((key & KEY_EXTENDED) == 0) jb.cmd.song_drive = static_cast<int8_t>(fold_upper(key) - 'A');
    out_printf("\nPress Enter to researching for songs in the drive %c:\n", jb.cmd.song_drive + 'A');
    jb.settings.tags_loaded = 0;
}

void search(Jukebox& jb) {
    CommandState& c = jb.cmd;
    if (c.search_start == 0) {
        console_set_leds(LIGHT_NUM | LIGHT_SCROLL);
        out_puts("\r>Search song to play (from the list):");
        out_flush();
        typing_an_answer(jb);
        read_line(c.search_text, sizeof c.search_text);
        console_set_leds(LIGHT_NUM);
    }
    int found = search_songs(jb, jb.songs->song_count, c.search_text, c.search_start);
    if (found == SEARCH_CANCELLED) {
        c.last_search_index = -1;   // a key stopped it: the next 'v' asks again
    } else if (found < 0) {
        out_printf("Song with %s string not found!\n", c.search_text);
        c.last_search_index = -1;
        out_flush();
    } else {
        c.last_search_index = found;
        c.current_index = found;
        play_in_order(jb, found + 1, c.current_index);
    }
    c.search_start = 0;
}

void repeat_search(Jukebox& jb) {
    jb.cmd.search_start = jb.cmd.last_search_index + 1;
    search(jb);
}

void play_next(Jukebox& jb) {
    int& i = jb.cmd.current_index;
    ++i;
    if (i >= jb.songs->song_count || i < 0) i = 0;
    play_in_order(jb, jb.songs->song_count, i);
}

void play_previous(Jukebox& jb) {
    int& i = jb.cmd.current_index;
    --i;
    if (i < 0 || i >= jb.songs->song_count) i = jb.songs->song_count - 1;
    play_in_order(jb, jb.songs->song_count, i);
}

void replay(Jukebox& jb) {
    // After a number entry of 0 the index is -1: replay starts from the first song.
    if (jb.cmd.current_index < 0) jb.cmd.current_index = 0;
    play_in_order(jb, jb.songs->song_count, jb.cmd.current_index);
}

void play_random(Jukebox& jb) { jb.cmd.current_index = play_at_random(jb, jb.songs->song_count); }
void list_songs(Jukebox& jb) { show_song_list(jb, jb.cmd.current_index, jb.songs->song_count); }
void tag_list(Jukebox& jb) { write_tag_list(jb, jb.songs->song_count); }
void save_playlist(Jukebox& jb) { export_m3u(*jb.songs, jb.songs->song_count); }
void help(Jukebox&) { print_help_screen(); }
void nothing(Jukebox&) {}
void quit(Jukebox&) { program_exit(0); }
void entry_without_digit(Jukebox& jb) { jb.cmd.current_index = number_entry(jb, 0); }

// What a command needs first: nothing, or a loaded list (else it says so, or stays silent).
enum NeedsList { NEEDS_NOTHING = 0, NEEDS_LIST, NEEDS_LIST_SILENTLY };

// Keys after upper-case folding.
const KeyEntry<Jukebox> commands[] = {
    {0, nothing, NEEDS_NOTHING},
    {CHAR_ENTER, rescan, NEEDS_NOTHING},
    {'#', change_directory, NEEDS_NOTHING},
    {'*', entry_without_digit, NEEDS_LIST},
    {'+', play_next, NEEDS_LIST},
    {'-', play_previous, NEEDS_LIST},
    {'A', play_random, NEEDS_LIST},
    {'B', search, NEEDS_NOTHING},
    {'V', repeat_search, NEEDS_NOTHING},
    {'C', cd_key_next, NEEDS_NOTHING},
    {'X', cd_key_previous, NEEDS_NOTHING},
    {'D', change_drive, NEEDS_NOTHING},
    {'H', help, NEEDS_NOTHING},
    {'M', list_songs, NEEDS_LIST},
    {'T', tag_list, NEEDS_LIST},
    {'W', save_playlist, NEEDS_LIST},
    {'Q', quit, NEEDS_NOTHING},
    {CHAR_ORDINAL, cd_key_door, NEEDS_NOTHING},
    {CHAR_BACKSPACE, replay, NEEDS_LIST_SILENTLY},
    {'.', nothing, NEEDS_NOTHING},
};

void run_command(Jukebox& jb, int key) {
    if (is_digit_key(key)) {
        if (!jb.cmd.list_loaded) {
            out_puts(NO_LIST_MESSAGE);
            return;
        }
        jb.cmd.current_index = number_entry(jb, key - '0');
        return;
    }
    const KeyEntry<Jukebox>* c = find_key(commands, key);
    if (!c) {
        out_puts("\nInvalid command. Press h to help.\n");
        return;
    }
    if (c->needs != NEEDS_NOTHING && !jb.cmd.list_loaded) {
        if (c->needs == NEEDS_LIST) out_puts(NO_LIST_MESSAGE);
        return;
    }
    c->run(jb);
}

}  // namespace

KeyTable command_key_table() {
    KeyTable table;
    for (const KeyEntry<Jukebox>& c : commands) table.values.push_back(c.key);
    for (int d = '0'; d <= '9'; ++d) table.values.push_back(d);
    return table;
}

int number_entry(Jukebox& jb, int first_digit) {
    console_set_leds(LIGHT_NUM | LIGHT_SCROLL);
    if (first_digit != 0)
        out_printf("\nEnter song number: #%d\r", first_digit);
    else
        out_puts("\nEnter song number: #\r");
    out_flush();
    input_discard();
    int number = first_digit;
    int count = jb.songs->song_count;
    for (;;) {
        int key = key_read_whole();   // an extended key ends the number, both its bytes taken
        if (!is_digit_key(key)) break;
        // Past nine digits no song can be meant; stop before the number overflows.
        if (number > 99999999) break;
        number = number * 10 + (key - '0');
        out_printf("Enter song number: #%d\r", number);
        out_flush();
        if (static_cast<long long>(count) < static_cast<long long>(number) * 10) break;
    }
    input_discard();
    console_set_leds(LIGHT_NUM);
    int index = number - 1;
    if (index >= 0 && index < count) {
        print_song_header(HEADER_NUMBER_ENTRY, number, jb.songs->entry[index].path);
        play_song(jb, index, count);
    } else {
        out_printf(
            "\nThe loaded list only have %d songs sorry!\nRip and encode more songs if you can this song number ;-)\n",
            count);
    }
    return number - 1;
}

void show_prompt_state(Jukebox& jb) {
    MediaKeys keys;
    keys.quit = 'q';
    if (jb.cmd.list_loaded) {
        // BackSpace replays from the current song; once the list has played out
        // there is none, and the desktop is told it cannot play.
        if (jb.cmd.current_index < jb.songs->song_count) keys.play_pause = CHAR_BACKSPACE;
        keys.next = '+';
        keys.previous = '-';
    }
    now_playing_at_prompt(jb.now_playing, keys);
}

void command_pass(Jukebox& jb) {
    show_prompt_state(jb);
    out_puts("\n>");
    out_flush();
    input_discard();
    int key;
    if (jb.cmd.pending_command != 0) {
        key = fold_upper(jb.cmd.pending_command);
        jb.cmd.pending_command = 0;
    } else {
        key_prompt(">");
        key = fold_upper(key_read_echo());
        key_prompt(nullptr);
        if (key == 0) {
            int pad = fire_sample_pad(jb.settings, key_read());
            if (pad) out_printf("Playing sample n\247 %d\n", pad);
        }
    }
    run_command(jb, key);
}

void command_loop(Jukebox& jb) {
    for (;;) command_pass(jb);
}
