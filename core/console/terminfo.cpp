// SPDX-License-Identifier: MIT
// The terminfo entry of $TERM, read once. Kept apart: the terminfo header
// defines macros with common names.
#include "core/console/charset.h"
#include "core/console/terminal.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

// Last: these define macros named after capabilities (lines, columns, ...).
#include <curses.h>
#include <term.h>

namespace {

std::string capability(const char* name) {
    char* s = tigetstr(const_cast<char*>(name));
    if (s == nullptr || s == reinterpret_cast<char*>(-1)) return {};
    return s;
}

}  // namespace

TerminalStrings terminal_strings() {
    static bool read = false;
    static TerminalStrings strings;
    if (read) return strings;
    read = true;
    int error = 0;
    if (setupterm(nullptr, STDOUT_FILENO, &error) != OK) return strings;
    strings.acsc = capability("acsc");
    strings.smacs = capability("smacs");
    strings.rmacs = capability("rmacs");
    strings.enacs = capability("enacs");
    strings.rmkx = capability("rmkx");
    // Shifted F1..F10 are F11..F20 on rxvt and F13..F22 elsewhere.
    const char* term = std::getenv("TERM");
    const bool rxvt = term && std::strncmp(term, "rxvt", 4) == 0;
    strings.shift_f5 = capability(rxvt ? "kf15" : "kf17");
    strings.shift_f6 = capability(rxvt ? "kf16" : "kf18");
    return strings;
}
