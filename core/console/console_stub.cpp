// SPDX-License-Identifier: MIT
// Temporary console on plain stdio until the terminal layer lands.
#include <cstdarg>
#include <cstdio>
#include <unistd.h>

#include "core/console/console.h"

// Sends output bytes unchanged to stdout and takes keys and lines from stdin, all through stdio's
// buffers. Cursor, colour and life-cycle calls do nothing, so the position reads as 1, 1 whatever
// was printed.
void out_write(const char* b, size_t n) { fwrite(b, 1, n, stdout); }
void out_puts(const char* t) { fputs(t, stdout); }
void out_printf(const char* fmt, ...) { va_list a; va_start(a, fmt); vprintf(fmt, a); va_end(a); }
void out_flush() { fflush(stdout); }
void console_print(const char* fmt, ...) { va_list a; va_start(a, fmt); vprintf(fmt, a); va_end(a); }
void console_goto(int, int) {}
int console_row() { return 1; }
int console_column() { return 1; }
void console_set_colour(int) {}
void console_clear_to_eol() {}
void console_set_cursor(int) {}
void console_set_lines(int) {}
void console_end_line() { fputs("\n\r", stdout); }
void console_set_leds(int) {}
// End of input becomes 'q', so callers get a key and not the negative EOF.
int key_read() { int c = getchar(); return c == EOF ? 'q' : c; }
int key_read_echo() { return key_read(); }
bool key_waiting() { return false; }
bool key_wait(int ms) { usleep(ms * 1000); return false; }
void input_discard() {}
void keyboard_fast_repeat() {}
// fgets keeps at most size - 1 bytes; the scan then puts the 0 over the newline, so "ab\n" returns
// 2. An empty line and end of input both return 0.
size_t read_line(char* buf, size_t size) { if (!fgets(buf, (int)size, stdin)) { buf[0] = 0; return 0; } size_t n = 0; while (buf[n] && buf[n] != '\n') ++n; buf[n] = 0; return n; }
void console_startup() {}
void console_shutdown() {}
void console_set_signal_hook(SignalHook) {}
void console_check_signals() {}
void console_use_io(ConsoleIo*) {}
