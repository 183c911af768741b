// SPDX-License-Identifier: MIT
// Start-up, the command line, the first scan, and the steps the way out runs.
#include "app/startup.h"

#include <allegro.h>
#include <strings.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "app/command_loop.h"
#include "app/config_file.h"
#include "cdaudio/cd_audio.h"
#include "core/console/console.h"
#include "core/mpris/mpris_service.h"
#include "core/sample_pads.h"
#include "core/sound_start.h"
#include "core/way_out.h"
#include "library/scan.h"
#include "library/selection.h"
#include "library/song_list.h"
#include "mp3/mpeg_engine.h"
#include "platform/drives.h"
#include "platform/sound_thread.h"
#include "platform/stderr_capture.h"
#include "players/module_player.h"
#include "players/mp3_player.h"

namespace {

// The one Jukebox of the run, for the signal work that the console hands back.
Jukebox* running = nullptr;

const char NO_SOUND_CARD[] =
    "\n-Sorry! The program hasn't found any sound card installed in your system\n"
    "Save some money and get a SB16 or a SB64, tough Vinylox also works fine with Maxi Sound (with ESS chip) and "
    "the new Sound Blaster PCI cards\n(with Ensoniq chip)\n\n"
    "NOTE:If you really have a SB16 or SB64, install CTCM.EXE (Pnp Driver) or configure the BLASTER environment "
    "variable by typing some like: SET BLASTER=A220 I5 D1 H5";

constexpr int DIGI_SB16_ID = AL_ID('S', 'B', '1', '6');

// The digital drivers that count as a supported card, in the order they are tried.
const int supported_cards[] = {
    DIGI_SB16_ID, AL_ID('S', 'B', ' ', ' '), AL_ID('E', 'S', 'S', ' '), AL_ID('E', 'S', 'C', ' '), DIGI_ALSA,
};

// A driver that is not built in answers 65535, one whose device cannot be opened 0.
bool card_found(int id) {
    int voices = detect_digi_driver(id);
    return voices > 0 && voices != 65535;
}

void check_sound_card() {
    for (int id : supported_cards) {
        if (!card_found(id)) continue;
        if (id == DIGI_SB16_ID) out_puts("Sound blaster 16 compatible sound card detected\n");
        return;
    }
    out_puts(NO_SOUND_CARD);
    program_exit(1);
}

// What the program holds, given back in order; the way out runs these steps
// for quit, the signals and the fatal errors alike.
void shut_down() {
    mpeg_close();
    mpris_stop();
    sound_remove();
    cd_shutdown();
    console_set_lines(25);
    if (running) destroy_sample_pads(running->settings);
    allegro_exit();
    if (running) {
        delete running->songs;
        running->songs = nullptr;
    }
}

// A fault the MPEG engine cannot go on from ends the program, its message on
// standard error, as the engine hands it over (never from the sound thread
// nor under the engine's lock).
[[noreturn]] void on_engine_fault(const char* message) { program_fail(-1, message); }

void on_signal(int sig) {
    if (!running) std::_Exit(1);
    switch (sig) {
        case SIGINT:
            program_exit(1, "Shutting Down Vinylox... Next time press 'q' instead 'Control-C'\nHave a nice day :-)\r\n");
        case SIGFPE:
            program_exit(1,
                         "An internal error (floating point) happened!\nThis error may due to a incompatible mp3 / "
                         "mod file type.\nSorry you must restart Vinylox...\r\n");
        default: program_exit(1);   // terminate, hang-up: quietly
    }
}

void cd_drive_check(Jukebox& jb) {
    int wanted = jb.settings.cd_drive_index;
    if (cd_drive_count() < wanted + 1)
        out_printf("Not found CD-ROM n\247%d\n", wanted + 1);
    else
        cd_select_drive(wanted);
}

void read_configuration(Jukebox& jb) {
    jb.cmd.song_drive = 23;
    // DOS names have no letter case: "vinylox.cfg" is the same file.
    FILE* f = std::fopen(host_path("VINYLOX.CFG").c_str(), "rb");
    if (!f) {
        out_printf("\aConfiguration file %s not found!\n", "VINYLOX.CFG");
        return;
    }
    read_config(f, jb, cd_drive_check);
    std::fclose(f);
}

void print_banner() {
    // One row of a box across the 80 columns; each line fills its row.
    std::string top = "\332" + std::string(29, '\304') + "\302" + std::string(48, '\304') + "\277";
    std::string middle = "\263DOS Vinylox   Beta 09/02/2002\263Programmed by Orvend";
    middle.resize(79, ' ');
    middle += "\263";
    std::string bottom = "\300" + std::string(29, '\304') + "\301" + std::string(48, '\304') + "\331";
    console_set_colour(COLOUR_GREEN);
    console_write((top + middle + bottom).c_str());
    console_set_colour(COLOUR_NORMAL);
}

bool is_option(const char* arg, const char* name) { return strcasecmp(arg, name) == 0; }

uint32_t fast_stream_length(uint32_t length) { return length / 8; }

uint32_t stream_length_after_options(uint32_t length, int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (is_option(argv[i], "-fast")) length = fast_stream_length(length);
    return length;
}

// Returns true when the argument named a file; left_out counts the songs the
// full list did not take.
bool handle_argument(Jukebox& jb, const char* arg, int& left_out) {
    if (arg[0] != '-') {
        // The same test as for a playlist's lines: hidden files are files too.
        if (host_file_exists(arg))
            left_out += add_song_file(jb, arg);
        else
            out_printf("File %s not found!\n", arg);
        return true;
    }
    if (arg[1] == 'a' || arg[1] == 'A') {
        jb.settings.voices = 1;
        sound_remove();
        sound_start(1);
        out_puts("Amplification set!\nRemember: You won't be able to play samples with Alt+Num at the same time as mp3\n");
    }
    if (is_option(arg, "-nomp3")) jb.settings.no_mp3 = 1;
    if (is_option(arg, "-nomod")) jb.settings.no_mod = 1;
    if (is_option(arg, "-fast")) jb.settings.stream_length = fast_stream_length(jb.settings.stream_length);
    if (is_option(arg, "-vumeter")) jb.settings.vu_meter = 1;
    return false;
}

void first_scan(Jukebox& jb) {
    CommandState& c = jb.cmd;
    drive_set_current(c.song_drive);
    if (drive_current() != c.song_drive) return;
    drive_chdir(c.song_directory);
    std::string dir = drive_getcwd();
    out_printf("\nSearching songs (in %s). Press ESC to cancel...\n", dir.c_str());
    if (!dir.empty() && dir.back() == '/') dir.pop_back();
    c.list_loaded = scan_for_songs(dir.c_str(), *jb.songs, jb.settings) ? 1 : 0;
    if (key_interrupts())
        while (key_read() == 0) {
        }
    drive_set_current(c.startup_drive);
    drive_chdir(c.startup_directory);
    out_printf("Song list loaded. %d songs found.\n", jb.songs->song_count);
    c.current_index = play_at_random(jb, jb.songs->song_count);
}

bool answer_long_option(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("vinylox %s\n", VINYLOX_VERSION);
            return true;
        }
        if (std::strcmp(argv[i], "--help") == 0) {
            // The song kinds' extensions as the table of kinds by extension holds them.
            std::printf(
                "Usage: vinylox [options] [song files and .m3u playlists]\n"
                "Without files, scans the song drive (VINYLOX.CFG, or the current directory) and plays at random.\n"
                "  -a         one digital voice: louder MP3s, no sample pads over them\n"
                "  -nomp3     leave the turntable's songs (%s)\n"
                "             out of drive scans\n"
                "  -nomod     leave %s files out of drive scans\n"
                "  -fast      shorter sound buffers (a second -fast shorter still; more do nothing)\n"
                "  -vumeter   show a level meter while an MP3 plays\n"
                "Environment: VINYLOX_DRIVE_X=DIR maps drive X: to DIR (C: is the starting directory);\n"
                "  VINYLOX_CD=a.cue:b.toc adds disc images as CD drives; VINYLOX_PRINTER=DEVICE prints to a device.\n"
                "  VINYLOX_MPRIS=0 offers no media-player service on the session bus.\n"
                "Press h in the program for the prompt's keys; the manual page (man vinylox) and\n"
                "the help file vinylox.txt list those of every player too.\n",
                song_extensions(SONG_MPEG, " ", " ").c_str(), song_extensions(SONG_MODULE, ", ", " and ").c_str());
            return true;
        }
    }
    return false;
}

// Allegro on the terminal, the console, the sound and the CD-ROM interface.
void start_console_and_sound(Jukebox& jb, int argc, char** argv) {
    // Allegro and its timer, on our terminal system driver. What the libraries
    // print is kept off the screen from here on.
    stderr_capture();
    allegro_use_terminal_system();
    if (allegro_init() != 0 || install_timer() != 0) {
        std::fprintf(error_stream(), "Unable to start the sound library: %s\n", allegro_error);
        program_exit(1);
    }
    set_shutdown_steps(shut_down);
    console_startup();
    // The screen runs with 28 lines (25 again on the way out).
    console_set_lines(28);
    // The interrupt and floating-point signals end the program in order.
    console_set_signal_hook(on_signal);
    // A supported sound card.
    check_sound_card();
    // Keys repeat fast while the program runs.
    keyboard_fast_repeat();
    // The -fast options of the command line are counted before sound is installed.
    sound_set_stream_length(stream_length_after_options(jb.settings.stream_length, argc, argv));
    sound_start(jb.settings.voices);
    // The CD-ROM interface, the drive's own volume at 0.
    cd_startup();
    cd_set_volume(0);
    // Which sound output plays, and the mixer's volume from the settings.
    out_printf("Playing with %s\nDescription: %s\n", digi_driver->name, digi_driver->desc);
    set_volume(jb.settings.volume, 0);
}

}  // namespace

void vinylox_main(Jukebox& jb, int argc, char** argv) {
    if (answer_long_option(argc, argv)) std::exit(0);
    running = &jb;
    drives_init();
    // Songs the library picks go to the players above it.
    selection_register_players({play_mp3_song, play_module_song});

    // The command loop starts from its defaults.
    jb.cmd = CommandState{};
    bool named_file = false;

    start_console_and_sound(jb, argc, argv);
    // The MPEG engine.
    if (!mpeg_engine_start()) {
        out_puts("\nError at set the MP3 Amp system\n");
        program_exit(1);
    }
    mpeg_set_fault_hook(on_engine_fault);
    // The song list.
    jb.songs = new (std::nothrow) SongList;
    if (!jb.songs) {
        err_printf("\nError not enough memory!\n");
        program_exit(1);
    }
    // The configuration file.
    read_configuration(jb);
    // The drive the program started on; songs are scanned there unless the configuration names one.
    jb.cmd.startup_drive = static_cast<int8_t>(drive_current());
    if (jb.cmd.song_drive == 23) jb.cmd.song_drive = jb.cmd.startup_drive;
    // The banner, then the sample pads.
    print_banner();
    load_sample_pads(jb.settings);
    // The desktop's media service, when there is a session bus: silent otherwise.
    jb.now_playing.volume = jb.settings.volume;
    show_prompt_state(jb);
    mpris_start(jb.now_playing);
    // The songs and playlists named on the command line, played in order.
    int left_out = 0;
    for (int i = 1; i < argc; ++i)
        if (handle_argument(jb, argv[i], left_out)) named_file = true;
    if (left_out > 0) tell_list_full(*jb.songs);
    if (argc > 1) {
        jb.cmd.list_loaded = 1;
        jb.cmd.current_index = 0;
        play_in_order(jb, jb.songs->song_count, jb.cmd.current_index);
    }
    // The directory the program started in, to go back to after a scan.
    std::string here = drive_getcwd();
    std::strncpy(jb.cmd.startup_directory, here.c_str(), sizeof jb.cmd.startup_directory - 1);
    // Without songs named on the command line the first scan fills the list; then the prompt.
    if (!named_file) first_scan(jb);
    command_loop(jb);
}
