// SPDX-License-Identifier: MIT
#include "app/config_file.h"

#include <allegro.h>

#include <cctype>
#include <cmath>

namespace {

// Skips to just after the next '='; false at the end of the file.
bool skip_to_value(FILE* f) {
    int c;
    while ((c = std::fgetc(f)) != EOF)
        if (c == '=') return true;
    return false;
}

}  // namespace

void read_config(FILE* f, Jukebox& jb, void (*on_cd_drive)(Jukebox&)) {
    bool more = skip_to_value(f);
    if (more) {
        int c = std::fgetc(f);
        if (c != EOF) jb.cmd.song_drive = static_cast<int8_t>(std::toupper(c) - 'A');
        more = skip_to_value(f);
        if (more) {
            int d = std::fgetc(f);
            if (d != EOF) jb.settings.cd_drive_index = static_cast<uint8_t>(std::toupper(d) - '1');
        }
    }
    on_cd_drive(jb);
    if (more && (more = skip_to_value(f))) {
        float step;
        // A step that is not a finite number of sane size would make the pitch keys'
        // frequency arithmetic undefined; such a value keeps the start value.
        if (std::fscanf(f, "%f", &step) == 1 && std::isfinite(step) && std::fabs(step) <= 1000.0f)
            jb.settings.pitch_step = step;
        if (skip_to_value(f)) {
            int volume;
            jb.settings.volume = std::fscanf(f, "%d", &volume) == 1 ? static_cast<uint8_t>(volume & 0xFF) : 0;
            set_volume(jb.settings.volume, 0);
        }
    }
}
