// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/console/console.h"
#include "core/console/key_decoder.h"
#include "core/console/keys.h"
#include "tests/support/scripted_console.h"

namespace {

// All DOS key bytes the console makes of a script of terminal input.
std::vector<int> keys_of(const std::string& input, const char* codeset = "UTF-8", const TerminalStrings& strings = {}) {
    ScriptedConsole io(input, true);
    io.use_terminal(codeset, strings);
    std::vector<int> keys;
    // A single 'q' doesn't stop the loop, because that value (113) could also be a typed letter or
    // the second half of an extended key; two in a row do. The cap of 64 reads ends the loop even
    // if no such pair comes, so a script must not make more values than that. Trailing 'q's are
    // stripped afterwards, so no expected list may end in 'q'.
    for (int i = 0; i < 64 && !(keys.size() >= 2 && keys.back() == 'q' && keys[keys.size() - 2] == 'q'); ++i)
        keys.push_back(key_read());
    while (!keys.empty() && keys.back() == 'q') keys.pop_back();   // the end of input reads as 'q'
    return keys;
}

// An extended key takes two entries in keys, a 0 and then its code: one press of the up arrow is
// {0, 72}.
struct Case {
    const char* name;
    std::string input;
    std::vector<int> keys;
};

TEST(KeyDecoder, TerminalSequencesBecomeDosKeys) {
    // A literal is split after a hex escape when the next character is itself a hex digit: "\x1b1"
    // would be read as one escape, so Alt+1 is written "\x1b" "1".
    const Case cases[] = {
        {"xterm arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {0, 72, 0, 80, 0, 77, 0, 75}},
        {"application arrows", "\x1bOA\x1bOD", {0, 72, 0, 75}},
        {"xterm F1-F4", "\x1bOP\x1bOQ\x1bOR\x1bOS", {0, 59, 0, 60, 0, 61, 0, 62}},
        {"F5-F12", "\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~",
         {0, 63, 0, 64, 0, 65, 0, 66, 0, 67, 0, 68, 0, 133, 0, 134}},
        {"rxvt F1-F4", "\x1b[11~\x1b[14~", {0, 59, 0, 62}},
        {"linux console F1-F5", "\x1b[[A\x1b[[E", {0, 59, 0, 63}},
        {"editing keys", "\x1b[1~\x1b[2~\x1b[3~\x1b[4~\x1b[5~\x1b[6~\x1b[H\x1b[F\x1b[7~\x1b[8~",
         {0, 71, 0, 82, 0, 83, 0, 79, 0, 73, 0, 81, 0, 71, 0, 79, 0, 71, 0, 79}},
        {"alt digits", "\x1b" "1\x1b" "9\x1b" "0", {0, 120, 0, 128, 0, 129}},
        {"alt function keys", "\x1b[1;3P\x1b[15;3~\x1b[17;3~", {0, 104, 0, 108, 0, 109}},
        {"rxvt alt F5", "\x1b\x1b[15~", {0, 108}},
        {"ctrl insert", "\x1b[2;5~\x1b[2^", {0, 146, 0, 146}},
        {"unknown sequences vanish whole", "a\x1b[99~b\x1b[1;2Pc\x1b[?1;2cd", {'a', 'b', 'c', 'd'}},
        {"lone escape", "\x1b", {27}},
        {"backspace, enter", "\x7f\x08\r\n", {8, 8, 13, 13}},
        {"utf-8 letters to code page 437", "\xc2\xba\xc3\xa9\xc3\xb1", {167, 130, 164}},
        {"utf-8 with no code page 437 letter is dropped", "x\xe3\x81\x82y", {'x', 'y'}},
        {"a stray high byte is its own key", "\xa7", {167}},
    };
    for (const Case& c : cases) EXPECT_EQ(keys_of(c.input), c.keys) << c.name;
}

TEST(KeyDecoder, KeypadShiftedFunctionKeysAndTheLocalesBytes) {
    // These strings decide what the sequence means: "\x1b[31~" gives {0, 88} with them and nothing
    // with the empty strings of the "elsewhere" case below.
    TerminalStrings linux_console;
    linux_console.shift_f5 = "\x1b[31~";
    linux_console.shift_f6 = "\x1b[32~";
    TerminalStrings rxvt;
    rxvt.shift_f5 = "\x1b[28~";
    rxvt.shift_f6 = "\x1b[29~";
    // The same byte depends on the codeset. In ISO-8859-1, 0xB1 is '1' (0x31) with the eighth bit
    // set, so it gives Alt+1, {0, 120}. Alone in UTF-8 it stays 0xB1, while the pair C2 B1 gives
    // Alt+1 again. Only the digits' range B0 to B9 is taken this way: C2 BA lies just past it and
    // stays a letter, 167.
    struct {
        const char* name;
        std::string input;
        const char* codeset;
        TerminalStrings strings;
        std::vector<int> keys;
    } cases[] = {
        {"application keypad", "\x1bOM\x1bOj\x1bOk\x1bOm\x1bOn\x1bOo\x1bOp\x1bOq\x1bOy", "UTF-8", {},
         {13, '*', '+', '-', '.', '/', '0', '1', '9'}},
        {"xterm shift F5, F6", "\x1b[15;2~\x1b[17;2~", "UTF-8", {}, {0, 88, 0, 89}},
        {"linux console shift F5, F6", "\x1b[31~\x1b[32~", "UTF-8", linux_console, {0, 88, 0, 89}},
        {"rxvt shift F5, F6", "\x1b[28~\x1b[29~a", "ISO-8859-1", rxvt, {0, 88, 0, 89, 'a'}},
        {"F17 elsewhere is no key", "\x1b[31~a", "UTF-8", {}, {'a'}},
        {"latin-1 letters", "\xba\xe9\xf1", "ISO-8859-1", {}, {167, 130, 164}},
        {"alt as the eighth bit", "\xb1\xb9\xb0", "ISO-8859-1", {}, {0, 120, 0, 128, 0, 129}},
        {"alt as the eighth bit in C; a UTF-8 letter still arrives", "\xb1\xc2\xba", "ANSI_X3.4-1968", {},
         {0, 120, 167}},
        {"a UTF-8 locale keeps 0xB1 the character it is", "\xb1", "UTF-8", {}, {0xB1}},
        {"alt as the eighth bit in a UTF-8 locale: U+00B0..U+00B9", "\xc2\xb1\xc2\xb3\xc2\xb9\xc2\xb0\xc2\xba",
         "UTF-8", {}, {0, 120, 0, 122, 0, 128, 0, 129, 167}},
    };
    for (const auto& c : cases) EXPECT_EQ(keys_of(c.input, c.codeset, c.strings), c.keys) << c.name;
}

TEST(KeyDecoder, AsksForMoreInsideASequence) {
    const auto* esc = reinterpret_cast<const unsigned char*>("\x1b[1");
    // The length passed, not the array, bounds what the decoder may use: one byte is a bare
    // escape, three are a sequence still without its final byte.
    EXPECT_TRUE(decode_key(esc, 1, false).need_more);
    EXPECT_TRUE(decode_key(esc, 3, false).need_more);
    // With the last argument true the decoder must settle for what it has, so the same single byte
    // that asked for more above is now the Escape key, one byte long.
    DecodedKey lone = decode_key(esc, 1, true);
    EXPECT_EQ(lone.length, 1);
    EXPECT_EQ(lone.bytes[0], 27);
    const auto* utf = reinterpret_cast<const unsigned char*>("\xc3");
    EXPECT_TRUE(decode_key(utf, 1, false).need_more);
}

TEST(TypedLine, KeepsBytesAsTypedWithEditingAndALimit) {
    // The three BackSpaces take k, r and ö, leaving "Bj"; o follows. The left arrow leaves no
    // bytes and doesn't move the insertion point, or the k would land before the o and give
    // "Bjko".
    ScriptedConsole io("Bj\xc3\xb6rk\x7f\x7f\x7fo\x1b[Dk\r");
    char line[16];
    EXPECT_EQ(read_line(line, sizeof line), 4u);
    EXPECT_STREQ(line, "Bjok");   // BackSpace took the whole ö
    // A buffer of 16 holds 15 characters and the terminating zero. The other five x's are refused
    // with a bell, and Enter still ends the line.
    ScriptedConsole longer(std::string(20, 'x') + "\r");
    EXPECT_EQ(read_line(line, sizeof line), 15u);
    EXPECT_EQ(std::string(line), std::string(15, 'x'));
    EXPECT_NE(longer.output().find('\a'), std::string::npos);
}

TEST(TypedLine, DegreeAndSuperscriptsStayCharactersInATypedLine) {
    // Read as keys, U+00B0 and U+00B2 would become Alt+digit; a typed line must keep them. The
    // length counts bytes: 2 for the degree sign, 1 each for C and the space, 2 for the
    // superscript.
    ScriptedConsole io("\xc2\xb0" "C \xc2\xb2\r");
    char line[16];
    EXPECT_EQ(read_line(line, sizeof line), 6u);
    EXPECT_STREQ(line, "\xc2\xb0" "C \xc2\xb2");
}

TEST(TypedLine, Latin1LettersAreOneByteEachAndEchoedAsTyped) {
    ScriptedConsole io("Espa\xf1" "a\xba\x7f\xe9\r", true);
    io.use_terminal("ISO-8859-1", {});
    // Empties the output so that the exact comparison at the end sees only the echo of the line.
    io.clear();
    char line[16];
    EXPECT_EQ(read_line(line, sizeof line), 7u);
    EXPECT_STREQ(line, "Espa\xf1" "a\xe9");   // BackSpace took the one byte of the º
    EXPECT_EQ(io.output(), "Espa\xf1" "a\xba\b \b\xe9\r\n");
}

}  // namespace
