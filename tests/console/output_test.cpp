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

TEST(ConsoleOutput, WithoutAUtf8LocaleBytesPassUnchanged) {
    ScriptedConsole io("", false, false);
    out_puts("\304\263\n");
    EXPECT_EQ(io.output(), "\304\263\r\n");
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
    EXPECT_NE(io.output().find("\033[27;20H"), std::string::npos);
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
