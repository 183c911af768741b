// SPDX-License-Identifier: MIT
// The one output path: program text, data and typed text to the terminal, colours,
// cursor moves and lights.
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
#include <charconv>
#include <chrono>
#include <cstring>
#include <deque>
#include <string>

#include "core/console/console_state.h"
#include "core/console/cp437.h"

using namespace console_detail;

namespace console_detail {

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

// One conversion of a format: %[flags][width][.precision][length]conversion.
struct Conversion {
    char piece[64];       // the conversion as written, for snprintf
    int star[2];          // the values of its '*' width and precision
    int stars = 0;
    bool left = false;
    int width = 0, precision = -1;
    int longs = 0;
    bool size_mod = false;
    char conv = '\0';
};

// Reads the conversion that starts at start (its '%'), with p past the '%', taking
// the arguments of its stars. False for an absurd conversion, which is left out.
bool read_conversion(const char* start, const char*& p, va_list* args, Conversion& c) {
    while (*p && std::strchr("-+ #0", *p)) c.left = c.left || *p++ == '-';
    if (*p == '*') c.width = c.star[c.stars++] = va_arg(*args, int), ++p;
    while (*p >= '0' && *p <= '9') c.width = c.width * 10 + (*p++ - '0');
    if (*p == '.') {
        ++p;
        c.precision = 0;
        if (*p == '*') c.precision = c.star[c.stars++] = va_arg(*args, int), ++p;
        while (*p >= '0' && *p <= '9') c.precision = c.precision * 10 + (*p++ - '0');
    }
    if (c.width < 0) c.left = true, c.width = -c.width;
    while (*p && std::strchr("hlLzjt", *p)) {
        if (*p == 'l') ++c.longs;
        if (*p == 'z' || *p == 'j' || *p == 't') c.size_mod = true;
        ++p;
    }
    c.conv = *p ? *p++ : '\0';
    size_t len = static_cast<size_t>(p - start);
    if (len >= sizeof c.piece) return false;
    std::memcpy(c.piece, start, len);
    c.piece[len] = '\0';
    return true;
}

// Shows one conversion, taking its argument.
void emit_conversion(const Conversion& c, va_list* args, bool plain) {
    char value[128];
    int n = 0;
    auto format = [&](auto v) {
        if (c.stars == 2) return std::snprintf(value, sizeof value, c.piece, c.star[0], c.star[1], v);
        if (c.stars == 1) return std::snprintf(value, sizeof value, c.piece, c.star[0], v);
        return std::snprintf(value, sizeof value, c.piece, v);
    };
    const bool long_long = c.size_mod || c.longs >= 2;
    switch (c.conv) {
        case 'd': case 'i': case 'c':
            n = long_long ? format(va_arg(*args, long long)) : c.longs == 1 ? format(va_arg(*args, long)) : format(va_arg(*args, int));
            break;
        case 'u': case 'x': case 'X': case 'o':
            n = long_long ? format(va_arg(*args, unsigned long long)) : c.longs == 1 ? format(va_arg(*args, unsigned long)) : format(va_arg(*args, unsigned));
            break;
        case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
            n = format(va_arg(*args, double));
            break;
        case 'p': n = format(va_arg(*args, void*)); break;
        case 's': {
            // Width and precision count characters as the screen shows them,
            // not bytes: a UTF-8 title pads to its column like an ASCII one.
            const char* text = va_arg(*args, const char*);
            if (!text) text = "(null)";
            size_t bytes = 0;
            int columns = 0;
            data_extent(text, c.precision < 0 ? INT_MAX : c.precision, bytes, columns);
            const std::string pad(static_cast<size_t>(std::max(0, c.width - columns)), ' ');
            if (!c.left) emit(pad.data(), pad.size(), plain, Text::PROGRAM);
            emit(text, bytes, plain, Text::DATA);
            if (c.left) emit(pad.data(), pad.size(), plain, Text::PROGRAM);
            return;
        }
        default: return;
    }
    if (n > 0) emit(value, std::min(static_cast<size_t>(n), sizeof value - 1), plain, Text::PROGRAM);
}

// printf, with the format's own text taken as program text and every %s
// argument as data.
void vemit(bool plain, const char* fmt, va_list ap) {
    va_list args;
    va_copy(args, ap);
    const char* p = fmt;
    while (*p) {
        const char* run = p;
        while (*p && *p != '%') ++p;
        if (p > run) emit(run, static_cast<size_t>(p - run), plain, Text::PROGRAM);
        if (!*p) break;
        const char* start = p++;
        if (*p == '%') {
            emit("%", 1, plain, Text::PROGRAM);
            ++p;
            continue;
        }
        Conversion c;
        if (read_conversion(start, p, &args, c)) emit_conversion(c, &args, plain);
    }
    va_end(args);
}

// A typed line's echo.
void out_typed(const char* bytes, size_t n) {
    apply_colour(NORMAL_COLOUR);
    emit(bytes, n, true, Text::TYPED);
}

}  // namespace console_detail

// ---- output API -------------------------------------------------------------

void out_write(const char* bytes, size_t n) {
    apply_colour(NORMAL_COLOUR);
    emit(bytes, n, true, Text::PROGRAM);
}

void out_data(const char* bytes, size_t n) {
    apply_colour(NORMAL_COLOUR);
    emit(bytes, n, true, Text::DATA);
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
        // Drawn at every pass of a player: the numbers are written without a format.
        const auto sequence = [](int value, char final) {
            char digits[12];
            con.out.append("\033[");
            con.out.append(digits, static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits));
            con.out.push_back(final);
        };
        con.out.push_back('\r');
        if (down != 0) sequence(std::abs(down), down < 0 ? 'A' : 'B');
        if (column > 1) sequence(std::min(column, con.width), 'G');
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

