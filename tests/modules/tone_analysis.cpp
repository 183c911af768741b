// SPDX-License-Identifier: MIT
#include "tests/modules/tone_analysis.h"

#include <algorithm>
#include <cmath>

#include "tests/support/audio_analysis.h"

// Builds a module whose square tone goes on and off row by row, and measures such a tone in
// captured sound. The measurement finds where sound returns after silence, takes the cycle length
// from the spacing of those points, and reads frequency and level inside the loud halves alone.
ModContent on_off_tone_mod(int orders, const std::string& tag, int channels) {
    ModContent m;
    m.title = "on-off tone";
    m.tag = tag;
    m.channels = channels;
    m.samples.push_back(square_sample("square", 16));
    std::vector<ModCell> p = empty_pattern(channels);
    for (int row = 0; row < 64; ++row) {
        ModCell& c = p[row * channels];
        if (row == 0) c = {214, 1, 0xC, 64};
        else c.effect = 0xC, c.param = row % 2 ? 0 : 64;   // volume off on odd rows, on on even rows
    }
    // Row 0's first cell already spends its effect on volume, so speed goes in the second channel;
    // with one channel this index would be row 1.
    p[1] = {0, 0, 0xF, 6};   // speed 6
    m.patterns.push_back(p);
    m.orders.assign(orders, 0);
    return m;
}

ToneMeasure measure_tone(const std::vector<double>& x, size_t begin, size_t end, double lo, double hi) {
    ToneMeasure t;
    end = std::min(end, x.size());
    if (end <= begin + 1000) return t;
    // Envelope: the largest magnitude over the last 1.5 ms (more than one period of the tone).
    const size_t window = 66;
    double peak = 0;
    for (size_t i = begin; i < end; ++i) peak = std::max(peak, std::fabs(x[i]));
    if (peak < 500) return t;
    std::vector<size_t> ons;
    bool on = true;   // the first switch-on counted is one seen after a silence
    size_t quiet = 0;
    for (size_t i = begin; i < end; ++i) {
        bool loud = std::fabs(x[i]) > peak / 2;
        // Dips between half-waves end before the count passes the window, so they do not look like
        // silence.
        quiet = loud ? 0 : quiet + 1;
        if (!on && loud) {
            ons.push_back(i);
            on = true;
        } else if (on && quiet > window) {
            on = false;
        }
    }
    if (ons.size() < 3) return t;
    t.cycles = static_cast<int>(ons.size()) - 1;
    t.cycle = double(ons.back() - ons.front()) / t.cycles;
    double f = 0, level = 0;
    size_t half = static_cast<size_t>(t.cycle / 2);
    int counted = 0;
    for (size_t k = 0; k + 1 < ons.size(); ++k) {
        // An eighth is trimmed at both ends to avoid the switching edges: a cycle of 10584 gives
        // half 5292 and reads offsets 661 to 4631.
        size_t a = ons[k] + half / 8, b = ons[k] + half - half / 8;
        f += dominant_frequency(x, a, b, 44100, lo, hi);
        level += rms(x, a, b);
        ++counted;
    }
    t.frequency = f / counted;
    t.level = level / counted;
    return t;
}
