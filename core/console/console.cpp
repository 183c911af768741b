// SPDX-License-Identifier: MIT
// The one output path and the key queue.
#include "core/console/console.h"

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

#include "core/console/charset.h"
#include "core/console/cp437.h"
#include "core/console/key_decoder.h"
#include "core/console/keys.h"
#include "core/console/terminal.h"

namespace {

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
    bool started = false;
    LocaleCharset charset;       // how glyphs are shown without UTF-8
    bool line_drawing = false;   // the terminal is in its line-drawing set
    KeyProfile keys;
};

ConsoleState con;

ConsoleIo& io() { return con.io ? *con.io : real_terminal(); }

// ---- output ---------------------------------------------------------------

// PC colour number to the ANSI foreground colour: PC order is blue, green, cyan, red ...
const int ansi_of_pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void emit_raw(const char* s) { con.out.append(s); }

void apply_colour(int colour) {
    if (colour == con.shown_colour) return;
    con.shown_colour = colour;
    if (!con.escapes) return;
    int fg = colour & 0x0F;
    if (fg == NORMAL_COLOUR && !(colour & 0x80)) {
        emit_raw("\033[0m");
        return;
    }
    char seq[32];
    int ansi = ansi_of_pc[fg & 7] + (fg & 8 ? 90 : 30);
    std::snprintf(seq, sizeof seq, "\033[0;%d%sm", ansi, (colour & 0x80) ? ";5" : "");
    emit_raw(seq);
}

void line_down() {
    if (con.row < con.rows) ++con.row;
    con.out.push_back('\n');
}

void carriage_return() {
    con.column = 1;
    con.out.push_back('\r');
}

// After the 80th column the cursor goes on at column 1 of the next row, as a PC
// text screen does, whatever the width of the window.
void advance(int width) {
    con.column += width;
    if (con.column > COLUMNS) {
        carriage_return();
        line_down();
    }
}

void leave_line_drawing() {
    if (!con.line_drawing) return;
    con.out.append(con.charset.rmacs);
    con.line_drawing = false;
}

// A glyph at the cursor. Columns beyond a narrow window are not written, so the
// terminal never wraps a line that the 80-column screen does not wrap.
void put_glyph(const unsigned char* s, int length, int width, bool line_drawing = false) {
    if (con.column + width - 1 <= con.width) {
        if (line_drawing && !con.line_drawing) {
            con.out.append(con.charset.smacs);
            con.line_drawing = true;
        } else if (!line_drawing) {
            leave_line_drawing();
        }
        con.out.append(reinterpret_cast<const char*>(s), static_cast<size_t>(length));
    }
    advance(width);
}

void put_byte(char c, bool line_drawing = false) {
    put_glyph(reinterpret_cast<const unsigned char*>(&c), 1, 1, line_drawing);
}

// A code page 437 glyph 128..255 where the locale is not UTF-8: lines through the
// terminal's line-drawing set, other glyphs as the locale's own character, else
// through the set, else an ASCII stand-in.
void put_cp437(unsigned char c) {
    const char acs = con.charset.acs_of_cp437[c - 128];
    const uint8_t local = con.charset.locale_of_cp437[c - 128];
    if (c == CP437_FULL_BLOCK && !acs && !local && con.escapes) {
        // A block the terminal cannot draw is an inverse space: it goes with
        // the shades beside it (a level meter), where a stand-in would not.
        const bool shown = con.column <= con.width;
        if (shown) emit_raw("\033[7m");
        put_byte(' ');
        if (shown) emit_raw("\033[27m");
        return;
    }
    if (acs && (cp437_is_line(c) || !local)) put_byte(acs, true);
    else if (local) put_byte(static_cast<char>(local));
    else put_byte(cp437_stand_in(c));
}

// Bytes the tag text conversion writes for Latin-1 letters: in data they stay
// code page 437 letters whatever the locale makes of them.
bool tag_letter(unsigned char c) {
    static const unsigned char letters[] = {0xA0, 0x82, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA8, 0xA7, 0x81, 0x94, 0x84, 0xEF};
    return std::find(std::begin(letters), std::end(letters), c) != std::end(letters);
}

int glyph_width(char32_t cp) {
    int w = wcwidth(static_cast<wchar_t>(cp));
    return w < 0 ? 1 : w;
}

// What a run of bytes is.
enum class Text {
    PROGRAM,   // code page 437
    DATA,      // file names, tag texts: UTF-8 where well formed, else code page 437 or the locale's
    TYPED,     // the user's own typing, in the locale's character set
};

// Program text is code page 437 throughout. Data (file names, tag texts) may hold
// UTF-8: a well-formed sequence there is shown as the character, and any other
// high byte is its code page 437 character. Where the locale is not UTF-8, a
// well-formed sequence is the locale's character, or '?' where it has none; a
// high byte of data that is one of the locale's characters is shown as it is,
// and typed text always is.
void emit(const char* text, size_t n, bool plain, Text kind) {
    const bool data = kind != Text::PROGRAM;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = s[i];
        switch (c) {
            case '\n':
                if (plain) carriage_return();
                line_down();
                continue;
            case '\r': carriage_return(); continue;
            case '\a': con.out.push_back('\a'); continue;
            case '\b':
                if (con.column > 1) {
                    --con.column;
                    con.out.push_back('\b');
                }
                continue;
            case '\t': {
                int next = ((con.column - 1) / 8 + 1) * 8 + 1;
                if (next > COLUMNS) next = COLUMNS;
                while (con.column < next) put_byte(' ');
                continue;
            }
            default: break;
        }
        if (c < 0x20 || c == 0x7F) continue;
        if (c < 0x80) {
            put_glyph(&s[i], 1, 1);
            continue;
        }
        if (!con.utf8) {
            int len = data ? utf8_sequence_length(&s[i], static_cast<int>(n - i)) : 0;
            if (kind == Text::TYPED || (len == 0 && data && !tag_letter(c) && con.charset.locale_defines[c - 128])) {
                put_byte(static_cast<char>(c));
            } else if (len > 0) {
                // A character of a file name or a tag: the locale's own, else '?'.
                const uint8_t local = charset_byte_of(con.charset, utf8_decode(&s[i], len));
                put_byte(local ? static_cast<char>(local) : '?');
                i += static_cast<size_t>(len) - 1;
            } else {
                put_cp437(c);
            }
            continue;
        }
        if (data) {
            int len = utf8_sequence_length(&s[i], static_cast<int>(n - i));
            if (len > 0) {
                put_glyph(&s[i], len, glyph_width(utf8_decode(&s[i], len)));
                i += static_cast<size_t>(len) - 1;
                continue;
            }
        }
        char buf[4];
        int blen = utf8_encode(cp437_to_unicode(c), buf);
        put_glyph(reinterpret_cast<unsigned char*>(buf), blen, 1);
    }
    if (con.out.size() > 4096) out_flush();
}

// The bytes of data text's first `characters` characters and the columns they
// take on the screen, as emit shows them: a well-formed UTF-8 sequence is one
// character (as wide as its glyph on a UTF-8 terminal), any other byte one.
void data_extent(const char* text, int characters, size_t& bytes, int& columns) {
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    const size_t n = std::strlen(text);
    bytes = 0;
    columns = 0;
    for (int taken = 0; bytes < n && taken < characters; ++taken) {
        int len = s[bytes] < 0x80 ? 0 : utf8_sequence_length(s + bytes, static_cast<int>(n - bytes));
        if (len > 0) {
            columns += con.utf8 ? glyph_width(utf8_decode(s + bytes, len)) : 1;
            bytes += static_cast<size_t>(len);
        } else {
            ++columns;
            ++bytes;
        }
    }
}

// printf, with the format's own text taken as program text and every %s
// argument as data.
void vemit(bool plain, const char* fmt, va_list ap) {
    const char* p = fmt;
    char piece[64];
    char value[128];
    while (*p) {
        const char* run = p;
        while (*p && *p != '%') ++p;
        if (p > run) emit(run, static_cast<size_t>(p - run), plain, Text::PROGRAM);
        if (!*p) break;
        // One conversion: %[flags][width][.precision][length]conversion
        const char* start = p++;
        if (*p == '%') {
            emit("%", 1, plain, Text::PROGRAM);
            ++p;
            continue;
        }
        int star[2];
        int stars = 0;
        bool left = false;
        int width = 0, precision = -1;
        while (*p && std::strchr("-+ #0", *p)) left = left || *p++ == '-';
        if (*p == '*') width = star[stars++] = va_arg(ap, int), ++p;
        while (*p >= '0' && *p <= '9') width = width * 10 + (*p++ - '0');
        if (*p == '.') {
            ++p;
            precision = 0;
            if (*p == '*') precision = star[stars++] = va_arg(ap, int), ++p;
            while (*p >= '0' && *p <= '9') precision = precision * 10 + (*p++ - '0');
        }
        if (width < 0) left = true, width = -width;
        int longs = 0;
        bool size_mod = false;
        while (*p && std::strchr("hlLzjt", *p)) {
            if (*p == 'l') ++longs;
            if (*p == 'z' || *p == 'j' || *p == 't') size_mod = true;
            ++p;
        }
        char conv = *p ? *p++ : '\0';
        size_t len = static_cast<size_t>(p - start);
        if (len >= sizeof piece) continue;   // an absurd conversion is left out
        std::memcpy(piece, start, len);
        piece[len] = '\0';
        int n = 0;
        auto format = [&](auto v) {
            if (stars == 2) return std::snprintf(value, sizeof value, piece, star[0], star[1], v);
            if (stars == 1) return std::snprintf(value, sizeof value, piece, star[0], v);
            return std::snprintf(value, sizeof value, piece, v);
        };
        switch (conv) {
            case 'd': case 'i': case 'c':
                n = size_mod || longs >= 2 ? format(va_arg(ap, long long)) : longs == 1 ? format(va_arg(ap, long)) : format(va_arg(ap, int));
                break;
            case 'u': case 'x': case 'X': case 'o':
                n = size_mod || longs >= 2 ? format(va_arg(ap, unsigned long long)) : longs == 1 ? format(va_arg(ap, unsigned long)) : format(va_arg(ap, unsigned));
                break;
            case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
                n = format(va_arg(ap, double));
                break;
            case 'p': n = format(va_arg(ap, void*)); break;
            case 's': {
                // Width and precision count characters as the screen shows them,
                // not bytes: a UTF-8 title pads to its column like an ASCII one.
                const char* text = va_arg(ap, const char*);
                if (!text) text = "(null)";
                size_t bytes = 0;
                int columns = 0;
                data_extent(text, precision < 0 ? INT_MAX : precision, bytes, columns);
                const std::string pad(static_cast<size_t>(std::max(0, width - columns)), ' ');
                if (!left) emit(pad.data(), pad.size(), plain, Text::PROGRAM);
                emit(text, bytes, plain, Text::DATA);
                if (left) emit(pad.data(), pad.size(), plain, Text::PROGRAM);
                continue;
            }
            default: continue;
        }
        if (n > 0) emit(value, std::min(static_cast<size_t>(n), sizeof value - 1), plain, Text::PROGRAM);
    }
}

// ---- input ----------------------------------------------------------------

void take_terminal(ConsoleIo& t);

// Ctrl-Z: what the program set on the terminal is given back as at the way out,
// the program stops, and once continued the terminal is set up again. The
// player screens go on below what the shell printed meanwhile, from a fresh row.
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

}  // namespace

// ---- output API -------------------------------------------------------------

void out_write(const char* bytes, size_t n) {
    apply_colour(NORMAL_COLOUR);
    emit(bytes, n, true, Text::PROGRAM);
}

void out_data(const char* bytes, size_t n) {
    apply_colour(NORMAL_COLOUR);
    emit(bytes, n, true, Text::DATA);
}

// A typed line's echo.
static void out_typed(const char* bytes, size_t n) {
    apply_colour(NORMAL_COLOUR);
    emit(bytes, n, true, Text::TYPED);
}

void out_puts(const char* text) { out_write(text, std::strlen(text)); }

void out_printf(const char* fmt, ...) {
    apply_colour(NORMAL_COLOUR);
    va_list ap;
    va_start(ap, fmt);
    vemit(true, fmt, ap);
    va_end(ap);
}

void err_printf(const char* fmt, ...) {
    out_flush();
    apply_colour(NORMAL_COLOUR);
    va_list ap;
    va_start(ap, fmt);
    vemit(true, fmt, ap);
    va_end(ap);
    leave_line_drawing();
    if (con.io) {
        out_flush();
    } else if (!con.out.empty()) {
        size_t n = con.out.size();
        const char* p = con.out.data();
        while (n > 0) {
            ssize_t w = ::write(STDERR_FILENO, p, n);
            if (w <= 0) break;
            p += w;
            n -= static_cast<size_t>(w);
        }
        con.out.clear();
    }
}

void out_flush() {
    leave_line_drawing();
    if (con.out.empty()) return;
    io().write(con.out.data(), con.out.size());
    con.out.clear();
}

void console_print(const char* fmt, ...) {
    apply_colour(con.colour);
    va_list ap;
    va_start(ap, fmt);
    vemit(false, fmt, ap);
    va_end(ap);
}

void console_write(const char* text) {
    apply_colour(con.colour);
    emit(text, std::strlen(text), false, Text::PROGRAM);
}

// The move is made from the cursor (rows up or down, then the column), not to
// a row of the screen: the rows asked for come from console_row, and a
// terminal that moves its lines on a resize moves the cursor with them, also
// when the resize comes between the two calls. A resize is therefore taken up
// by console_row and the key waits, not here.
void console_goto(int column, int row) {
    if (column < 1) column = 1;
    if (column > COLUMNS) column = COLUMNS;
    if (row < 1) row = 1;
    if (row > con.rows) row = con.rows;
    const int down = row - con.row;
    con.column = column;
    con.row = row;
    if (con.escapes) {
        char seq[48];
        int n = std::snprintf(seq, sizeof seq, "\r");
        if (down != 0) n += std::snprintf(seq + n, sizeof seq - n, "\033[%d%c", std::abs(down), down < 0 ? 'A' : 'B');
        if (column > 1) std::snprintf(seq + n, sizeof seq - n, "\033[%dG", std::min(column, con.width));
        emit_raw(seq);
    } else {
        con.out.push_back('\n');
    }
}

int console_row() {
    follow_window();   // the row a redraw is placed by is the row in the window as it is now
    return con.row;
}
int console_column() { return con.column; }

void console_set_colour(int colour) { con.colour = colour & 0xFF; }

void console_clear_to_eol() {
    if (con.escapes) emit_raw("\033[K");
}

void console_set_cursor(int shape) {
    if (!con.escapes) return;
    con.cursor_shape = shape;
    switch (shape) {
        case 0: emit_raw("\033[?25l"); break;
        case 1: emit_raw("\033[?25h\033[2 q"); break;
        default: emit_raw("\033[?25h\033[0 q"); break;
    }
}

void console_set_lines(int lines) {
    if (!con.escapes) return;
    if (lines == 28) {
        int now = terminal_rows();
        if (now != 28) {
            if (!con.original_rows) con.original_rows = now;
            set_window_rows(28);
            out_flush();
            usleep(20000);
        }
        follow_window();
        apply_window_size();
        // A mode switch starts with a clear screen and the cursor at the top.
        emit_raw("\033[0m\033[H\033[2J");
        con.shown_colour = NORMAL_COLOUR;
        con.row = con.column = 1;
    } else if (con.original_rows) {
        set_window_rows(con.original_rows);
        con.original_rows = 0;
    }
}

void console_end_line() {
    console_set_colour(NORMAL_COLOUR);
    apply_colour(NORMAL_COLOUR);
    emit("\n\r", 2, false, Text::PROGRAM);
}

void console_set_leds(int flags) {
    if (flags == con.leds) return;
    con.leds = flags;
    if (io().set_keyboard_leds(flags)) return;
    const char* t = std::getenv("TERM");
    if (con.escapes && t && std::strncmp(t, "xterm", 5) == 0) {
        // DECLL: 0 all off, 1 Num Lock, 2 Caps Lock, 3 Scroll Lock.
        std::string seq = "\033[0q";
        if (flags & LIGHT_NUM) seq += "\033[1q";
        if (flags & LIGHT_CAPS) seq += "\033[2q";
        if (flags & LIGHT_SCROLL) seq += "\033[3q";
        emit_raw(seq.c_str());
    }
}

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
            // A key with an escape sequence has no place in a typed line: drop it whole.
            DecodedKey k = decode_key(reinterpret_cast<const unsigned char*>(con.in.data()), con.in.size(), false, &con.keys);
            while (k.need_more && fill(ESC_WAIT_MS))
                k = decode_key(reinterpret_cast<const unsigned char*>(con.in.data()), con.in.size(), false, &con.keys);
            if (k.need_more) k = decode_key(reinterpret_cast<const unsigned char*>(con.in.data()), con.in.size(), true, &con.keys);
            con.in.erase(0, k.consumed ? k.consumed : 1);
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
        if (!con.utf8) {
            out_typed(buf + len - 1, 1);
            out_flush();
            continue;
        }
        // Echo once the character is complete, so a UTF-8 letter shows as itself.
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
