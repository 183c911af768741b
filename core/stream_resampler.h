// SPDX-License-Identifier: MIT
// A band-limited resampler for the MPEG stream and the sample pads: a looping
// sample of unsigned 16-bit song sample frames read at any rate, forwards or
// backwards, through a Kaiser-windowed sinc filter, into frames at the
// output's rate. Below the song's rate the filter keeps the song's band;
// above it, the band narrows to the output's so that nothing folds back into
// what is heard. At exactly one song frame per output frame on a whole frame
// it copies the song unchanged.
#pragma once
#include <cstdint>
#include <vector>

// Rates and positions are fixed point with 32 fractional bits.
constexpr int RESAMPLER_FRACTION_BITS = 32;
constexpr int64_t RESAMPLER_ONE = int64_t{1} << RESAMPLER_FRACTION_BITS;
// Zero crossings of the filter on each side of the point read, at or below
// the song's rate; above it the filter widens by the rate.
constexpr int RESAMPLER_ZERO_CROSSINGS = 16;

// The filter's weights for the present rate, PHASES + 1 rows of them for the
// fractions 0, 1/PHASES, ... 1 of a frame; between rows the sums are
// interpolated. Rates above the song's share a filter in steps of 1/64 of
// the song's rate.
struct ResamplerFilter {
    int band = -1;                 // 0 at or below the song's rate, n for up to 1 + n/64 of it
    int channels = 0;              // the rows' layout is the channels'
    int reach = 0;                 // song frames read on each side of the position
    int taps = 0;                  // 2 reach, padded to a multiple of 8
    std::vector<float> rows;       // (PHASES + 1) x taps
};

struct ResampledVoice {
    const uint16_t* samples = nullptr;   // interleaved when stereo; silence is 0x8000
    int frames = 0;                      // of the looping sample
    int channels = 2;                    // 1 or 2
    int64_t position = 0;                // the song sample frame read next, in [0, frames)
    int64_t rate = RESAMPLER_ONE;        // song sample frames per output frame, at least 0
    bool backwards = false;
    // A sweep in progress: the rate moves by sweep_delta each output frame
    // for sweep_frames frames and then is sweep_target.
    int64_t sweep_delta = 0;
    int64_t sweep_target = 0;
    int sweep_frames = 0;
    ResamplerFilter filter;
};

// The rate for a song played at song_hz on an output at output_hz.
int64_t resampler_rate(int64_t song_hz, int output_hz);
void resampler_set_rate(ResampledVoice& voice, int64_t rate);   // at once, ending a sweep
// From the present rate to `rate` in a straight line over output_frames frames.
void resampler_sweep_rate(ResampledVoice& voice, int64_t rate, int output_frames);
// Song sample frames the filter reads on each side of the position at `rate`.
int resampler_reach(int64_t rate);
// Renders output_frames frames (interleaved like the sample) and moves the
// position through the looping sample by the rate, each frame.
void resampler_render(ResampledVoice& voice, uint16_t* out, int output_frames);

// The code of the weighted sums: the fastest the processor has, found at the
// first render. Another may be chosen (the tests run each); choosing one the
// processor lacks returns false and changes nothing.
enum class ResamplerKernel { Plain, Sse2, Avx2Fma };
ResamplerKernel resampler_kernel();
bool resampler_use_kernel(ResamplerKernel kernel);
