// SPDX-License-Identifier: MIT
// Each output frame is the sum of the song sample frames around the position,
// weighted by a windowed sinc centred on it. The filter's shape is one table
// of its right half, TABLE_STEPS values per zero crossing, read with linear
// interpolation between neighbours; its weights are scaled so that they sum to
// one at every position, so the level does not ripple with the fraction.
// The weighted sums run four song frames at a time with SSE2.
#include "mp3/stream_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

constexpr int Z = RESAMPLER_ZERO_CROSSINGS;
constexpr int TABLE_STEPS = 512;
// The filter's cutoff as a share of the lower of the song's and the output's
// half rates: the band up to about 0.40 of the rate is kept whole, and from
// 0.53 up it is at least 80 dB down, so little folds back above 20 kHz.
constexpr double ROLLOFF = 0.92;
constexpr double KAISER_BETA = 7.9;   // 80 dB stop band
// The widest the filter gets: its reach at the fastest rate a song is played.
constexpr int MAX_TAPS = 1024;

double bessel_i0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 40; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
    }
    return sum;
}

struct Table {
    float h[Z * TABLE_STEPS + 2];
    Table() {
        const double pi = std::acos(-1.0);
        const double norm = bessel_i0(KAISER_BETA);
        for (int i = 0; i <= Z * TABLE_STEPS; ++i) {
            const double u = static_cast<double>(i) / TABLE_STEPS;   // zero crossings from the centre
            const double w = u / Z;
            const double sinc = i % TABLE_STEPS == 0 ? (i == 0 ? 1.0 : 0.0) : std::sin(pi * u) / (pi * u);
            h[i] = static_cast<float>(sinc * bessel_i0(KAISER_BETA * std::sqrt(std::max(0.0, 1 - w * w))) / norm);
        }
        h[Z * TABLE_STEPS + 1] = 0;
    }
};

const Table& table() {
    static const Table t;
    return t;
}

constexpr int PHASES = 256;
constexpr int BANDS_PER_RATE = 64;

// The filter band for `rate`: rates above the song's round up to the next
// 1/64, so that the band is never wider than the output can carry.
int band_of(int64_t rate) {
    if (rate <= RESAMPLER_ONE) return 0;
    const int64_t over = rate - RESAMPLER_ONE;
    const int64_t unit = RESAMPLER_ONE / BANDS_PER_RATE;
    return static_cast<int>(std::min<int64_t>((over + unit - 1) / unit, 1 << 20));
}

// Zero crossings per song sample frame in a band.
double band_scale(int band) { return ROLLOFF / (1 + static_cast<double>(band) / BANDS_PER_RATE); }

int reach_for_scale(double scale) { return std::min(MAX_TAPS / 2, static_cast<int>(std::ceil(Z / scale))); }

uint16_t to_stored(float v) {
    const long r = std::lrint(v);
    return static_cast<uint16_t>(static_cast<int16_t>(std::clamp(r, -32768L, 32767L))) ^ 0x8000;
}

// The weighted sum of n frames from `in` (n a multiple of 4) into acc[channels].
void weigh(const uint16_t* in, const float* c, int n, int channels, float* acc) {
#ifdef __SSE2__
    const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
    __m128 a = _mm_setzero_ps(), b = _mm_setzero_ps();
    if (channels == 2) {
        for (int k = 0; k < n; k += 4) {
            const __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * k)), flip);
            const __m128 lo = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16));
            const __m128 hi = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16));
            const __m128 w = _mm_loadu_ps(c + k);
            a = _mm_add_ps(a, _mm_mul_ps(lo, _mm_unpacklo_ps(w, w)));
            b = _mm_add_ps(b, _mm_mul_ps(hi, _mm_unpackhi_ps(w, w)));
        }
        float s[4];
        _mm_storeu_ps(s, _mm_add_ps(a, b));
        acc[0] = s[0] + s[2];
        acc[1] = s[1] + s[3];
    } else {
        for (int k = 0; k < n; k += 4) {
            const __m128i x = _mm_xor_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + k)), flip);
            const __m128 v = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16));
            a = _mm_add_ps(a, _mm_mul_ps(v, _mm_loadu_ps(c + k)));
        }
        float s[4];
        _mm_storeu_ps(s, a);
        acc[0] = (s[0] + s[1]) + (s[2] + s[3]);
    }
#else
    for (int ch = 0; ch < channels; ++ch) {
        float s = 0;
        for (int k = 0; k < n; ++k) s += c[k] * static_cast<int16_t>(in[k * channels + ch] ^ 0x8000);
        acc[ch] = s;
    }
#endif
}

// The weights for frames first, first + 1, ... (2 reach of them, the padding
// zero) around a position `frac` past frame first + reach - 1, scaled to sum to one.
void weights(float* c, int taps, int reach, double frac, double scale) {
    const float* h = table().h;
    const double step = scale * TABLE_STEPS;
    double sum = 0;
    for (int k = 0; k < taps; ++k) {
        const double x = std::fabs(k - (reach - 1) - frac) * step;
        float v = 0;
        if (k < 2 * reach && x < Z * TABLE_STEPS) {
            const int i = static_cast<int>(x);
            const float t = static_cast<float>(x - i);
            v = h[i] + t * (h[i + 1] - h[i]);
        }
        c[k] = v;
        sum += v;
    }
    const float g = sum != 0 ? static_cast<float>(1 / sum) : 0.0f;
    for (int k = 0; k < taps; ++k) c[k] *= g;
}

void prepare_filter(ResamplerFilter& f, int64_t rate) {
    const int band = band_of(rate);
    if (band == f.band) return;
    const double scale = band_scale(band);
    f.band = band;
    f.reach = reach_for_scale(scale);
    f.taps = (2 * f.reach + 3) & ~3;
    f.rows.resize(static_cast<size_t>(PHASES + 1) * f.taps);
    f.steps.resize(static_cast<size_t>(PHASES) * f.taps);
    for (int p = 0; p <= PHASES; ++p)
        weights(f.rows.data() + static_cast<size_t>(p) * f.taps, f.taps, f.reach, static_cast<double>(p) / PHASES, scale);
    for (size_t i = 0; i < f.steps.size(); ++i) f.steps[i] = f.rows[i + f.taps] - f.rows[i];
}

// The weights at a fraction: two neighbouring rows, interpolated.
void interpolate(const ResamplerFilter& f, uint32_t frac_bits, float* c) {
    const int p = static_cast<int>(frac_bits >> (RESAMPLER_FRACTION_BITS - 8));
    static_assert(PHASES == 256, "the row is the fraction's top 8 bits");
    const float t = static_cast<float>(frac_bits & 0xFFFFFF) * (1.0f / 16777216.0f);
    const float* a = f.rows.data() + static_cast<size_t>(p) * f.taps;
    const float* d = f.steps.data() + static_cast<size_t>(p) * f.taps;
#ifdef __SSE2__
    const __m128 tt = _mm_set1_ps(t);
    for (int k = 0; k < f.taps; k += 4)
        _mm_store_ps(c + k, _mm_add_ps(_mm_loadu_ps(a + k), _mm_mul_ps(tt, _mm_loadu_ps(d + k))));
#else
    for (int k = 0; k < f.taps; ++k) c[k] = a[k] + t * d[k];
#endif
}

void advance(ResampledVoice& v, int64_t length) {
    if (v.backwards) {
        v.position -= v.rate;
        if (v.position < 0) v.position = v.position % length + length;
    } else {
        v.position += v.rate;
        if (v.position >= length) v.position %= length;
    }
    if (v.sweep_frames > 0) {
        if (--v.sweep_frames == 0)
            v.rate = v.sweep_target;
        else
            v.rate = std::max<int64_t>(0, v.rate + v.sweep_delta);
    }
}

// At the song's rate on a whole frame: frames copied as they stand, up to n
// or the sample's end. Returns the frames done.
int copy_run(ResampledVoice& v, uint16_t* out, int n) {
    const int ch = v.channels;
    int at = static_cast<int>(v.position >> RESAMPLER_FRACTION_BITS);
    int done = 0;
    if (!v.backwards) {
        done = std::min(n, v.frames - at);
        std::memcpy(out, v.samples + static_cast<size_t>(at) * ch, sizeof(uint16_t) * ch * done);
        at += done;
        if (at == v.frames) at = 0;
    } else {
        done = std::min(n, at + 1);
        for (int f = 0; f < done; ++f, --at)
            std::memcpy(out + f * ch, v.samples + static_cast<size_t>(at) * ch, sizeof(uint16_t) * ch);
        if (at < 0) at = v.frames - 1;
    }
    v.position = int64_t{at} << RESAMPLER_FRACTION_BITS;
    return done;
}

}  // namespace

int64_t resampler_rate(int64_t song_hz, int output_hz) {
    if (song_hz <= 0 || output_hz <= 0) return 0;
    return (song_hz << RESAMPLER_FRACTION_BITS) / output_hz;
}

void resampler_set_rate(ResampledVoice& voice, int64_t rate) {
    voice.rate = std::max<int64_t>(0, rate);
    voice.sweep_frames = 0;
}

void resampler_sweep_rate(ResampledVoice& voice, int64_t rate, int output_frames) {
    rate = std::max<int64_t>(0, rate);
    if (output_frames <= 1) {
        resampler_set_rate(voice, rate);
        return;
    }
    voice.sweep_target = rate;
    voice.sweep_delta = (rate - voice.rate) / output_frames;
    voice.sweep_frames = output_frames;
}

int resampler_reach(int64_t rate) { return reach_for_scale(band_scale(band_of(rate))); }

void resampler_render(ResampledVoice& v, uint16_t* out, int output_frames) {
    const int ch = v.channels;
    if (!v.samples || v.frames <= 0) {
        std::fill(out, out + output_frames * ch, uint16_t{0x8000});
        return;
    }
    alignas(16) float c[MAX_TAPS];
    alignas(16) uint16_t gathered[MAX_TAPS * 2];
    const int64_t length = int64_t{v.frames} << RESAMPLER_FRACTION_BITS;
    for (int f = 0; f < output_frames; ++f) {
        uint16_t* o = out + f * ch;
        const int whole = static_cast<int>(v.position >> RESAMPLER_FRACTION_BITS);
        const uint32_t frac_bits = static_cast<uint32_t>(v.position);
        if (frac_bits == 0 && v.rate == RESAMPLER_ONE && v.sweep_frames == 0) {
            // On a song frame at the song's rate the filter is that frame alone.
            f += copy_run(v, o, output_frames - f) - 1;
            continue;
        }
        prepare_filter(v.filter, v.rate);
        const int padded = v.filter.taps;
        interpolate(v.filter, frac_bits, c);
        const int first = whole - v.filter.reach + 1;
        const uint16_t* in;
        if (first >= 0 && first + padded <= v.frames) {
            in = v.samples + static_cast<size_t>(first) * ch;
        } else {
            // The filter runs over an end of the sample: the other end follows it.
            int at = ((first % v.frames) + v.frames) % v.frames;
            for (int k = 0; k < padded; ++k) {
                std::memcpy(gathered + k * ch, v.samples + static_cast<size_t>(at) * ch, sizeof(uint16_t) * ch);
                if (++at == v.frames) at = 0;
            }
            in = gathered;
        }
        float acc[2];
        weigh(in, c, padded, ch, acc);
        for (int k = 0; k < ch; ++k) o[k] = to_stored(acc[k]);
        advance(v, length);
    }
}
