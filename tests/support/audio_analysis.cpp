// SPDX-License-Identifier: MIT
#include "tests/support/audio_analysis.h"

#include <cmath>

// Turns captured sound into numbers that tests can compare. channel_of picks one side of the
// interleaved samples as doubles, first_above finds where the sound starts, and rms or
// dominant_frequency then measures a window from there. Those two cut the window at the end of the
// signal and give 0 for an empty one. thd_n_db instead fits a tone of known frequency to the whole
// signal.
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
// One DFT term at any frequency, not just on the bin grid, which lets the search refine between
// bins. The power is not normalised, so compare only results from the same w.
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
    // The bracket reaches one bin to each side: 20000 samples at 44100 Hz give bins of 2.205 Hz,
    // so it starts 4.41 Hz wide.
    double a = best_f - bin, b = best_f + bin;
    const double g = (std::sqrt(5.0) - 1) / 2;
    // Each step keeps about 0.618 of the bracket, so 40 steps shrink it to under a
    // hundred-millionth.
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

double thd_n_db(const std::vector<double>& x, double cycles) {
    // The normal equations over sin, cos and 1, solved directly.
    double m[3][4] = {};
    // Each row gathers the products of the three basis functions, with the signal's product in the
    // fourth column.
    for (size_t i = 0; i < x.size(); ++i) {
        const double b[3] = {std::sin(2 * M_PI * cycles * double(i)), std::cos(2 * M_PI * cycles * double(i)), 1.0};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) m[r][c] += b[r] * b[c];
            m[r][3] += b[r] * x[i];
        }
    }
    for (int p = 0; p < 3; ++p)
        for (int r = p + 1; r < 3; ++r) {
            const double f = m[r][p] / m[p][p];
            for (int c = p; c < 4; ++c) m[r][c] -= f * m[p][c];
        }
    double k[3];
    // After elimination the last row has one unknown, so solving runs from the bottom up.
    for (int r = 2; r >= 0; --r) {
        double s = m[r][3];
        for (int c = r + 1; c < 3; ++c) s -= m[r][c] * k[c];
        k[r] = s / m[r][r];
    }
    double tone = 0, rest = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double fit = k[0] * std::sin(2 * M_PI * cycles * double(i)) + k[1] * std::cos(2 * M_PI * cycles * double(i));
        const double e = x[i] - fit - k[2];
        tone += fit * fit;
        rest += e * e;
    }
    // The floor avoids dividing by zero on a perfect fit. These are energies, hence the factor 10:
    // a ratio of 1000 gives 30 dB.
    return 10 * std::log10(tone / (rest > 1e-9 ? rest : 1e-9));
}
