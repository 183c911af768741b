// SPDX-License-Identifier: MIT
// The stream's resampler on generated tones: how pure a pitched sine comes
// out, that the song's rate copies the song, and that rate changes are smooth.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/stream_resampler.h"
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

// Each kernel of the weighted sums the processor has, chosen in turn; the
// fastest again at the end.
struct EachKernel {
    std::vector<ResamplerKernel> kernels;
    ResamplerKernel fastest = resampler_kernel();
    EachKernel() {
        for (ResamplerKernel k : {ResamplerKernel::Plain, ResamplerKernel::Sse2, ResamplerKernel::Avx2Fma})
            if (resampler_use_kernel(k)) kernels.push_back(k);
        resampler_use_kernel(fastest);
    }
    ~EachKernel() { resampler_use_kernel(fastest); }
};

const char* kernel_name(ResamplerKernel k) {
    return k == ResamplerKernel::Plain ? "plain" : k == ResamplerKernel::Sse2 ? "SSE2" : "AVX2";
}

// The goal for tones up to 10 kHz at every pitch from -50 % to +68 %, on
// songs at 44.1 and 48 kHz into outputs at 44.1 and 48 kHz, forwards and back:
// the whole table for the kernel the processor uses, its corners for the others.
TEST(Resampler, PitchedSinesStayPure) {
    EachKernel each;
#ifdef __SSE2__
    ASSERT_GE(each.kernels.size(), 2u);   // SSE2 besides the plain one: every x86-64 processor has it
#endif
    struct Rates {
        int song, output;
    };
    const std::vector<double> tones = {1000, 4000, 8000, 10000}, corner_tones = {1000, 10000};
    const std::vector<double> speeds = {0.5, 0.8, 0.94, 0.98, 0.9995, 1.0005, 1.02, 1.06, 1.2, 1.49, 1.68},
                              corner_speeds = {0.5, 1.0005, 1.68};
    const std::vector<Rates> rates = {{44100, 44100}, {48000, 44100}, {44100, 48000}},
                             corner_rates = {{48000, 44100}, {44100, 48000}};
    for (ResamplerKernel kernel : each.kernels) {
        SCOPED_TRACE(kernel_name(kernel));
        ASSERT_TRUE(resampler_use_kernel(kernel));
        const bool whole = kernel == each.fastest;
        for (const Rates& r : whole ? rates : corner_rates)
            for (double speed : whole ? speeds : corner_speeds)
                for (double hz : whole ? tones : corner_tones) {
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
}

// The deck is a looping sample: a filter reaching over its end reads the
// other end. A loop of whole periods of a tone, played round and round
// through the end, stays as pure as anywhere else.
TEST(Resampler, TheLoopsEndIsSeamless) {
    EachKernel each;
    const int hz = 44100;
    for (int channels : {1, 2}) {
        std::vector<uint16_t> loop = sine(1000, hz, 50 / 1000.0, channels);   // 50 periods, 2205 frames
        for (ResamplerKernel kernel : each.kernels)
            for (double speed : {0.5, 1.06, 1.68})
                for (bool backwards : {false, true}) {
                    ASSERT_TRUE(resampler_use_kernel(kernel));
                    ResampledVoice v;
                    v.samples = loop.data();
                    v.frames = static_cast<int>(loop.size() / channels);
                    v.channels = channels;
                    v.position = (int64_t{v.frames - 3} << RESAMPLER_FRACTION_BITS) + 987654321;
                    v.backwards = backwards;
                    resampler_set_rate(v, resampler_rate(std::llround(hz * speed * 1000), hz * 1000));
                    std::vector<uint16_t> out(static_cast<size_t>(hz / 2) * channels);
                    resampler_render(v, out.data(), hz / 2);
                    const double cycles = 1000.0 / hz * static_cast<double>(v.rate) / RESAMPLER_ONE;
                    EXPECT_GE(channel_thd_n_db(out, channels, 0, backwards ? -cycles : cycles), 70.0)
                        << kernel_name(kernel) << ", " << channels << " channels at x" << speed
                        << (backwards ? " backwards" : "");
                }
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
// change shows as an error. Hand pushes and fades sweep; pitch keys set. The
// same rendered in long pieces is the same sound: a sweep crosses filter
// bands and ends on the song's rate inside a piece.
TEST(Resampler, RateChangesAreSmooth) {
    EachKernel each;
    for (ResamplerKernel kernel : each.kernels) {
        SCOPED_TRACE(kernel_name(kernel));
        ASSERT_TRUE(resampler_use_kernel(kernel));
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
            ResampledVoice pieces = v;
            const int64_t rate = resampler_rate(std::llround(hz * c.to * 1000), hz * 1000);
            auto change = [&](ResampledVoice& voice) {
                if (c.sweep_ms)
                    resampler_sweep_rate(voice, rate, hz * c.sweep_ms / 1000);
                else
                    resampler_set_rate(voice, rate);
            };
            std::vector<uint16_t> out(2 * static_cast<size_t>(hz));
            double worst = 0;
            for (int f = 0; f < hz; ++f) {
                if (f == hz / 4) change(v);
                const double at = static_cast<double>(v.position) / RESAMPLER_ONE;
                resampler_render(v, &out[2 * f], 1);
                const double expected = amplitude * std::sin(2 * PI * tone * at / hz);
                worst = std::max(worst, std::fabs(signed_value(out[2 * f]) - expected));
            }
            // -70 dB of the tone is 9.2 of its 29000.
            EXPECT_LT(20 * std::log10(worst / amplitude), -70.0) << c.what << ": " << worst;
            EXPECT_EQ(v.rate, rate) << c.what;   // a sweep ends on its target

            std::vector<uint16_t> long_pieces(out.size());
            resampler_render(pieces, long_pieces.data(), hz / 4);
            change(pieces);
            for (int f = hz / 4; f < hz; f += 4000)
                resampler_render(pieces, &long_pieces[2 * f], std::min(4000, hz - f));
            EXPECT_EQ(long_pieces, out) << c.what;
            EXPECT_EQ(pieces.position, v.position) << c.what;
        }
    }
}

}  // namespace
