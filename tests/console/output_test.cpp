// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>

#include "core/console/console.h"
#include "tests/support/scripted_console.h"

namespace {

TEST(ConsoleOutput, CodePage437ProgramTextAndUtf8Data) {
    ScriptedConsole io;
    out_printf("\304\277 %s|%s|%s\n", "caf\xc3\xa9", "\244o", "\xe6\x97\xa5");
    // Program text is code page 437 even where its bytes look like UTF-8 (─┐);
    // data keeps well-formed UTF-8 and shows other high bytes as code page 437.
    EXPECT_EQ(io.output(), "\u2500\u2510 caf\u00e9|\u00f1o|\u65e5\r\n");
}

// terminfo's strings of three terminals.
TerminalStrings xterm_strings() {
    return {"``aaffggiijjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~", "\033(0", "\033(B", "", "\033[?1l\033>", "", ""};
}
TerminalStrings linux_strings() {
    return {"++,,--..00``aaffgghhiijjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~", "\016", "\017", "\033)0", "", "\033[31~",
            "\033[32~"};
}
TerminalStrings rxvt_strings() {
    return {"+C,D-A.B0E``aaffgghFiGjjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~", "\033(0", "\033(B", "", "\033>", "", ""};
}

TEST(ConsoleOutput, WithoutAUtf8LocaleGlyphsUseTheLineDrawingSetTheLocaleOrAscii) {
    struct {
        const char* name;
        const char* codeset;
        TerminalStrings strings;
        std::string program;   // code page 437 text
        std::string shown;
    } cases[] = {
        {"C, no terminfo: ASCII stand-ins", "ANSI_X3.4-1968", {}, "\332\304\277\263\300\305\331 \247\333\260\202",
         "+-+|+++ o\033[7m \033[27m.e"},
        {"Latin-1 xterm: lines drawn, letters of the locale", "ISO-8859-1", xterm_strings(), "\304\304\263 \247\202\n",
         "\033(0qqx\033(B \272\351\r\n"},
        {"double lines drawn single", "ISO-8859-1", xterm_strings(), "\311\315\273", "\033(0lqk\033(B"},
        {"xterm has a shade but no block: the block is an inverse space", "ANSI_X3.4-1968", xterm_strings(),
         "\333\260\370", "\033[7m \033[27m\033(0af\033(B"},
        {"linux shifts into its second set", "ANSI_X3.4-1968", linux_strings(), "\333\304x", "\0160q\017x"},
        {"rxvt's set is mapped pair by pair", "ISO-8859-1", rxvt_strings(), "\333\304", "\033(0Eq\033(B"},
        {"another character set: Latin-9", "ISO-8859-15", {}, "\244\233\236", "\361\242P"},
    };
    for (const auto& c : cases) {
        ScriptedConsole io("", true, false);
        io.use_terminal(c.codeset, c.strings);
        io.clear();
        out_puts(c.program.c_str());
        EXPECT_EQ(io.output(), c.shown) << c.name;
    }
}

TEST(ConsoleOutput, DataInALatin1LocaleKeepsTheLocalesLetters) {
    ScriptedConsole io("", true, false);
    io.use_terminal("ISO-8859-1", xterm_strings());
    io.clear();
    // A Latin-1 file name, a converted tag text, UTF-8 with and without a Latin-1 letter.
    out_printf("%s|%s|%s|%s", "caf\xe9", "Espa\xa4" "a", "\xc3\xa9t\xc3\xa9", "\xe6\x97\xa5");
    EXPECT_EQ(io.output(), "caf\xe9|Espa\xf1" "a|\xe9t\xe9|?");
}

// Tag texts are UTF-8: a terminal of another character set shows the characters
// it has and '?' for the rest, and a width or precision of %s counts characters.
TEST(ConsoleOutput, Utf8DataInOtherCharsetsAndWidthsInCharacters) {
    const std::string tag = "D\xc3\xa9j\xc3\xa0 \xe2\x80\x94 \xd0\x96";   // Déjà — Ж
    struct {
        const char* codeset;
        std::string shown;
    } cases[] = {
        {"ISO-8859-1", "D\xe9j\xe0 ? ?"},
        {"KOI8-R", "D?j? ? \xf6"},
        {"ISO-8859-5", "D?j? ? \xb6"},
        {"ANSI_X3.4-1968", "D?j? ? ?"},
    };
    for (const auto& c : cases) {
        ScriptedConsole io("", true, false);
        io.use_terminal(c.codeset, xterm_strings());
        io.clear();
        out_printf("%s", tag.c_str());
        EXPECT_EQ(io.output(), c.shown) << c.codeset;
    }
    ScriptedConsole io;
    out_printf("[%-10s][%10s][%.3s][%-*.*s]", tag.c_str(), tag.c_str(), tag.c_str(), 5, 2, tag.c_str());
    EXPECT_EQ(io.output(), "[" + tag + "  ][  " + tag + "][D\xc3\xa9j][D\xc3\xa9   ]");
}

TEST(ConsoleOutput, NarrowWindowsCutLinesAndResizesMoveTheLastRow) {
    ScriptedConsole io("", true);
    io.resize(20, 60);
    io.clear();
    out_puts((std::string(70, 'a') + std::string(20, 'b')).c_str());
    // The 80-column row is cut at the window's 60th column; its wrap stays.
    EXPECT_EQ(io.output(), std::string(60, 'a') + "\r\n" + std::string(10, 'b'));
    EXPECT_EQ(console_row(), 2);
    io.clear();
    console_goto(70, 5);
    out_puts("xyz\tq");   // nothing shows beyond the 60th column; the 80th still wraps
    EXPECT_EQ(io.output(), "\r\033[3B\033[60G\r\n");   // moves from the cursor
    for (int i = 0; i < 30; ++i) out_puts("\n");
    EXPECT_EQ(console_row(), 20);
    io.resize(10, 40);
    EXPECT_EQ(console_row(), 10);
    console_goto(20, 30);
    EXPECT_EQ(console_row(), 10);
    io.resize(43, 132);   // wider than 80: the screen stays 80 columns wide
    io.clear();
    console_goto(1, 1);
    out_puts(std::string(81, 'c').c_str());
    EXPECT_EQ(io.output(), "\r\033[9A" + std::string(80, 'c') + "\r\nc");
}

TEST(ConsoleOutput, TracksTheCursorThroughWrapsScrollsAndMoves) {
    ScriptedConsole io("", true);
    EXPECT_EQ(console_row(), 1);
    out_puts(std::string(80, 'x').c_str());   // a full row moves on to the next
    EXPECT_EQ(console_row(), 2);
    EXPECT_EQ(console_column(), 1);
    console_print("ab\n");                    // console "\n" keeps the column
    EXPECT_EQ(console_row(), 3);
    EXPECT_EQ(console_column(), 3);
    for (int i = 0; i < 40; ++i) out_puts("\n");
    EXPECT_EQ(console_row(), 28);             // scrolling keeps the last row
    console_goto(20, console_row() - 1);
    EXPECT_EQ(console_row(), 27);
    EXPECT_EQ(console_column(), 20);
    out_puts("| Frame \n");
    EXPECT_EQ(console_row(), 28);
    EXPECT_EQ(console_column(), 1);
    out_puts("\t");
    EXPECT_EQ(console_column(), 9);
    EXPECT_NE(io.output().find("\r\033[1A\033[20G| Frame"), std::string::npos);   // one row up from the cursor
}

TEST(ConsoleOutput, PcColoursMapToTerminalColours) {
    ScriptedConsole io("", true);
    struct {
        int pc;
        const char* sgr;
    } cases[] = {{1, "\033[0;34m"}, {3, "\033[0;36m"}, {4, "\033[0;31m"}, {6, "\033[0;33m"},
                 {14, "\033[0;93m"}, {132, "\033[0;31;5m"}, {9, "\033[0;94m"}};
    for (auto c : cases) {
        io.clear();
        console_set_colour(c.pc);
        console_print("x");
        EXPECT_EQ(io.output(), std::string(c.sgr) + "x") << c.pc;
        out_puts("y");   // plain output goes back to the normal colour
        EXPECT_EQ(io.output(), std::string(c.sgr) + "x\033[0my") << c.pc;
    }
    io.clear();
    console_set_colour(3);
    console_print("t");
    console_end_line();
    EXPECT_EQ(io.output(), "\033[0;36mt\033[0m\n\r");
}

}  // namespace
