// SPDX-License-Identifier: MIT
// The help screen: a box with the program's name over a two-column table of keys.
#include "core/help_screen.h"

#include <initializer_list>
#include <string>
#include <string_view>

#include "core/console/console.h"

namespace {

// Code page 437 box drawing.
constexpr char H = '\304', V = '\263', TOP_LEFT = '\332', TOP_RIGHT = '\277', T_UP = '\301', T_DOWN = '\302',
               CROSS = '\305';

// One line of the key table. print_help_screen turns column into column - 1 leading blanks, so it
// must be at least 1, and an empty label gives a line that continues the description above it.
struct HelpRow {
    const char* label;
    int column;   // where the label starts, 1-based
    const char* description;
};

const HelpRow help_rows[] = {
    {"Enter", 10, "Search for songs in the drive specified"},
    {"", 1, "in VINYLOX.CFG and play a random one"},
    {"d", 12, "Change the songs drive"},
    {"#", 12, "Change directory of the songs"},
    {"a", 12, "Play a random song"},
    {"q", 12, "Quit the player"},
    {"m", 12, "Show the song file list loaded"},
    {"t", 12, "Show the name and artist of the song list"},
    {"c", 12, "Play the next CD Audio Track"},
    {"x", 12, "Play the previous CD Audio Track"},
    {"w", 12, "Save Winamp songlist.m3u"},
    {"\247", 12, "Open/Close CD door"},
    {"b", 12, "Search a song in the list"},
    {"v", 12, "Repeat last search"},
    {".", 12, "Stop the sound"},
    {"BackSpace <-", 7, "Replay the last song played on the list"},
    {"Number", 9, "Play the song of the list with the number entered"},
    {"+", 12, "Play the next song of the list"},
    {"-", 12, "Play the previous song of the list"},
};

std::string rule(int n) { return std::string(static_cast<size_t>(n), H); }

// The odd blank goes to the right: 17 characters in a width of 42 get 12 blanks before and 13
// after. The text must fit in width, because a negative left would become a huge count.
std::string centred(const std::string& text, int width) {
    int left = (width - static_cast<int>(text.size())) / 2;
    std::string s(static_cast<size_t>(left), ' ');
    s += text;
    s.resize(static_cast<size_t>(width), ' ');
    return s;
}

}  // namespace

void print_help_screen() {
    // Built by appending in place: GCC 12 at -O3 takes chains of string
    // temporaries for overlapping copies (-Wrestrict).
    const std::string indent(13, ' ');
    std::string text;
    // The newline comes first, so the screen starts on a fresh line. The views may point at
    // temporaries, since those live until the call has returned.
    auto line = [&text](std::initializer_list<std::string_view> parts) {
        text += '\n';
        for (std::string_view p : parts) text += p;
    };
    const std::string v(1, V);
    line({indent, std::string(1, TOP_LEFT), rule(42), std::string(1, TOP_RIGHT)});
    line({indent, v, centred("Vinylox by Orvend", 42), v});
    std::string supports = "  Supports Mp3,Mp2,Xm,S3m,Mod,CD-DA";
    supports.resize(42, ' ');
    line({indent, v, supports, v});
    // The joints must match the lines around them: offsets 13 and 56 meet the sides of the box, 27
    // meets the table's divider, and the whole rule is 79 wide.
    line({rule(13), std::string(1, T_UP), rule(13), std::string(1, T_DOWN), rule(28), std::string(1, T_UP), rule(22)});
    line({"          Command          ", v, "               Description"});
    line({rule(27), std::string(1, CROSS), rule(51)});
    for (const HelpRow& row : help_rows) {
        std::string label(static_cast<size_t>(row.column - 1), ' ');
        label += row.label;
        // Pads the label to the divider: BackSpace <- has 6 blanks and 12 characters, so 9 more
        // are added. A longer label would be cut here.
        label.resize(27, ' ');
        line({label, v, " ", row.description});
    }
    text += "\n-See vinylox.txt for more information...\n\n";
    out_puts(text.c_str());
}
