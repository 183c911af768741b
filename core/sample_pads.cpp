// SPDX-License-Identifier: MIT
#include "core/sample_pads.h"

#include <allegro.h>

#include <cstdio>

#include "core/console/console.h"
#include "core/console/keys.h"
#include "platform/drives.h"

namespace {
constexpr size_t LINE_BUFFER = 252;
}

bool read_sample_line(FILE* f, char* line, size_t size) {
    size_t n = 0;
    int c;
    while ((c = std::fgetc(f)) != EOF && c != '\n' && c != '\r') {
        if (n + 1 < size) line[n++] = static_cast<char>(c);
    }
    line[n] = '\0';
    // Skip every following line-end byte.
    while (c != EOF && (c = std::fgetc(f)) != EOF && (c == '\n' || c == '\r')) {
    }
    if (c != EOF) std::ungetc(c, f);
    return n > 0 || c != EOF;
}

void load_sample_pads(PlayerSettings& settings) {
    FILE* f = std::fopen(host_path("SAMPLES.INI").c_str(), "rb");   // in any letter case
    if (!f) return;
    char line[LINE_BUFFER];
    while (settings.sample_count < MAX_SAMPLE_PADS && !std::feof(f)) {
        if (!read_sample_line(f, line, sizeof line)) break;
        if (line[0] == '#' || line[0] == '\0') continue;
        std::string host = host_path(line);
        SAMPLE* s = load_sample(host.c_str());
        if (s) {
            settings.samples[settings.sample_count] = s;
            int pad = static_cast<int>(settings.sample_count) + 1;
            out_printf("Sample #%02d:%-12s loaded. Trigger ALT + %d\n", pad, line, pad);
            ++settings.sample_count;
        } else {
            out_printf("Error loading %s\n", line);
        }
    }
    std::fclose(f);
}

int fire_sample_pad(const PlayerSettings& settings, int extended_code, int frequency) {
    if (extended_code < EXT_ALT_1 || extended_code > EXT_ALT_0) return 0;
    unsigned pad = static_cast<unsigned>(extended_code - EXT_ALT_1);
    if (pad >= settings.sample_count || !settings.samples[pad]) return 0;
    if (frequency < 0) frequency = 0;
    play_sample(settings.samples[pad], settings.volume * SHARED_VOICE_VOLUME / 255, settings.pan, frequency, 0);
    return static_cast<int>(pad) + 1;
}

void destroy_sample_pads(PlayerSettings& settings) {
    for (unsigned i = 0; i < settings.sample_count; ++i) {
        destroy_sample(settings.samples[i]);
        settings.samples[i] = nullptr;
    }
    settings.sample_count = 0;
}
