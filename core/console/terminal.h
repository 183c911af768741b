// SPDX-License-Identifier: MIT
// The real terminal on file descriptors 0 and 1: raw keys through termios,
// restored on every way out, and signals turned into a byte on a self-pipe that
// every key wait watches, so their shutdown work runs in the main flow.
#pragma once
#include "core/console/console.h"

class RealTerminal final : public ConsoleIo {
public:
    void write(const char* bytes, size_t n) override;
    int read_byte(int timeout_ms) override;
    bool is_terminal() const override;
    bool utf8() const override;
    std::string codeset() const override;
    TerminalStrings strings() const override;
    bool window_size(int& rows, int& columns) const override;
    bool set_keyboard_repeat(int delay_ms, int period_ms) override;
    bool set_keyboard_leds(int flags) override;
    void restore_keyboard() override;
    void watch(int fd, short events) override;
};

RealTerminal& real_terminal();
void terminal_enter_raw();     // saves the modes first, once
void terminal_restore();       // modes, colours, cursor; safe to call more than once
bool terminal_output_is_tty();
int terminal_rows();           // rows of the window, 25 when unknown
int terminal_take_signal();    // pending signal number (0 none), cleared by the call
bool terminal_take_stop();      // true once after Ctrl-Z (the stop signal) was pressed
// Gives the terminal's modes and keyboard back, stops the program as Ctrl-Z
// does by default, and takes them again once the program is continued.
void terminal_stop();
bool terminal_take_resize();   // true once after the window changed size (or the program was continued)
TerminalStrings terminal_strings();   // of $TERM's terminfo entry, read once
void terminal_install_signal_handlers();
// The terminal whose keyboard the crash and stop handlers give back (the one
// the console uses).
void terminal_set_keyboard_owner(ConsoleIo* io);
// Writes a string with write(2) only: usable from a signal handler.
void terminal_emergency_write(const char* text);
