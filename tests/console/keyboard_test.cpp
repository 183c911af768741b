// SPDX-License-Identifier: MIT
// The keyboard of a Linux virtual console, through the console's scripted twin:
// the repeat rate and the lights the program sets are given back on the way out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "core/console/console.h"
#include "tests/support/scripted_console.h"

namespace {

using Keyboard = ScriptedConsole::Keyboard;

TEST(ConsoleKeyboard, RepeatRateAndLightsAreGivenBackAtShutdown) {
    ScriptedConsole io("", true);
    io.be_virtual_console({500, 100, -1});
    console_startup();
    keyboard_fast_repeat();
    EXPECT_EQ(io.keyboard(), (Keyboard{250, 33, -1}));
    console_set_leds(0x600);
    EXPECT_EQ(io.keyboard().leds, 0x600);
    // A console with lights of its own is not sent the terminal window's light sequences.
    EXPECT_EQ(io.output().find("\033[0q"), std::string::npos);
    console_shutdown();
    EXPECT_EQ(io.keyboard(), (Keyboard{500, 100, -1}));
}

TEST(ConsoleKeyboard, AWindowWithoutAKeyboardGetsTheLightSequences) {
    ScriptedConsole io("", true);
    console_startup();
    keyboard_fast_repeat();
    console_set_leds(0x600);
    console_shutdown();
    const std::string& out = io.output();
    EXPECT_NE(out.find("\033[0q\033[1q\033[2q"), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.size() - 8), "\033[0q\033[1q");   // Num Lock alone at the end
}

void report_restore(const Keyboard& k) {
    char text[64];
    int n = std::snprintf(text, sizeof text, "given back %d/%d %d\n", k.delay_ms, k.period_ms, k.leds);
    if (n > 0) {
        ssize_t ignored = ::write(STDERR_FILENO, text, static_cast<size_t>(n));
        (void)ignored;
    }
}

// A crash cannot wait for the main flow: its handler gives the keyboard back.
TEST(ConsoleKeyboardDeathTest, ACrashSignalGivesTheKeyboardBack) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int sig : {SIGSEGV, SIGABRT}) {
        EXPECT_EXIT(
            {
                ScriptedConsole io("", true);
                io.be_virtual_console({400, 50, -1});
                io.on_restore(report_restore);
                console_startup();
                keyboard_fast_repeat();
                console_set_leds(0x700);
                std::raise(sig);
            },
            testing::KilledBySignal(sig), "given back 400/50 -1")
            << sig;
    }
}

}  // namespace
