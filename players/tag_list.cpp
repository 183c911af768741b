// SPDX-License-Identifier: MIT
// The tag list: every song's title, artist and style on the screen, 27 to a
// page, and in TAGSMP3.TXT with box-drawing borders, which can then be printed.
#include "players/tag_list.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/console/console.h"
#include "core/console/cp437.h"
#include "core/console/keys.h"
#include "platform/drives.h"
#include "platform/safe_file.h"
#include "platform/printer.h"
#include "library/song_tags.h"

namespace {

constexpr const char* TAG_LIST_FILE = "TAGSMP3.TXT";
constexpr int PAGE_LINES = 27;

// 4 blanks, a corner, 31 '─', a tee, 32 '─', a corner (code page 437 bytes).
void write_border(FILE* f, unsigned char left, unsigned char middle, unsigned char right) {
    std::string line = "    ";
    line += static_cast<char>(left);
    line.append(31, static_cast<char>(196));
    line += static_cast<char>(middle);
    line.append(32, static_cast<char>(196));
    line += static_cast<char>(right);
    std::fputs(line.c_str(), f);
}

// The path without its drive letter and colon; a name without a drive (one
// named on the command line) as it stands.
const char* path_without_drive(const char* path) {
    char c = path[0];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return letter && path[1] == ':' ? path + 2 : path;
}

// A tag text as the file holds it, one byte a character in the DOS code page:
// an ID3v1 text as its Latin-1 bytes through latin1_to_dos, any other text in
// code page 437, '?' for what the page lacks.
std::string file_text(const std::string& utf8, bool id3v1) {
    std::string out;
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
    const int n = static_cast<int>(utf8.size());
    for (int i = 0; i < n;) {
        int len = s[i] < 0x80 ? 1 : utf8_sequence_length(s + i, n - i);
        char32_t cp = len > 1 ? utf8_decode(s + i, len) : s[i];
        i += len > 0 ? len : 1;
        uint8_t byte = id3v1 && cp < 0x100 ? static_cast<uint8_t>(cp) : unicode_to_cp437(cp);
        out += byte ? static_cast<char>(byte) : '?';
    }
    if (id3v1) latin1_to_dos(out.data());
    return out;
}

// A full disk leaves the earlier file in place; there is nothing new to print.
void report_write_failure(const SafeFile& file) {
    out_printf("\n%s could not be written (%s); the old one is kept.\n", TAG_LIST_FILE, file.error());
}

}  // namespace

void write_tag_list(Jukebox& jb, int count) {
    SongList& songs = *jb.songs;
    if (count > songs.song_count) count = songs.song_count;
    SafeFile file;
    FILE* f = file.open(host_path(TAG_LIST_FILE)) ? file.stream() : nullptr;
    if (f) {
        std::fputs("\t\tVinylox List By Orvend\r\n", f);
        write_border(f, 218, 194, 191);   // ┌ ┬ ┐
    }
    out_puts("Getting Tags...\n");
    for (int n = 1; n <= count; ++n) {
        SongEntry& e = songs.entry[n - 1];
        if (f) std::fprintf(f, "\r\n %03d\263", n);
        out_printf("\n%03d\263", n);
        SongTags tags;
        if (read_song_tag(songs, n - 1, &tags) == 1) {
            const char* style = style_name(e.style, style_names[STYLE_NONE]);
            if (f)
                std::fprintf(f, "%-30s \263 %-30s \263 %s", file_text(e.title, tags.id3v1).c_str(),
                             file_text(e.artist, tags.id3v1).c_str(), style);
            // The screen shows the texts as written.
            out_printf("%-30s\263 %-30s\263 %s", e.title.c_str(), e.artist.c_str(), style);
        } else {
            const char* rest = path_without_drive(e.path);
            if (f) std::fputs(rest, f);
            out_printf("%s", rest);
        }
        if (n % PAGE_LINES == 0) {
            out_puts("\nTag Song List   - - - Press Space to continue - - - ESC to cancel - - -");
            out_flush();
            // An extended key only stops the listing.
            int key = key_read_whole();
            if (key != ' ') {
                if (key != CHAR_ESC && !(key & KEY_EXTENDED)) jb.cmd.pending_command = static_cast<uint8_t>(key);
                if (f && !file.commit()) report_write_failure(file);
                return;
            }
        }
    }
    if (!f) return;
    std::fputs("\r\n", f);
    write_border(f, 192, 193, 217);   // └ ┴ ┘
    if (!file.commit()) {
        report_write_failure(file);
        return;
    }
    out_printf("\nInformation saved in %s, Do you want print it? (y/n):", TAG_LIST_FILE);
    out_flush();
    int answer = key_read_whole_echo();
    if ((answer == 'y' || answer == 'Y') && print_file(TAG_LIST_FILE) != 0)
        out_puts("Song information couldn't be printed!!\n");
}

int print_file(const char* name) {
    FILE* f = std::fopen(host_path(name).c_str(), "rb");
    if (!f) return 1;
    std::vector<uint8_t> bytes;
    uint8_t buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
    bytes.push_back(12);   // form feed: the printer ejects the page
    return printer_send(bytes.data(), bytes.size()) ? 0 : 1;
}
