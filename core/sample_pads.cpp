// SPDX-License-Identifier: MIT
#include "core/sample_pads.h"

#include <allegro.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/console/console.h"
#include "core/console/keys.h"
#include "core/stream_resampler.h"
#include "platform/drives.h"

namespace {
constexpr size_t LINE_BUFFER = 252;
constexpr uint16_t SILENCE = 0x8000;

// The pad as 16-bit sample frames at the mixer's rate, resampled once here
// through the band-limited resampler. A voice at another rate the mixer
// steps through in 1/256 of its own rate with straight lines between the
// samples: an 8 kHz pad is then 1 % flat, and images of its tones fold back
// into the band at little below the tone. Returns s itself when it is at the
// mixer's rate already, when no mixer runs or when there is no room.
SAMPLE* at_mixing_rate(SAMPLE* s) {
    const int mix = get_mixer_frequency();
    if (mix <= 0 || s->freq <= 0 || s->freq == mix || s->len == 0 || s->len > INT32_MAX / 4 ||
        (s->bits != 8 && s->bits != 16))
        return s;
    const int channels = s->stereo ? 2 : 1;
    const int64_t len = static_cast<int64_t>(s->len);
    const int64_t rate = resampler_rate(s->freq, mix);
    const int64_t heard = (len * mix + s->freq - 1) / s->freq;
    // Silence on both sides, wider than the filter's reach, so that the
    // looping resampler reads silence past the pad's ends.
    const int margin = resampler_reach(rate) + 8;
    const int64_t frames = len + 2 * margin;
    if (rate <= 0 || heard > INT32_MAX / 4 || frames > INT32_MAX / 4) return s;
    std::vector<uint16_t> in(static_cast<size_t>(frames) * channels, SILENCE);
    const size_t values = static_cast<size_t>(s->len) * channels;
    uint16_t* to = in.data() + static_cast<size_t>(margin) * channels;
    if (s->bits == 8) {
        const auto* from = static_cast<const uint8_t*>(s->data);
        for (size_t i = 0; i < values; ++i) to[i] = static_cast<uint16_t>(from[i] << 8);
    } else {
        const auto* from = static_cast<const uint16_t*>(s->data);
        std::copy(from, from + values, to);
    }
    SAMPLE* out = create_sample(16, s->stereo, mix, static_cast<int>(heard));
    if (!out) return s;
    ResampledVoice v;
    v.samples = in.data();
    v.frames = static_cast<int>(frames);
    v.channels = channels;
    v.position = int64_t{margin} << RESAMPLER_FRACTION_BITS;
    resampler_set_rate(v, rate);
    resampler_render(v, static_cast<uint16_t*>(out->data), static_cast<int>(heard));
    out->priority = s->priority;
    destroy_sample(s);
    return out;
}
}  // namespace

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
            s = at_mixing_rate(s);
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
