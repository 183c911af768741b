// SPDX-License-Identifier: MIT
// Small measurements on captured sound.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// One channel (0 left, 1 right) of interleaved stereo samples.
std::vector<double> channel_of(const std::vector<int16_t>& stereo, int channel);
// Root mean square of x[begin, end).
double rms(const std::vector<double>& x, size_t begin, size_t end);
// Frequency in Hz of the strongest tone in x[begin, end), sampled at rate:
// a Hann-windowed DFT peak refined by parabolic interpolation, searched from lo to hi Hz.
double dominant_frequency(const std::vector<double>& x, size_t begin, size_t end, double rate,
                          double lo = 20.0, double hi = 20000.0);
// Index of the first sample from `from` on where |x| exceeds threshold, or x.size().
size_t first_above(const std::vector<double>& x, double threshold, size_t from = 0);
// The tone against everything else in x (THD+N, dB): the least-squares fit of
// a sine of `cycles` per sample and a constant, against what is left.
double thd_n_db(const std::vector<double>& x, double cycles);
