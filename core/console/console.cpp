// SPDX-License-Identifier: MIT
// The key queue, the window's size and the console's life cycle; the output is
// console_output.cpp's.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <wchar.h>
#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <string>

#include "core/console/console_state.h"
#include "core/console/cp437.h"

using namespace console_detail;

namespace console_detail {

ConsoleState con;

// ---- input ----------------------------------------------------------------

void take_terminal(ConsoleIo& t);

// Ctrl-Z: what the program set on the terminal is given back as at the way out,
// the program stops, and once continued the terminal is set up again. The
// player screens go on below what the shell printed meanwhile, from a fresh row,
// where the prompt a key wait stood after is shown again.
void stop_program() {
    if (con.escapes) {
        apply_colour(NORMAL_COLOUR);
        emit_raw("\033[0m\033[?25h\033[0 q");
    }
    out_flush();
    terminal_stop();
    if (!con.escapes) return;
    take_terminal(io());
    con.shown_colour = NORMAL_COLOUR;
    if (con.cursor_shape >= 0) console_set_cursor(con.cursor_shape);
    const int leds = con.leds;
    con.leds = -1;
    if (leds != -1) console_set_leds(leds);
    carriage_return();
    line_down();
    if (!con.prompt.empty()) out_puts(con.prompt.c_str());
    out_flush();
}

// Runs the signal hook when a signal is pending; the hook ends the program.
void check_signal() {
    if (terminal_take_stop()) stop_program();
    int sig = terminal_take_signal();
    if (sig && con.signal_hook) con.signal_hook(sig);
}

// Reads one more raw byte into the input buffer; false on timeout, at the end
// of input, or when the other input source put a key in. The source is served
// while the wait lasts.
bool fill(int timeout_ms) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
    for (;;) {
        int wait = timeout_ms;
        if (timeout_ms > 0)
            wait = static_cast<int>(std::max<int64_t>(
                0, std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count()));
        bool source_due = false;
        if (con.source) {
            int fd = -1, due = -1;
            short events = 0;
            con.source->prepare(fd, events, due);
            io().watch(fd, events);
            if (due >= 0 && (wait < 0 || due <= wait)) {
                wait = due;
                source_due = true;
            }
        }
        int b = io().read_byte(wait);
        if (b == -3) {
            check_signal();
            continue;
        }
        if (b == -4 || (b == -1 && source_due)) {
            con.source->serve();
            if (!con.pushed.empty()) return false;
            if (timeout_ms == 0 || (timeout_ms > 0 && Clock::now() >= until)) return false;
            continue;
        }
        if (b == -2) {
            con.input_ended = true;
            return false;
        }
        if (b < 0) return false;
        con.in.push_back(static_cast<char>(b));
        return true;
    }
}

// Moves one pushed key into the pending key bytes.
void take_pushed() {
    const bool extended = con.pushed.front() == 0;
    for (int i = 0; i < (extended ? 2 : 1) && !con.pushed.empty(); ++i) {
        con.pending[con.pending_count++] = con.pushed.front();
        con.pushed.pop_front();
    }
}

// Decodes keys from the raw input into pending key bytes. Waits at most
// timeout_ms for the first byte; sequences are completed with short waits.
// Keys pushed by the input source come after the typed bytes already read.
bool decode_pending(int timeout_ms) {
    while (con.pending_count == 0) {
        if (con.in.empty() && !con.pushed.empty()) {
            take_pushed();
            break;
        }
        if (con.in.empty() && !fill(timeout_ms)) {
            if (!con.pushed.empty()) continue;
            return false;
        }
        for (;;) {
            auto* data = reinterpret_cast<const unsigned char*>(con.in.data());
            DecodedKey k = decode_key(data, con.in.size(), con.input_ended, &con.keys);
            if (k.need_more) {
                if (!fill(ESC_WAIT_MS)) {
                    k = decode_key(data, con.in.size(), true, &con.keys);
                } else {
                    continue;
                }
            }
            con.in.erase(0, k.consumed);
            for (int i = 0; i < k.length; ++i) con.pending[con.pending_count++] = k.bytes[i];
            break;
        }
        timeout_ms = 0;
        if (con.pending_count == 0 && con.in.empty() && con.input_ended) return false;
    }
    return true;
}

int take_pending() {
    int b = con.pending[0];
    con.pending[0] = con.pending[1];
    --con.pending_count;
    return b;
}

void apply_window_size() {
    int rows = 0, columns = 0;
    if (!io().window_size(rows, columns)) return;
    con.rows = std::max(rows, 1);
    con.width = std::clamp(columns, 1, COLUMNS);
    con.row = std::min(con.row, con.rows);
}

// Finds a cursor position report (ESC [ row ; column R) in the input read so
// far, takes it out and gives its row; 0 when there is none.
int take_cursor_report() {
    for (size_t at = con.in.find("\033["); at != std::string::npos; at = con.in.find("\033[", at + 1)) {
        size_t i = at + 2;
        int row = 0;
        while (i < con.in.size() && std::isdigit(static_cast<unsigned char>(con.in[i]))) row = row * 10 + (con.in[i++] - '0');
        if (i == at + 2 || i >= con.in.size() || con.in[i] != ';') continue;
        const size_t column_at = ++i;
        while (i < con.in.size() && std::isdigit(static_cast<unsigned char>(con.in[i]))) ++i;
        if (i == column_at || i >= con.in.size() || con.in[i] != 'R') continue;
        con.in.erase(at, i + 1 - at);
        return row;
    }
    return 0;
}

// Terminals move the lines each in their own way when the window changes size
// (push them into the scroll-back, pull them back, rewrap them), and a shell
// writes while the program is stopped: the terminal is asked where the cursor
// now is, so that the rows the screens are drawn by are its rows. Keys typed
// meanwhile stay in the input. A terminal that does not answer is not asked
// again; its row is only kept inside the window.
void learn_cursor_row() {
    if (!con.escapes || con.no_cursor_reports) {
        con.ask_cursor_row = false;
        return;
    }
    out_flush();
    io().write("\033[6n", 4);
    io().watch(-1, 0);   // the other input source waits for the next key wait
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(CURSOR_REPORT_WAIT_MS);
    for (;;) {
        if (int row = take_cursor_report()) {
            con.row = std::clamp(row, 1, con.rows);
            con.ask_cursor_row = false;
            return;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) break;
        int b = io().read_byte(static_cast<int>(left));
        if (b == -3) return;   // a signal: acted on at the next key wait, and the row asked for after it
        if (b == -2) break;
        if (b >= 0) con.in.push_back(static_cast<char>(b));
    }
    con.no_cursor_reports = true;
    con.ask_cursor_row = false;
}

// A resize is acted on before the next key wait or cursor move: rows and
// columns follow the window, and the cursor's row is the terminal's. The size
// is asked for only after the signal that tells of a change (or of a continue),
// not at every move: the players place their status line by the row many times
// a second.
void follow_window() {
    if (con.io != nullptr) return;
    if (terminal_take_resize()) {
        apply_window_size();
        con.ask_cursor_row = true;
    }
    if (con.ask_cursor_row) learn_cursor_row();
}

// The terminal's character set, line-drawing set and keys, for the terminal in use.
void take_terminal(ConsoleIo& t) {
    const TerminalStrings strings = con.escapes ? t.strings() : TerminalStrings{};
    con.charset = charset_build(t.codeset(), strings);
    con.utf8 = con.charset.utf8;
    con.keys = KeyProfile{};
    con.keys.utf8 = con.utf8;
    con.keys.cp437_of_locale = con.charset.locale_has_high ? con.charset.cp437_of_locale : nullptr;
    con.keys.shift_f5 = strings.shift_f5;
    con.keys.shift_f6 = strings.shift_f6;
    if (!con.escapes) return;
    // Keypad and cursor keys send plain keys where the terminal can.
    emit_raw(strings.rmkx.c_str());
    if (!con.charset.smacs.empty()) emit_raw(strings.enacs.c_str());
}

void set_window_rows(int rows) {
    const char* t = std::getenv("TERM");
    if (!con.escapes || !t || std::strncmp(t, "xterm", 5) != 0) return;
    char seq[32];
    std::snprintf(seq, sizeof seq, "\033[8;%d;t", rows);
    emit_raw(seq);
}


// A key with an escape sequence has no place in a typed line: it is dropped whole.
void drop_escape_key() {
    DecodedKey k = decode_key(reinterpret_cast<const unsigned char*>(con.in.data()), con.in.size(), false, &con.keys);
    while (k.need_more && fill(ESC_WAIT_MS))
        k = decode_key(reinterpret_cast<const unsigned char*>(con.in.data()), con.in.size(), false, &con.keys);
    if (k.need_more) k = decode_key(reinterpret_cast<const unsigned char*>(con.in.data()), con.in.size(), true, &con.keys);
    con.in.erase(0, k.consumed ? k.consumed : 1);
}

// The echo of the byte just typed at buf[len - 1]: at once in a one-byte character
// set, and with UTF-8 once the character is complete, so a letter shows as itself.
void echo_typed(char* buf, size_t len) {
    if (!con.utf8) {
        out_typed(buf + len - 1, 1);
        out_flush();
        return;
    }
    size_t start = len - 1;
    while (start > 0 && (static_cast<unsigned char>(buf[start]) & 0xC0) == 0x80) --start;
    auto* first = reinterpret_cast<unsigned char*>(buf + start);
    int want = utf8_sequence_length(first, static_cast<int>(len - start));
    bool lead_only = (first[0] & 0xC0) == 0xC0 && want == 0 && len - start < 4;
    if (!lead_only) {
        out_data(buf + start, len - start);
        out_flush();
    }
}

}  // namespace console_detail

// ---- keyboard API -----------------------------------------------------------

int key_read() {
    follow_window();
    out_flush();
    for (;;) {
        check_signal();
        if (decode_pending(-1)) return take_pending();
        if (con.input_ended) return 'q';   // the end of scripted input quits
    }
}

int key_read_echo() {
    int key = key_read();
    if (key != 0 && key != CHAR_ENTER && key != CHAR_ESC && key != CHAR_BACKSPACE) {
        char c = static_cast<char>(key);
        out_write(&c, 1);   // a key is a code page 437 byte
        out_flush();
    }
    return key;
}

void key_prompt(const char* text) { con.prompt = text ? text : ""; }

int key_read_whole() {
    const int key = key_read();
    return key == 0 ? KEY_EXTENDED | key_read() : key;
}

int key_read_whole_echo() {
    const int key = key_read_echo();
    return key == 0 ? KEY_EXTENDED | key_read() : key;
}

bool key_waiting() {
    follow_window();
    check_signal();
    if (con.pending_count > 0) return true;
    out_flush();
    return decode_pending(0) || con.input_ended;
}

bool key_wait(int timeout_ms) {
    follow_window();
    check_signal();
    if (con.pending_count > 0) return true;
    out_flush();
    return decode_pending(timeout_ms) || con.input_ended;
}

void input_discard() {
    // Scripted input is never discarded: every byte of the script is a key meant to be read.
    if (!io().is_terminal()) return;
    con.pending_count = 0;
    con.in.clear();
    con.pushed.clear();
    if (con.io == nullptr) tcflush(STDIN_FILENO, TCIFLUSH);
}

// Repeat after 250 ms, 30 repeats a second.
void keyboard_fast_repeat() { io().set_keyboard_repeat(250, 33); }

std::string typed_to_utf8(const char* typed) {
    if (con.utf8) return utf8_or_cp437(typed);
    std::string out;
    char buf[4];
    for (const auto* s = reinterpret_cast<const unsigned char*>(typed); *s; ++s) {
        const char32_t cp = *s < 0x80 ? *s : con.charset.unicode_of_locale[*s - 128];
        out.append(buf, static_cast<size_t>(utf8_encode(cp ? cp : U'?', buf)));
    }
    return out;
}

size_t read_line(char* buf, size_t size) {
    out_flush();
    size_t len = 0;
    // Decoded but untaken keys come first; they are ordinary bytes here.
    std::string raw;
    while (con.pending_count > 0) {
        int b = take_pending();
        if (b != 0) raw.push_back(static_cast<char>(b));
    }
    con.in.insert(0, raw);
    for (;;) {
        check_signal();
        if (con.in.empty() && !fill(-1)) break;
        auto c = static_cast<unsigned char>(con.in[0]);
        if (c == 0x1B) {
            drop_escape_key();
            continue;
        }
        con.in.erase(0, 1);
        if (c == '\r' || c == '\n') {
            out_puts("\n");
            break;
        }
        if (c == 8 || c == 0x7F) {
            if (len == 0) continue;
            // Remove a whole character: one byte, or a UTF-8 sequence.
            size_t start = len - 1;
            while (con.utf8 && start > 0 && (static_cast<unsigned char>(buf[start]) & 0xC0) == 0x80) --start;
            len = start;
            out_puts("\b \b");
            out_flush();
            continue;
        }
        if (c < 0x20) continue;
        if (len + 1 >= size) {
            out_puts("\a");
            out_flush();
            continue;
        }
        buf[len++] = static_cast<char>(c);
        echo_typed(buf, len);
    }
    buf[len] = '\0';
    return len;
}

// ---- life cycle -----------------------------------------------------------

void console_startup() {
    if (con.started) return;
    con.started = true;
    std::setlocale(LC_CTYPE, "");
    terminal_install_signal_handlers();
    terminal_set_keyboard_owner(&io());
    if (con.io == nullptr) {
        con.escapes = terminal_output_is_tty();
        con.rows = terminal_rows();
        apply_window_size();
        terminal_enter_raw();
    } else {
        con.escapes = con.io->is_terminal();
    }
    take_terminal(io());
}

void console_shutdown() {
    if (!con.started) return;
    if (con.escapes) {
        apply_colour(NORMAL_COLOUR);
        emit_raw("\033[0m\033[?25h\033[0 q");
    }
    if (con.leds != -1) console_set_leds(LIGHT_NUM);   // Num Lock alone, the normal state
    out_flush();
    io().restore_keyboard();
    if (con.io == nullptr) terminal_restore();
    con.started = false;
}

void console_set_signal_hook(SignalHook hook) { con.signal_hook = hook; }

void console_set_input_source(InputSource* source) {
    con.source = source;
    if (!source) io().watch(-1, 0);
}

void key_push(int key) {
    if (key & KEY_EXTENDED) {
        con.pushed.push_back(0);
        con.pushed.push_back(static_cast<unsigned char>(key & 0xFF));
    } else if (key > 0 && key <= 0xFF) {
        con.pushed.push_back(static_cast<unsigned char>(key));
    }
}

void console_window_changed() { apply_window_size(); }

void console_use_io(ConsoleIo* replacement) {
    con = ConsoleState{};
    terminal_set_keyboard_owner(nullptr);
    con.io = replacement;
    if (replacement) {
        con.escapes = replacement->is_terminal();
        con.rows = 28;
        apply_window_size();
        take_terminal(*replacement);
    }
}

bool key_interrupts() {
    if (!io().is_terminal()) {
        check_signal();
        return false;
    }
    return key_waiting();
}
