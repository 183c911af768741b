// SPDX-License-Identifier: MIT
#include "tests/support/audio_analysis.h"

#include <cmath>

std::vector<double> channel_of(const std::vector<int16_t>& stereo, int channel) {
    std::vector<double> x;
    x.reserve(stereo.size() / 2);
    for (size_t i = channel; i < stereo.size(); i += 2) x.push_back(stereo[i]);
    return x;
}

double rms(const std::vector<double>& x, size_t begin, size_t end) {
    if (end > x.size()) end = x.size();
    if (begin >= end) return 0.0;
    double sum = 0;
    for (size_t i = begin; i < end; ++i) sum += x[i] * x[i];
    return std::sqrt(sum / double(end - begin));
}

namespace {
double power_at(const std::vector<double>& w, double rate, double f) {
    double re = 0, im = 0, step = 2 * M_PI * f / rate;
    for (size_t i = 0; i < w.size(); ++i) {
        re += w[i] * std::cos(step * double(i));
        im -= w[i] * std::sin(step * double(i));
    }
    return re * re + im * im;
}
}  // namespace

double dominant_frequency(const std::vector<double>& x, size_t begin, size_t end, double rate, double lo,
                          double hi) {
    if (end > x.size()) end = x.size();
    if (begin >= end) return 0.0;
    size_t n = end - begin;
    std::vector<double> w(n);
    for (size_t i = 0; i < n; ++i) w[i] = x[begin + i] * (0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n - 1)));
    // Coarse scan on the DFT bin grid, then a golden-section search around the best bin.
    double bin = rate / double(n);
    double best_f = lo, best_p = -1;
    for (double f = lo; f <= hi; f += bin) {
        double p = power_at(w, rate, f);
        if (p > best_p) best_p = p, best_f = f;
    }
    double a = best_f - bin, b = best_f + bin;
    const double g = (std::sqrt(5.0) - 1) / 2;
    for (int it = 0; it < 40; ++it) {
        double c = b - g * (b - a), d = a + g * (b - a);
        if (power_at(w, rate, c) > power_at(w, rate, d)) b = d; else a = c;
    }
    return (a + b) / 2;
}

size_t first_above(const std::vector<double>& x, double threshold, size_t from) {
    for (size_t i = from; i < x.size(); ++i)
        if (std::fabs(x[i]) > threshold) return i;
    return x.size();
}
