// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "app/config_file.h"

namespace {

// Passes config text to read_config through a temporary file and compares what it leaves in a
// fresh Jukebox. read_text gathers the four values and the flag set by the callback, so each case
// is checked field by field.
struct Read {
    int song_drive;
    int cd_index;
    float pitch_step;
    int volume;
    bool cd_checked;
};

// The callback receives just the Jukebox, so its mark lives outside read_text, which clears it
// before every read.
bool checked;
void note_cd_check(Jukebox&) { checked = true; }

Read read_text(const std::string& text) {
    FILE* f = tmpfile();
    std::fwrite(text.data(), 1, text.size(), f);
    std::rewind(f);
    Jukebox jb;
    checked = false;
    read_config(f, jb, note_cd_check);
    std::fclose(f);
    return {jb.cmd.song_drive, jb.settings.cd_drive_index, jb.settings.pitch_step, jb.settings.volume, checked};
}

// Letters count from A as 0, so d gives 3. The CD digit is stored less one: 2 gives 1, and 0 wraps
// to 255. Volume 300 keeps its low byte, 44.
TEST(ConfigFile, ValuesFollowTheirEqualSigns) {
    struct Case {
        const char* name;
        std::string text;
        Read want;
    } cases[] = {
        {"all four", "Drive=d\r\nCD=2\r\nPitch= 2.5\r\nVolume=300\r\n", {3, 1, 2.5f, 300 & 0xFF, true}},
        {"labels are not read", "x=C y=1 whatever=1.6 v=128", {2, 0, 1.6f, 128, true}},
        {"digit zero for the CD gives 255", "=c=0", {2, 255, 1.6f, 255, true}},
        {"missing values keep their start", "=e", {4, 0, 1.6f, 255, true}},
        {"no equal signs at all", "just text\n", {23, 0, 1.6f, 255, true}},
        {"letters where numbers belong", "=C=1=fast=loud", {2, 0, 1.6f, 0, true}},
        {"a pitch that is not a finite number", "=C=1=1e999=200", {2, 0, 1.6f, 200, true}},
        {"an empty file", "", {23, 0, 1.6f, 255, true}},
    };
    for (const Case& c : cases) {
        Read got = read_text(c.text);
        EXPECT_EQ(got.song_drive, c.want.song_drive) << c.name;
        EXPECT_EQ(got.cd_index, c.want.cd_index) << c.name;
        EXPECT_FLOAT_EQ(got.pitch_step, c.want.pitch_step) << c.name;
        EXPECT_EQ(got.volume, c.want.volume) << c.name;
        EXPECT_TRUE(got.cd_checked) << c.name;
    }
}

// The one equal sign follows 8 MiB of filler; stopping early would leave the drive at 23.
TEST(ConfigFile, AHugeFileIsReadToItsValues) {
    std::string text(8 * 1024 * 1024, 'x');
    text += "=D";
    Read got = read_text(text);
    EXPECT_EQ(got.song_drive, 3);
}

}  // namespace
