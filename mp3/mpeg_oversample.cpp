// SPDX-License-Identifier: MIT
// Song sample frames into the stream's form: frame b after frame a becomes
// STREAM_OVERSAMPLING frames a - floor(a i / 8) + floor(b i / 8), i = 0..7,
// the line from a to b to within 1. Every value stays between a and b, so the
// sums fit 16 unsigned bits and SSE2's pmulhuw takes the products (i / 8 as
// i x 8192 / 65536). It runs over every sample the song plays: the SSE2 path
// does 4 stereo or 8 mono frames at a time; both paths give the same values.
#include <cstddef>
#include <cstdint>

#include "mp3/mpeg_engine.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

constexpr int K = STREAM_OVERSAMPLING;
static_assert(K == 8, "the shifts and weights below are for 8");

uint16_t between(unsigned a, unsigned b, int i) { return static_cast<uint16_t>(a - (a * i >> 3) + (b * i >> 3)); }

// Frames [from, frames) one at a time; carry holds frame from - 1.
void oversample_plain(const uint16_t* in, uint16_t* out, int from, int frames, int channels, uint16_t* carry) {
    for (int j = from; j < frames; ++j) {
        for (int c = 0; c < channels; ++c) {
            const unsigned a = carry[c], b = in[j * channels + c];
            uint16_t* o = out + static_cast<ptrdiff_t>(j) * K * channels + c;
            for (int i = 0; i < K; ++i) o[i * channels] = between(a, b, i);
            carry[c] = static_cast<uint16_t>(b);
        }
    }
}

#ifdef __SSE2__
// i x 8192 for each 16-bit lane: stereo frames i = 0..3 and 4..7 (left and
// right alike), mono frames i = 0..7.
const __m128i STEREO_0123 = _mm_setr_epi16(0, 0, 8192, 8192, 16384, 16384, 24576, 24576);
const __m128i STEREO_4567 = _mm_setr_epi16(-32768, -32768, -24576, -24576, -16384, -16384, -8192, -8192);
const __m128i MONO = _mm_setr_epi16(0, 8192, 16384, 24576, -32768, -24576, -16384, -8192);

__m128i line(__m128i a, __m128i b, __m128i w) {
    return _mm_add_epi16(_mm_sub_epi16(a, _mm_mulhi_epu16(a, w)), _mm_mulhi_epu16(b, w));
}

// a: the frame before, b: this frame, in every 32 bits (left, right).
void stereo_frame(__m128i a, __m128i b, uint16_t* out) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), line(a, b, STEREO_0123));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), line(a, b, STEREO_4567));
}

// Returns the frames done: a multiple of 4.
int oversample_stereo(const uint16_t* in, uint16_t* out, int frames, uint16_t* carry) {
    __m128i a = _mm_set1_epi32(static_cast<int>(carry[0] | uint32_t{carry[1]} << 16));
    int j = 0;
    for (; j + 4 <= frames; j += 4) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * j));
        uint16_t* o = out + static_cast<ptrdiff_t>(j) * K * 2;
        const __m128i b0 = _mm_shuffle_epi32(x, 0x00), b1 = _mm_shuffle_epi32(x, 0x55);
        const __m128i b2 = _mm_shuffle_epi32(x, 0xAA), b3 = _mm_shuffle_epi32(x, 0xFF);
        stereo_frame(a, b0, o);
        stereo_frame(b0, b1, o + 2 * K);
        stereo_frame(b1, b2, o + 4 * K);
        stereo_frame(b2, b3, o + 6 * K);
        a = b3;
    }
    if (j > 0) {
        carry[0] = in[2 * j - 2];
        carry[1] = in[2 * j - 1];
    }
    return j;
}

// Lane n of x in all eight lanes.
template <int N>
__m128i spread(__m128i x) {
    if constexpr (N < 4)
        return _mm_shuffle_epi32(_mm_shufflelo_epi16(x, N * 0x55), 0x00);
    else
        return _mm_shuffle_epi32(_mm_shufflehi_epi16(x, (N - 4) * 0x55), 0xAA);
}

// Returns the frames done: a multiple of 8.
int oversample_mono(const uint16_t* in, uint16_t* out, int frames, uint16_t* carry) {
    __m128i a = _mm_set1_epi16(static_cast<short>(carry[0]));
    int j = 0;
    for (; j + 8 <= frames; j += 8) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + j));
        auto* o = reinterpret_cast<__m128i*>(out + static_cast<ptrdiff_t>(j) * K);
        const __m128i b[8] = {spread<0>(x), spread<1>(x), spread<2>(x), spread<3>(x),
                              spread<4>(x), spread<5>(x), spread<6>(x), spread<7>(x)};
        for (int f = 0; f < 8; ++f) {
            _mm_storeu_si128(o + f, line(a, b[f], MONO));
            a = b[f];
        }
    }
    if (j > 0) carry[0] = in[j - 1];
    return j;
}
#endif

}  // namespace

void mpeg_oversample(const uint16_t* in, uint16_t* out, int frames, int channels, uint16_t* carry) {
    int done = 0;
#ifdef __SSE2__
    done = channels == 2 ? oversample_stereo(in, out, frames, carry) : oversample_mono(in, out, frames, carry);
#endif
    oversample_plain(in, out, done, frames, channels, carry);
}
