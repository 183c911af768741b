// SPDX-License-Identifier: MIT
// The stream's resampler on generated tones: how pure a pitched sine comes
// out, that the song's rate copies the song, and that rate changes are smooth.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "mp3/stream_resampler.h"
#include "tests/support/audio_analysis.h"

namespace {

const double PI = std::acos(-1.0);

// Seconds of a stereo (or mono) sine at hz on a song at rate, stored as the
// stream stores samples; the right channel is a quarter period ahead.
std::vector<uint16_t> sine(double hz, int rate, double seconds, int channels, double amplitude = 29000) {
    const size_t n = static_cast<size_t>(seconds * rate);
    std::vector<uint16_t> s(n * channels);
    for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < channels; ++c) {
            const double v = amplitude * std::sin(2 * PI * hz * static_cast<double>(i) / rate + c * PI / 2);
            s[i * channels + c] = static_cast<uint16_t>(static_cast<int16_t>(std::lrint(v))) ^ 0x8000;
        }
    return s;
}

double signed_value(uint16_t u) { return static_cast<int16_t>(u ^ 0x8000); }

// THD+N (dB) of one channel of out, for a tone of `cycles` per frame.
double channel_thd_n_db(const std::vector<uint16_t>& out, int channels, int channel, double cycles) {
    std::vector<double> x(out.size() / channels);
    for (size_t i = 0; i < x.size(); ++i) x[i] = signed_value(out[i * channels + channel]);
    return thd_n_db(x, cycles);
}

// One second of output at output_hz of a tone at hz on a song at song_hz,
// played at `speed` (1 the song's own pace).
struct Played {
    std::vector<uint16_t> out;
    double cycles;   // of the tone, per output frame
};

Played play(double hz, int song_hz, int output_hz, double speed, int channels, bool backwards = false) {
    static std::vector<uint16_t> song;
    song = sine(hz, song_hz, 4.0, channels);
    ResampledVoice v;
    v.samples = song.data();
    v.frames = static_cast<int>(song.size() / channels);
    v.channels = channels;
    v.position = int64_t{song_hz * 2} << RESAMPLER_FRACTION_BITS;
    v.backwards = backwards;
    resampler_set_rate(v, resampler_rate(std::llround(song_hz * speed * 1000), output_hz * 1000));
    Played p;
    p.out.resize(static_cast<size_t>(output_hz) * channels);
    p.cycles = hz / song_hz * static_cast<double>(v.rate) / RESAMPLER_ONE;
    resampler_render(v, p.out.data(), output_hz);
    return p;
}

// The goal for tones up to 10 kHz at every pitch from -50 % to +68 %, on
// songs at 44.1 and 48 kHz into outputs at 44.1 and 48 kHz, forwards and back.
TEST(Resampler, PitchedSinesStayPure) {
    const double tones[] = {1000, 4000, 8000, 10000};
    const double speeds[] = {0.5, 0.8, 0.94, 0.98, 0.9995, 1.0005, 1.02, 1.06, 1.2, 1.49, 1.68};
    struct Rates {
        int song, output;
    } rates[] = {{44100, 44100}, {48000, 44100}, {44100, 48000}};
    for (const Rates& r : rates)
        for (double speed : speeds)
            for (double hz : tones) {
                const Played p = play(hz, r.song, r.output, speed, 2);
                for (int c = 0; c < 2; ++c) {
                    const double db = channel_thd_n_db(p.out, 2, c, p.cycles);
                    EXPECT_GE(db, 70.0) << hz << " Hz at x" << speed << ", " << r.song << " into " << r.output
                                        << ", channel " << c;
                }
            }
    for (double speed : {0.5, 1.06, 1.68}) {
        const Played mono = play(8000, 44100, 44100, speed, 1);
        EXPECT_GE(channel_thd_n_db(mono.out, 1, 0, mono.cycles), 70.0) << "mono at x" << speed;
        const Played back = play(8000, 44100, 44100, speed, 2, true);
        EXPECT_GE(channel_thd_n_db(back.out, 2, 0, -back.cycles), 70.0) << "backwards at x" << speed;
    }
}

// At the song's own rate on a whole frame the output is the song, forwards
// and backwards, and across the sample's end.
TEST(Resampler, TheSongsRateCopiesTheSong) {
    std::vector<uint16_t> song(2 * 1000);
    uint32_t seed = 7;
    for (uint16_t& s : song) s = static_cast<uint16_t>((seed = seed * 1664525 + 1013904223) >> 16);
    for (bool backwards : {false, true}) {
        ResampledVoice v;
        v.samples = song.data();
        v.frames = 1000;
        v.position = int64_t{990} << RESAMPLER_FRACTION_BITS;
        v.backwards = backwards;
        resampler_set_rate(v, resampler_rate(44100, 44100));
        ASSERT_EQ(v.rate, RESAMPLER_ONE);
        std::vector<uint16_t> out(2 * 3000);
        resampler_render(v, out.data(), 3000);
        for (int f = 0; f < 3000; ++f) {
            const int at = ((990 + (backwards ? -f : f)) % 1000 + 1000) % 1000;
            ASSERT_EQ(out[2 * f], song[2 * at]) << f;
            ASSERT_EQ(out[2 * f + 1], song[2 * at + 1]) << f;
        }
        EXPECT_EQ(v.position, int64_t{990} << RESAMPLER_FRACTION_BITS);   // three times round
    }
}

// A tone under rate changes: every output frame is compared with the sine at
// the position it was read from, so a click, a jump of phase or a zipper at a
// change shows as an error. Hand pushes and fades sweep; pitch keys set.
TEST(Resampler, RateChangesAreSmooth) {
    const int hz = 44100;
    const double tone = 1000, amplitude = 29000;
    std::vector<uint16_t> song = sine(tone, hz, 6.0, 2, amplitude);
    struct Change {
        const char* what;
        double from, to;
        int sweep_ms;   // 0: at once
    } changes[] = {
        {"hand push", 1.0, 1.08, 150},     {"hold back", 1.0, 0.92, 150},   {"platter stop", 1.0, 0.0, 600},
        {"platter start", 0.0, 1.0, 300},  {"backspin top", 1.68, 1.0, 50}, {"pitch key up", 1.0, 1.0005, 0},
        {"pitch key down", 1.06, 1.0595, 0}, {"half step", 1.0, 1.0595, 0},
    };
    for (const Change& c : changes) {
        ResampledVoice v;
        v.samples = song.data();
        v.frames = static_cast<int>(song.size() / 2);
        v.position = (int64_t{hz} << RESAMPLER_FRACTION_BITS) + 12345;
        resampler_set_rate(v, resampler_rate(std::llround(hz * c.from * 1000), hz * 1000));
        const int64_t rate = resampler_rate(std::llround(hz * c.to * 1000), hz * 1000);
        double worst = 0;
        for (int f = 0; f < hz; ++f) {
            if (f == hz / 4) {
                if (c.sweep_ms)
                    resampler_sweep_rate(v, rate, hz * c.sweep_ms / 1000);
                else
                    resampler_set_rate(v, rate);
            }
            const double at = static_cast<double>(v.position) / RESAMPLER_ONE;
            uint16_t out[2];
            resampler_render(v, out, 1);
            const double expected = amplitude * std::sin(2 * PI * tone * at / hz);
            worst = std::max(worst, std::fabs(signed_value(out[0]) - expected));
        }
        // -70 dB of the tone is 9.2 of its 29000.
        EXPECT_LT(20 * std::log10(worst / amplitude), -70.0) << c.what << ": " << worst;
        EXPECT_EQ(v.rate, rate) << c.what;   // a sweep ends on its target
    }
}

}  // namespace
