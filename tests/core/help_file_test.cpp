// SPDX-License-Identifier: MIT
// The help file (vinylox.txt, made from the manual page) names every key that the
// prompt and each player act on, in that loop's section, by the name of the key
// the terminal sends: the loops' own key tables say which keys those are.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "players/cd_player.h"
#include "app/command_loop.h"
#include "core/console/key_decoder.h"
#include "core/console/keys.h"
#include "players/module_player.h"
#include "players/mp3_player.h"

namespace {

struct TerminalKey {
    std::string name;    // as the help file writes it
    std::string bytes;   // as an xterm sends it
};

// The keys of a PC keyboard as an xterm sends them: the characters (an upper-case
// letter acts as its lower-case one), and the editing, cursor and function keys
// alone and with Shift, Alt or Ctrl (xterm's modifier parameters 2, 3 and 5).
std::vector<TerminalKey> terminal_keys() {
    std::vector<TerminalKey> keys = {
        {"Space", " "}, {"Tab", "\t"}, {"Enter", "\r"}, {"Backspace", "\x7f"}, {"ESC", "\x1b"}, {"º", "\xc2\xba"},
    };
    for (char c = '!'; c <= '~'; ++c)
        if (c < 'A' || c > 'Z') keys.push_back({std::string(1, c), std::string(1, c)});
    struct Base {
        const char* name;
        const char* csi;   // "2~" style, or a final letter
        bool ss3;          // sent as ESC O <letter> without a modifier
    };
    const Base bases[] = {
        {"Insert", "2~", false}, {"Delete", "3~", false}, {"PgUp", "5~", false}, {"PgDn", "6~", false},
        {"Home", "H", false},    {"End", "F", false},     {"Up", "A", false},    {"Down", "B", false},
        {"Right", "C", false},   {"Left", "D", false},    {"F1", "P", true},     {"F2", "Q", true},
        {"F3", "R", true},       {"F4", "S", true},       {"F5", "15~", false},  {"F6", "17~", false},
        {"F7", "18~", false},    {"F8", "19~", false},    {"F9", "20~", false},  {"F10", "21~", false},
        {"F11", "23~", false},   {"F12", "24~", false},
    };
    const std::pair<const char*, char> modifiers[] = {{"", '1'}, {"Shift+", '2'}, {"Alt+", '3'}, {"Ctrl+", '5'}};
    for (const Base& b : bases) {
        std::string csi = b.csi;
        bool tilde = csi.back() == '~';
        std::string number = tilde ? csi.substr(0, csi.size() - 1) : "1";
        for (const auto& [prefix, m] : modifiers) {
            std::string bytes;
            if (m == '1')
                bytes = (b.ss3 ? "\x1bO" : "\x1b[") + csi;
            else
                bytes = "\x1b[" + number + ";" + m + (tilde ? "~" : csi);
            keys.push_back({prefix + std::string(b.name), bytes});
        }
    }
    return keys;
}

enum class Folding { prompt, player };

struct Loop {
    const char* section;
    KeyTable table;
    Folding folding;
};

// What a loop acts on for the DOS key bytes of one terminal key: the prompt folds
// characters to upper case and takes no extended key but the sample pads; a player
// folds to lower case and looks an extended code up by its value. 0: nothing.
int acted_on(const Loop& loop, const DecodedKey& k) {
    if (k.length == 0) return 0;
    if (loop.folding == Folding::prompt) return k.length == 1 ? fold_upper(k.bytes[0]) : 0;
    if (k.length == 2) return k.bytes[1];
    // A character whose code equals a function key's (';' .. '@' for F1 .. F6) acts
    // as that key; the help file names the function key.
    if (k.bytes[0] >= EXT_F1 && k.bytes[0] <= EXT_F6) return 0;
    return fold_lower(k.bytes[0]);
}

bool bound(const Loop& loop, const DecodedKey& k, int value) {
    if (value == 0) return false;
    const std::vector<int>& first = loop.table.extended_first;
    if (k.length == 2 && std::find(first.begin(), first.end(), value) != first.end()) return true;
    return std::find(loop.table.values.begin(), loop.table.values.end(), value) != loop.table.values.end();
}

DecodedKey decode(const TerminalKey& key) {
    auto* bytes = reinterpret_cast<const unsigned char*>(key.bytes.data());
    DecodedKey k = decode_key(bytes, key.bytes.size(), true);
    if (k.consumed != key.bytes.size()) return DecodedKey{};
    return k;
}

// The column (from 0) of a byte of a UTF-8 line.
size_t column_of(const std::string& line, size_t byte) {
    size_t columns = 0;
    for (size_t i = 0; i < byte && i < line.size(); ++i) columns += (line[i] & 0xC0) != 0x80;
    return columns;
}

std::vector<std::string> help_file_lines() {
    std::ifstream in(VINYLOX_HELP_FILE);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The keys each section's entries name. An entry's keys stand at column 8,
// separated by ", ", with the description at column 24 on the same line or
// the next; "0 .. 9" names every digit.
std::map<std::string, std::set<std::string>> named_keys(const std::vector<std::string>& lines) {
    constexpr size_t TAG = 7, TEXT = 23;
    std::map<std::string, std::set<std::string>> sections;
    std::string section;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (!line.empty() && line[0] != ' ') {
            section = line;
            continue;
        }
        if (line.size() <= TAG || line.compare(0, TAG, std::string(TAG, ' ')) != 0 || line[TAG] == ' ') continue;
        std::string tag;
        size_t gap = line.find("  ", TAG);
        if (gap != std::string::npos && column_of(line, gap) < TEXT &&
            column_of(line, line.find_first_not_of(' ', gap)) == TEXT)
            tag = line.substr(TAG, gap - TAG);
        else if (gap == std::string::npos && i + 1 < lines.size() && lines[i + 1].size() > TEXT &&
                 lines[i + 1].compare(0, TEXT, std::string(TEXT, ' ')) == 0 && lines[i + 1][TEXT] != ' ')
            tag = line.substr(TAG);
        else
            continue;
        std::stringstream items(tag);
        for (std::string item; std::getline(items, item, ',');) {
            item.erase(0, item.find_first_not_of(' '));
            size_t dots = item.find(" .. ");
            if (dots == 1 && item.size() == 6 && std::isdigit(static_cast<unsigned char>(item[0])) &&
                std::isdigit(static_cast<unsigned char>(item[5]))) {
                for (char d = item[0]; d <= item[5]; ++d) sections[section].insert(std::string(1, d));
                continue;
            }
            sections[section].insert(item);
        }
    }
    return sections;
}

std::vector<Loop> loops() {
    return {
        {"KEYS AT THE PROMPT", command_key_table(), Folding::prompt},
        {"KEYS OF THE MP3 PLAYER", mp3_player_key_table(), Folding::player},
        {"KEYS OF THE MODULE PLAYER", module_player_key_table(), Folding::player},
        {"KEYS OF THE CD PLAYER", cd_player_key_table(), Folding::player},
    };
}

TEST(HelpFile, NamesEveryKeyEachLoopActsOnInItsSection) {
    const auto sections = named_keys(help_file_lines());
    const std::vector<TerminalKey> keys = terminal_keys();
    for (const Loop& loop : loops()) {
        SCOPED_TRACE(loop.section);
        ASSERT_TRUE(sections.count(loop.section)) << "no section " << loop.section << " in " << VINYLOX_HELP_FILE;
        const std::set<std::string>& named = sections.at(loop.section);
        std::set<int> reached;
        std::set<std::string> acting;
        for (const TerminalKey& key : keys) {
            DecodedKey k = decode(key);
            int value = acted_on(loop, k);
            if (!bound(loop, k, value)) continue;
            reached.insert(value);
            acting.insert(key.name);
            EXPECT_TRUE(named.count(key.name)) << key.name << " (key value " << value << ") is not listed";
        }
        // And the other way: a key listed here that the loop does not act on is
        // out of date (names that are no single key, like "Alt+1 .. Alt+0", aside).
        for (const std::string& name : named) {
            bool is_key = std::any_of(keys.begin(), keys.end(), [&](const TerminalKey& k) { return k.name == name; });
            if (is_key) {
                EXPECT_TRUE(acting.count(name)) << name << " is listed but does nothing here";
            }
        }
        // A bound value that no key above reaches is a key this test cannot name:
        // add it to terminal_keys() and to the help file.
        for (int value : loop.table.values) {
            if (value != 0) {
                EXPECT_TRUE(reached.count(value)) << "no terminal key gives value " << value;
            }
        }
        for (int code : loop.table.extended_first) {
            EXPECT_TRUE(reached.count(code)) << "no terminal key gives extended code " << code;
        }
    }
}

// Every name the program's sources hand to getenv, as the literal they write.
std::set<std::string> environment_read() {
    static const std::regex call(R"re(getenv\("([A-Za-z0-9_]+)"\))re");
    std::set<std::string> names;
    for (const char* folder : {"app", "core", "platform", "library", "mp3", "modules", "cdaudio", "taginfo"}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(std::string(VINYLOX_SOURCE_DIR) + "/" + folder)) {
            if (entry.path().extension() != ".cpp" && entry.path().extension() != ".h") continue;
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            const std::string source = text.str();
            for (std::sregex_iterator m(source.begin(), source.end(), call), end; m != end; ++m) names.insert((*m)[1]);
        }
    }
    return names;
}

TEST(HelpFile, NamesEveryEnvironmentVariableTheProgramReads) {
    const std::set<std::string> names = environment_read();
    ASSERT_TRUE(names.count("VINYLOX_MPRIS")) << "the scan of the sources found too little";
    std::ifstream page_in(std::string(VINYLOX_SOURCE_DIR) + "/doc/vinylox.1.in");
    std::stringstream page;
    page << page_in.rdbuf();
    std::string help;
    for (const std::string& line : help_file_lines()) help += line + "\n";
    const std::string environment = help.substr(help.find("\nENVIRONMENT\n"));
    for (const std::string& name : names) {
        EXPECT_NE(page.str().find(".B " + name), std::string::npos) << name << " has no entry in the manual page";
        EXPECT_NE(environment.find(name), std::string::npos) << name << " is not under ENVIRONMENT in the help file";
    }
}

TEST(HelpFile, FitsEightyColumns) {
    const std::vector<std::string> lines = help_file_lines();
    ASSERT_GT(lines.size(), 100u);
    for (size_t i = 0; i < lines.size(); ++i) {
        size_t columns = column_of(lines[i], lines[i].size());
        EXPECT_LE(columns, 80u) << "line " << i + 1 << ": " << lines[i];
        EXPECT_EQ(lines[i].find('\b'), std::string::npos) << "overstrike on line " << i + 1;
    }
}

}  // namespace
