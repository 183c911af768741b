// SPDX-License-Identifier: MIT
// Each output frame is the sum of the song sample frames around the position,
// weighted by a windowed sinc centred on it. The filter's shape is one table
// of its right half, TABLE_STEPS values per zero crossing, read with linear
// interpolation between neighbours; its weights are scaled so that they sum to
// one at every position, so the level does not ripple with the fraction.
// A position between two rows of weights takes the sums of both rows and
// interpolates between them; the sums of both rows run in one pass over the
// frames, with AVX2 and FMA where the processor has them, else SSE2.
#include "core/stream_resampler.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define RESAMPLER_AVX2 1
#endif

namespace {

constexpr int Z = RESAMPLER_ZERO_CROSSINGS;
constexpr int TABLE_STEPS = 512;
// The filter's cutoff as a share of the lower of the song's and the output's
// half rates: the band up to 0.40 of the rate is kept within 0.1 dB, and from
// 0.54 up it is at least 80 dB down, so little folds back above 20 kHz.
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

// Rows of weights per song frame. Between rows the sums are interpolated, so
// 128 rows keep the tones to 10 kHz as clean as 256 do (within 0.5 dB) in
// half the table: up to +50 % it fits the first-level cache (20 kB at the
// song's rate and at +6 %), where it stays between frames.
constexpr int PHASES = 128;
constexpr int PHASE_BITS = 7;
static_assert(PHASES == 1 << PHASE_BITS);
constexpr int BANDS_PER_RATE = 64;
// A stereo row keeps each eight weights in the order 0 1 4 5 2 3 6 7: the
// kernels then spread them over the L R pairs of the frames with in-lane
// unpacks, without a second copy of each weight per channel.
constexpr int STEREO_ORDER[8] = {0, 1, 4, 5, 2, 3, 6, 7};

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

// One output frame from `taps` song frames at `in` (taps a multiple of 8):
// the weighted sums by row a and by row b (the next phase), t of the way
// from the first to the second, rounded and stored as the stream stores
// samples.
using Kernel = void (*)(const uint16_t* in, const float* a, const float* b, int taps, float t, uint16_t* out);

void plain_mono(const uint16_t* in, const float* a, const float* b, int taps, float t, uint16_t* out) {
    float sa = 0, sb = 0;
    for (int k = 0; k < taps; ++k) {
        const float x = static_cast<int16_t>(in[k] ^ 0x8000);
        sa += a[k] * x;
        sb += b[k] * x;
    }
    out[0] = to_stored(sa + t * (sb - sa));
}

void plain_stereo(const uint16_t* in, const float* a, const float* b, int taps, float t, uint16_t* out) {
    float sa[2] = {}, sb[2] = {};
    for (int k = 0; k < taps; ++k) {
        const int frame = (k & ~7) + STEREO_ORDER[k & 7];
        for (int c = 0; c < 2; ++c) {
            const float x = static_cast<int16_t>(in[2 * frame + c] ^ 0x8000);
            sa[c] += a[k] * x;
            sb[c] += b[k] * x;
        }
    }
    for (int c = 0; c < 2; ++c) out[c] = to_stored(sa[c] + t * (sb[c] - sa[c]));
}

#ifdef __SSE2__
// Rounds two sums to nearest, saturated to 16 bits, into out[0] and out[1].
void store_pair(__m128 s, uint16_t* out) {
    const __m128i r = _mm_xor_si128(_mm_packs_epi32(_mm_cvtps_epi32(s), _mm_setzero_si128()),
                                    _mm_set1_epi16(static_cast<short>(0x8000)));
    const int both = _mm_cvtsi128_si32(r);
    std::memcpy(out, &both, sizeof both);
}

void sse2_mono(const uint16_t* in, const float* a, const float* b, int taps, float t, uint16_t* out) {
    const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
    __m128 sa0 = _mm_setzero_ps(), sa1 = _mm_setzero_ps(), sb0 = _mm_setzero_ps(), sb1 = _mm_setzero_ps();
    for (int k = 0; k < taps; k += 8) {
        const __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k)), flip);
        const __m128 lo = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16));
        const __m128 hi = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16));
        sa0 = _mm_add_ps(sa0, _mm_mul_ps(lo, _mm_loadu_ps(a + k)));
        sa1 = _mm_add_ps(sa1, _mm_mul_ps(hi, _mm_loadu_ps(a + k + 4)));
        sb0 = _mm_add_ps(sb0, _mm_mul_ps(lo, _mm_loadu_ps(b + k)));
        sb1 = _mm_add_ps(sb1, _mm_mul_ps(hi, _mm_loadu_ps(b + k + 4)));
    }
    const __m128 sa = _mm_add_ps(sa0, sa1), sb = _mm_add_ps(sb0, sb1);
    __m128 s = _mm_add_ps(sa, _mm_mul_ps(_mm_set1_ps(t), _mm_sub_ps(sb, sa)));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_shuffle_ps(s, s, 1));
    uint16_t pair[2];
    store_pair(s, pair);
    out[0] = pair[0];
}

void sse2_stereo(const uint16_t* in, const float* a, const float* b, int taps, float t, uint16_t* out) {
    const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
    __m128 sa0 = _mm_setzero_ps(), sa1 = _mm_setzero_ps(), sb0 = _mm_setzero_ps(), sb1 = _mm_setzero_ps();
    for (int k = 0; k < taps; k += 8) {
        // Eight frames: 0 1, 2 3, 4 5 and 6 7 as L R L R each.
        const __m128i x0 = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * k)), flip);
        const __m128i x1 = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * k + 8)), flip);
        const __m128 f01 = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(x0, x0), 16));
        const __m128 f23 = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(x0, x0), 16));
        const __m128 f45 = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(x1, x1), 16));
        const __m128 f67 = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(x1, x1), 16));
        const __m128 pa = _mm_loadu_ps(a + k), qa = _mm_loadu_ps(a + k + 4);   // 0 1 4 5, 2 3 6 7
        const __m128 pb = _mm_loadu_ps(b + k), qb = _mm_loadu_ps(b + k + 4);
        sa0 = _mm_add_ps(sa0, _mm_add_ps(_mm_mul_ps(f01, _mm_unpacklo_ps(pa, pa)), _mm_mul_ps(f23, _mm_unpacklo_ps(qa, qa))));
        sa1 = _mm_add_ps(sa1, _mm_add_ps(_mm_mul_ps(f45, _mm_unpackhi_ps(pa, pa)), _mm_mul_ps(f67, _mm_unpackhi_ps(qa, qa))));
        sb0 = _mm_add_ps(sb0, _mm_add_ps(_mm_mul_ps(f01, _mm_unpacklo_ps(pb, pb)), _mm_mul_ps(f23, _mm_unpacklo_ps(qb, qb))));
        sb1 = _mm_add_ps(sb1, _mm_add_ps(_mm_mul_ps(f45, _mm_unpackhi_ps(pb, pb)), _mm_mul_ps(f67, _mm_unpackhi_ps(qb, qb))));
    }
    const __m128 sa = _mm_add_ps(sa0, sa1), sb = _mm_add_ps(sb0, sb1);
    const __m128 s = _mm_add_ps(sa, _mm_mul_ps(_mm_set1_ps(t), _mm_sub_ps(sb, sa)));   // L R L R
    store_pair(_mm_add_ps(s, _mm_movehl_ps(s, s)), out);
}
#endif

#ifdef RESAMPLER_AVX2
// Eight signed samples from eight stored ones, as floats.
__attribute__((target("avx2,fma"))) inline __m256 eight(const uint16_t* in) {
    const __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)),
                                    _mm_set1_epi16(static_cast<short>(0x8000)));
    return _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(x));
}

__attribute__((target("avx2,fma"))) void avx2_mono(const uint16_t* in, const float* a, const float* b, int taps,
                                                    float t, uint16_t* out) {
    __m256 sa = _mm256_setzero_ps(), sb = _mm256_setzero_ps();
    for (int k = 0; k < taps; k += 8) {
        const __m256 x = eight(in + k);
        sa = _mm256_fmadd_ps(x, _mm256_loadu_ps(a + k), sa);
        sb = _mm256_fmadd_ps(x, _mm256_loadu_ps(b + k), sb);
    }
    const __m256 s8 = _mm256_fmadd_ps(_mm256_set1_ps(t), _mm256_sub_ps(sb, sa), sa);
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(s8), _mm256_extractf128_ps(s8, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_shuffle_ps(s, s, 1));
    uint16_t pair[2];
    store_pair(s, pair);
    out[0] = pair[0];
}

__attribute__((target("avx2,fma"))) void avx2_stereo(const uint16_t* in, const float* a, const float* b, int taps,
                                                      float t, uint16_t* out) {
    __m256 sa0 = _mm256_setzero_ps(), sa1 = _mm256_setzero_ps(), sb0 = _mm256_setzero_ps(),
           sb1 = _mm256_setzero_ps();
    for (int k = 0; k < taps; k += 8) {
        // Frames 0-3 and 4-7 as L R L R ...; the unpacks give their weights
        // w0 w0 w1 w1 | w2 w2 w3 w3 and w4 w4 w5 w5 | w6 w6 w7 w7.
        const __m256 x0 = eight(in + 2 * k), x1 = eight(in + 2 * k + 8);
        const __m256 wa = _mm256_loadu_ps(a + k), wb = _mm256_loadu_ps(b + k);
        sa0 = _mm256_fmadd_ps(x0, _mm256_unpacklo_ps(wa, wa), sa0);
        sb0 = _mm256_fmadd_ps(x0, _mm256_unpacklo_ps(wb, wb), sb0);
        sa1 = _mm256_fmadd_ps(x1, _mm256_unpackhi_ps(wa, wa), sa1);
        sb1 = _mm256_fmadd_ps(x1, _mm256_unpackhi_ps(wb, wb), sb1);
    }
    const __m256 sa = _mm256_add_ps(sa0, sa1), sb = _mm256_add_ps(sb0, sb1);
    const __m256 s8 = _mm256_fmadd_ps(_mm256_set1_ps(t), _mm256_sub_ps(sb, sa), sa);
    const __m128 s = _mm_add_ps(_mm256_castps256_ps128(s8), _mm256_extractf128_ps(s8, 1));   // L R L R
    store_pair(_mm_add_ps(s, _mm_movehl_ps(s, s)), out);
}
#endif

bool has_kernel(ResamplerKernel k) {
    switch (k) {
        case ResamplerKernel::Plain:
            return true;
        case ResamplerKernel::Sse2:
#ifdef __SSE2__
            return true;
#else
            return false;
#endif
        case ResamplerKernel::Avx2Fma:
#ifdef RESAMPLER_AVX2
            return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
            return false;
#endif
    }
    return false;
}

ResamplerKernel fastest_kernel() {
    for (ResamplerKernel k : {ResamplerKernel::Avx2Fma, ResamplerKernel::Sse2})
        if (has_kernel(k)) return k;
    return ResamplerKernel::Plain;
}

// The kernel in use for the program, -1 until the first render or choice;
// the sound thread reads it at each render.
std::atomic<int> chosen_kernel{-1};

ResamplerKernel kernel_in_use() {
    int k = chosen_kernel.load(std::memory_order_relaxed);
    if (k < 0) {
        const int fastest = static_cast<int>(fastest_kernel());
        k = chosen_kernel.compare_exchange_strong(k, fastest) ? fastest : k;
    }
    return static_cast<ResamplerKernel>(k);
}

Kernel kernel_for(ResamplerKernel k, int channels) {
    switch (k) {
#ifdef RESAMPLER_AVX2
        case ResamplerKernel::Avx2Fma:
            return channels == 2 ? avx2_stereo : avx2_mono;
#endif
#ifdef __SSE2__
        case ResamplerKernel::Sse2:
            return channels == 2 ? sse2_stereo : sse2_mono;
#endif
        default:
            return channels == 2 ? plain_stereo : plain_mono;
    }
}

// The weights for frames first, first + 1, ... (2 reach of them, the padding
// zero) around a position `frac` past frame first + reach - 1, scaled to sum to one.
void weights(float* c, int taps, int reach, double frac, double scale) {
    const float* h = table().h;
    const double step = scale * TABLE_STEPS;
    double sum = 0;
    for (int k = 0; k < taps; ++k) {
        const double x = std::fabs(k - (reach - 1) - frac) * step;
        double v = 0;
        if (k < 2 * reach && x < Z * TABLE_STEPS) {
            const int i = static_cast<int>(x);
            const double t = x - i;
            v = h[i] + t * (h[i + 1] - h[i]);
        }
        c[k] = static_cast<float>(v);
        sum += v;
    }
    const double g = sum != 0 ? 1 / sum : 0.0;
    for (int k = 0; k < taps; ++k) c[k] = static_cast<float>(c[k] * g);
}

// The filter for a band and a layout, made anew when either changes.
void make_filter(ResamplerFilter& f, int band, int channels) {
    const double scale = band_scale(band);
    f.band = band;
    f.channels = channels;
    f.reach = reach_for_scale(scale);
    f.taps = (2 * f.reach + 7) & ~7;
    f.rows.resize(static_cast<size_t>(PHASES + 1) * f.taps);
    float c[MAX_TAPS];
    for (int p = 0; p <= PHASES; ++p) {
        weights(c, f.taps, f.reach, static_cast<double>(p) / PHASES, scale);
        float* row = f.rows.data() + static_cast<size_t>(p) * f.taps;
        for (int k = 0; k < f.taps; ++k) row[k] = channels == 2 ? c[(k & ~7) + STEREO_ORDER[k & 7]] : c[k];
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

// The filter runs over an end of the sample from frame `first` on: the
// other end follows it. Apart, so that the usual frame's call keeps a small
// stack.
[[gnu::noinline]] void across_the_end(const ResampledVoice& v, Kernel kernel, int first, const float* a, float t,
                                      uint16_t* out) {
    alignas(16) uint16_t gathered[MAX_TAPS * 2];
    const int ch = v.channels, taps = v.filter.taps;
    int at = ((first % v.frames) + v.frames) % v.frames;
    for (int k = 0; k < taps; ++k) {
        std::memcpy(gathered + k * ch, v.samples + static_cast<size_t>(at) * ch, sizeof(uint16_t) * ch);
        if (++at == v.frames) at = 0;
    }
    kernel(gathered, a, a + taps, taps, t, out);
}

// Through the filter: frames rendered into out, up to n, while the rate
// keeps to the filter's band and does not come to the song's own on a whole
// frame. The voice's position and rate live in locals meanwhile, so that the
// kernel's call does not send them through memory each frame. Returns the
// frames done.
int filter_run(ResampledVoice& v, Kernel kernel, uint16_t* out, int n) {
    const ResamplerFilter& flt = v.filter;
    const int ch = v.channels, frames = v.frames, taps = flt.taps, reach = flt.reach;
    const uint16_t* samples = v.samples;
    const float* rows = flt.rows.data();
    const int64_t length = int64_t{frames} << RESAMPLER_FRACTION_BITS;
    constexpr int rest_bits = RESAMPLER_FRACTION_BITS - PHASE_BITS;
    int64_t position = v.position, rate = v.rate;
    int sweep = v.sweep_frames;
    int done = 0;
    while (done < n) {
        const int first = static_cast<int>(position >> RESAMPLER_FRACTION_BITS) - reach + 1;
        const uint32_t frac_bits = static_cast<uint32_t>(position);
        // The row is the fraction's top bits, the way to the next row the rest.
        const float* a = rows + static_cast<size_t>(frac_bits >> rest_bits) * taps;
        const float t = static_cast<float>(frac_bits & ((1u << rest_bits) - 1)) * (1.0f / (1u << rest_bits));
        if (first >= 0 && first + taps <= frames)
            kernel(samples + static_cast<size_t>(first) * ch, a, a + taps, taps, t, out + done * ch);
        else
            across_the_end(v, kernel, first, a, t, out + done * ch);
        ++done;
        if (v.backwards) {
            position -= rate;
            if (position < 0) position = position % length + length;
        } else {
            position += rate;
            if (position >= length) position %= length;
        }
        if (sweep > 0) {
            rate = --sweep == 0 ? v.sweep_target : std::max<int64_t>(0, rate + v.sweep_delta);
            if (band_of(rate) != flt.band) break;
            if (sweep == 0 && rate == RESAMPLER_ONE && static_cast<uint32_t>(position) == 0) break;
        }
    }
    v.position = position;
    v.rate = rate;
    v.sweep_frames = sweep;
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

int resampler_reach(int64_t rate) {
    // Asked at every piece a stream renders: worked out again only when the band changes.
    thread_local int band = 0, reach = reach_for_scale(band_scale(0));
    if (const int b = band_of(rate); b != band) {
        band = b;
        reach = reach_for_scale(band_scale(b));
    }
    return reach;
}

void resampler_render(ResampledVoice& v, uint16_t* out, int output_frames) {
    const int ch = v.channels;
    if (!v.samples || v.frames <= 0) {
        std::fill(out, out + output_frames * ch, uint16_t{0x8000});
        return;
    }
    const Kernel kernel = kernel_for(kernel_in_use(), ch);
    for (int f = 0; f < output_frames;) {
        uint16_t* o = out + f * ch;
        if (static_cast<uint32_t>(v.position) == 0 && v.rate == RESAMPLER_ONE && v.sweep_frames == 0) {
            // On a song frame at the song's rate the filter is that frame alone.
            f += copy_run(v, o, output_frames - f);
        } else {
            const int band = band_of(v.rate);
            if (band != v.filter.band || ch != v.filter.channels) make_filter(v.filter, band, ch);
            f += filter_run(v, kernel, o, output_frames - f);
        }
    }
}

ResamplerKernel resampler_kernel() { return kernel_in_use(); }

bool resampler_use_kernel(ResamplerKernel kernel) {
    if (!has_kernel(kernel)) return false;
    chosen_kernel.store(static_cast<int>(kernel));
    return true;
}
