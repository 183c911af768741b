// SPDX-License-Identifier: MIT
// Text console and keyboard. Every byte the program shows passes through one
// output path here (plain and coloured alike), which tracks the cursor and turns
// code page 437 into what the terminal shows. Keys come back as DOS key bytes:
// an ordinary key as its code page 437 byte, an extended key as 0 followed by
// its extended code (see keys.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/console/charset.h"

// ---- output ---------------------------------------------------------------
// The program's own texts (format strings, out_puts, out_write) are code page
// 437. Data put in through %s (file names, tag texts) or out_data may hold UTF-8:
// a well-formed UTF-8 sequence there is shown as it is, any other high byte as its
// code page 437 character. Where the locale is not UTF-8, lines are drawn with the
// terminal's line-drawing set, other glyphs as the locale's characters or ASCII
// stand-ins, and a byte of data that is one of the locale's characters as it is.
//
// Plain output: text in the normal colour; "\n" is a new line (CR LF).
void out_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void out_write(const char* bytes, size_t n);
void out_puts(const char* text);   // no line end added
void out_data(const char* bytes, size_t n);
void out_flush();
// Text for standard error, through the same path (the cursor is tracked alike).
void err_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Coloured console output at the cursor: "\n" moves down one row only,
// "\r" goes back to column 1.
void console_print(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void console_write(const char* text);   // program text, as console_print("%s") would be data
void console_goto(int column, int row);   // both 1-based
int console_row();                         // the cursor's 1-based row
int console_column();
void console_set_colour(int colour);       // PC colour 0..15, +128 blinks
void console_clear_to_eol();
void console_set_cursor(int shape);        // 0 none, 1 block, 2 underline
void console_set_lines(int lines);         // 28 while running, 25 on the way out
void console_end_line();                   // colour 7, then "\n\r"
void console_set_leds(int flags);          // LIGHT_ bits

// The PC colours the program uses.
enum PcColour : int {
    COLOUR_GREEN = 2,
    COLOUR_CYAN = 3,
    COLOUR_NORMAL = 7,             // light grey, the plain text
    COLOUR_YELLOW = 14,
    COLOUR_BLINKING_RED = 128 + 4,
};

// Keyboard lights for console_set_leds. Num Lock alone is the normal state.
constexpr int LIGHT_SCROLL = 0x100, LIGHT_NUM = 0x200, LIGHT_CAPS = 0x400;
constexpr int LIGHTS_ALL = LIGHT_NUM | LIGHT_CAPS | LIGHT_SCROLL;

// ---- keyboard ---------------------------------------------------------------
int key_read();                  // waits for one key byte, no echo
int key_read_echo();             // the same, echoing an ordinary character
// One whole key, for a prompt that takes a single key: an ordinary key's byte,
// or KEY_EXTENDED | code with both bytes of an extended key taken, so that no
// extended code is left behind to be read as a key of its own.
int key_read_whole();
int key_read_whole_echo();       // the same, echoing an ordinary character
bool key_waiting();              // a key byte is unread
// The prompt the next key waits stand after on the cursor's row (nullptr: none). After
// Ctrl-Z and fg the program goes on from a fresh row below what the shell printed, and a
// key wait there shows the prompt again, so that it is plain what is being asked.
void key_prompt(const char* text);
// True when a key was pressed that should stop work in progress (a drive scan).
// Scripted input (standard input not a terminal) never interrupts: its bytes are
// keys for the prompts that follow.
bool key_interrupts();
bool key_wait(int timeout_ms);   // waits up to timeout_ms for a key byte; true if one is there
void input_discard();            // drops every buffered key
void keyboard_fast_repeat();
// Reads a typed line with echo and BackSpace editing into buf (size bytes with
// the 0). Bytes beyond size - 1 are refused with a bell. Returns the length.
size_t read_line(char* buf, size_t size);
// A typed text (the locale's bytes, as read_line keeps them) in UTF-8; a byte
// the locale does not define becomes '?'.
std::string typed_to_utf8(const char* typed);

// ---- life cycle -----------------------------------------------------------
// Takes the terminal (raw keys, colours, cursor; later the keyboard's repeat
// rate and lights); restored by console_shutdown and on every way out the
// program has (signals included).
void console_startup();
void console_shutdown();
// Signals that end the program (interrupt, terminate, hang-up, floating point)
// are noted by their handlers and acted on in the main flow: every key wait and
// key test calls this hook with the signal number. Installed by start-up.
using SignalHook = void (*)(int signal_number);
void console_set_signal_hook(SignalHook hook);
// Reads the window's size again (a resize is also noticed by itself at the next
// key wait or cursor move). Lines are cut at the window's last column when it is
// narrower than 80; rows follow the window.
void console_window_changed();

// ---- test seam ------------------------------------------------------------
// The terminal behind the console: the real one on file descriptors 0 and 1,
// or a scripted twin in unit tests.
struct ConsoleIo {
    virtual ~ConsoleIo() = default;
    virtual void write(const char* bytes, size_t n) = 0;
    // Next input byte, waiting up to timeout_ms (-1 forever). -1 on timeout,
    // -2 at the end of input.
    virtual int read_byte(int timeout_ms) = 0;
    virtual bool is_terminal() const = 0;
    virtual bool utf8() const = 0;
    // The locale's character set and the terminal's terminfo strings.
    virtual std::string codeset() const { return utf8() ? "UTF-8" : "ANSI_X3.4-1968"; }
    virtual TerminalStrings strings() const { return {}; }
    // The window's size; false when it is not known.
    virtual bool window_size(int& rows, int& columns) const {
        (void)rows, (void)columns;
        return false;
    }
    // The keyboard of a Linux virtual console: its repeat rate and its lights
    // (0x100 Scroll, 0x200 Num, 0x400 Caps). False where the terminal has
    // neither. The first change of each is remembered, and restore_keyboard
    // gives back what was there before; it must be safe in a signal handler.
    virtual bool set_keyboard_repeat(int /*delay_ms*/, int /*period_ms*/) { return false; }
    virtual bool set_keyboard_leds(int /*flags*/) { return false; }
    virtual void restore_keyboard() {}
    // Another descriptor the key waits watch besides the keyboard (-1: none);
    // read_byte then gives -4 when it is ready.
    virtual void watch(int /*fd*/, short /*events*/) {}
};
void console_use_io(ConsoleIo* io);   // nullptr goes back to the real terminal

// ---- other input --------------------------------------------------------------
// Work served in the main flow from every key wait and key test, such as the
// desktop's media bus. Before each wait prepare does what it has to and names
// the descriptor to watch with the keyboard (-1 none), its poll events, and the
// longest the wait may last (-1 no limit); serve runs when the descriptor is
// ready or that time has passed, and may put keys into the input (key_push).
struct InputSource {
    virtual ~InputSource() = default;
    virtual void prepare(int& fd, short& events, int& timeout_ms) = 0;
    virtual void serve() = 0;
};
void console_set_input_source(InputSource* source);   // nullptr: none
// Puts a key into the input after the keys already there, as if it were
// typed: a key byte, or KEY_EXTENDED | code for 0 followed by an extended code.
// Discarding the input drops it as it drops typed keys.
void key_push(int key);
