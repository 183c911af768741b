// SPDX-License-Identifier: MIT
// What the console's output and input share: the one console state and the
// pieces each side calls of the other. Only the console's own sources include it.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <deque>
#include <string>

#include "core/console/charset.h"
#include "core/console/console.h"
#include "core/console/key_decoder.h"
#include "core/console/keys.h"
#include "core/console/terminal.h"

namespace console_detail {


constexpr int COLUMNS = 80;
constexpr int NORMAL_COLOUR = COLOUR_NORMAL;
constexpr unsigned char CP437_FULL_BLOCK = 219;
constexpr int ESC_WAIT_MS = 40;   // a lone ESC is the ESC key after this long
constexpr int CURSOR_REPORT_WAIT_MS = 500;   // the longest a terminal takes to say where its cursor is

struct ConsoleState {
    ConsoleIo* io = nullptr;     // where bytes go and come from
    bool escapes = false;        // the output understands cursor and colour sequences
    bool utf8 = false;
    int row = 1, column = 1;     // cursor, 1-based
    int rows = 25;               // rows of the window
    int width = COLUMNS;         // columns shown: the window's, at most 80
    int colour = NORMAL_COLOUR;  // colour of console prints
    int shown_colour = NORMAL_COLOUR;   // colour the terminal draws with now
    int original_rows = 0;       // window rows before we asked for 28, 0 = not changed
    int leds = -1;
    int cursor_shape = -1;       // the shape set last, -1 none set
    bool no_cursor_reports = false;   // the terminal did not say where its cursor was
    bool ask_cursor_row = false;      // the window changed: the terminal's cursor row is to be learnt
    std::string out;             // bytes not yet written
    std::string in;              // raw input bytes not yet taken
    unsigned char pending[2];    // decoded key bytes not yet taken
    int pending_count = 0;
    bool input_ended = false;
    std::deque<unsigned char> pushed;   // key bytes put in by key_push, whole keys
    InputSource* source = nullptr;
    SignalHook signal_hook = nullptr;
    std::string prompt;          // the prompt the key waits stand after, shown again after a stop
    bool started = false;
    LocaleCharset charset;       // how glyphs are shown without UTF-8
    bool line_drawing = false;   // the terminal is in its line-drawing set
    KeyProfile keys;
};

extern ConsoleState con;

inline ConsoleIo& io() { return con.io ? *con.io : real_terminal(); }

// What a run of bytes is.
enum class Text {
    PROGRAM,   // code page 437
    DATA,      // file names, tag texts: UTF-8 where well formed, else code page 437 or the locale's
    TYPED,     // the user's own typing, in the locale's character set
};

// Output (console_output.cpp).
void emit_raw(const char* s);
void apply_colour(int colour);
void leave_line_drawing();
void line_down();
void carriage_return();
void emit(const char* text, size_t n, bool plain, Text kind);
void vemit(bool plain, const char* fmt, va_list ap);
void out_typed(const char* bytes, size_t n);

// Input and the window (console.cpp).
void check_signal();
bool decode_pending(int timeout_ms);
int take_pending();
void apply_window_size();
void follow_window();
void take_terminal(ConsoleIo& t);
void set_window_rows(int rows);

}  // namespace console_detail
