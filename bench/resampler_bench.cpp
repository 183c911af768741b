// SPDX-License-Identifier: MIT
// The MPEG stream's resampler beside sox's (its speed effect) and
// libsamplerate's sinc converters, on the same tones in one run: THD+N of
// pitched sines, and the processor time per second of sound beside mpg123's
// cost of decoding a 320 kbit/s song of the same length.
//
//   resampler_bench [SECONDS]   (seconds of sound for the processor times, default 60)
#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "core/stream_resampler.h"
#include "tests/support/audio_analysis.h"

namespace {

// Sends generated stereo tones through up to three resamplers, first to judge their sound and then
// to time them. main builds a song as interleaved 16-bit samples, and ours, sox and libsamplerate
// each return it resampled in that same layout, so measure can treat them alike. In the timing
// half the returned sound is dropped and the processor time comes back through the cpu pointer, to
// be reduced by median. main must set scratch before sox runs and src_simple before libsamplerate
// is called.
constexpr int RATE = 44100;
const double PI = std::acos(-1.0);

std::vector<int16_t> stereo_sine(double hz, double seconds) {
    const size_t n = static_cast<size_t>(seconds * RATE);
    std::vector<int16_t> s(2 * n);
    // The right channel runs a quarter turn ahead: at i = 0 the left is 0 and the right 29000.
    // That peak stays about 1 dB under full scale, leaving room for a filter's overshoot.
    for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < 2; ++c)
            s[2 * i + c] = static_cast<int16_t>(std::lrint(29000 * std::sin(2 * PI * hz * double(i) / RATE + c * PI / 2)));
    return s;
}

// Ours: the whole of `song` read from its start at `speed`, `piece` output
// frames a call (0: all in one; the MPEG engine asks for one at a time); cpu:
// the processor seconds of the resampling alone.
std::vector<int16_t> ours(const std::vector<int16_t>& song, double speed, double* cpu = nullptr, int piece = 0) {
    std::vector<uint16_t> stored(song.size());
    // Flipping the top bit turns signed samples into unsigned ones centred on 0x8000: -32768
    // becomes 0, and 0 becomes 32768. The result is flipped back the same way below.
    for (size_t i = 0; i < song.size(); ++i) stored[i] = static_cast<uint16_t>(song[i]) ^ 0x8000;
    ResampledVoice v;
    // The voice only points into stored, which therefore has to outlive the rendering.
    v.samples = stored.data();
    v.frames = static_cast<int>(song.size() / 2);
    // Both rates are in thousandths of a hertz, so small pitch steps survive the rounding: speed
    // 1.0005 gives 44122050 against 44100000.
    resampler_set_rate(v, resampler_rate(std::llround(RATE * speed * 1000), RATE * 1000));
    // Stops 64 frames short of the song's resampled length, so the song must yield more than that.
    // 132300 frames at 1.06 give 124811 - 64 = 124747.
    const int n = static_cast<int>(v.frames / speed) - 64;
    std::vector<uint16_t> out(2 * static_cast<size_t>(n));
    // Buffers and sample conversion stay outside the clock. When rendering in pieces, v carries
    // the position from one call to the next, and the last piece is cut to what remains.
    const clock_t c0 = std::clock();
    if (piece <= 0)
        resampler_render(v, out.data(), n);
    else
        for (int f = 0; f < n; f += piece) resampler_render(v, out.data() + 2 * static_cast<size_t>(f), std::min(piece, n - f));
    if (cpu) *cpu = double(std::clock() - c0) / CLOCKS_PER_SEC;
    std::vector<int16_t> r(out.size());
    for (size_t i = 0; i < out.size(); ++i) r[i] = static_cast<int16_t>(out[i] ^ 0x8000);
    return r;
}

// Children's usage counts only processes already waited for, and system() waits, so the difference
// is this command's user and system time, its shell included. A failed command gives -1.
double child_cpu_seconds(const std::string& command) {
    rusage before{}, after{};
    getrusage(RUSAGE_CHILDREN, &before);
    if (std::system(command.c_str()) != 0) return -1;
    getrusage(RUSAGE_CHILDREN, &after);
    auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return s(after.ru_utime) + s(after.ru_stime) - s(before.ru_utime) - s(before.ru_stime);
}

std::string scratch;

// Writes bare samples in the machine's byte order with no header, so the commands reading the file
// have to be told rate, width and channels.
void write_raw(const std::string& path, const std::vector<int16_t>& s) {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(s.data(), sizeof(int16_t), s.size(), f);
    std::fclose(f);
}

std::vector<int16_t> read_raw(const std::string& path) {
    std::vector<int16_t> s;
    FILE* f = std::fopen(path.c_str(), "rb");
    // A missing file yields an empty vector, which measure then reports as 0.
    if (!f) return s;
    int16_t b[4096];
    size_t n;
    while ((n = std::fread(b, sizeof(int16_t), 4096, f)) > 0) s.insert(s.end(), b, b + n);
    std::fclose(f);
    return s;
}

// sox's speed effect (its own resampler behind it) at the same speed.
std::vector<int16_t> sox(const std::vector<int16_t>& song, double speed, double* cpu = nullptr) {
    write_raw(scratch + "/in.raw", song);
    char command[512];
    // -D turns dither off, as its noise would count in the THD+N. The speed effect by itself only
    // relabels the sample rate; rate brings the sound back to 44100.
    std::snprintf(command, sizeof command,
                  "sox -D -t raw -r %d -e signed -b 16 -c 2 %s/in.raw -t raw %s/out.raw speed %.6f rate %d", RATE,
                  scratch.c_str(), scratch.c_str(), speed, RATE);
    const double t = child_cpu_seconds(command);
    if (cpu) *cpu = t;
    return read_raw(scratch + "/out.raw");
}

// libsamplerate's src_simple, looked up at run time (no headers needed).
struct SrcData {
    const float* data_in;
    float* data_out;
    long input_frames, output_frames, input_frames_used, output_frames_gen;
    int end_of_input;
    double src_ratio;
};
using SrcSimple = int (*)(SrcData*, int, int);
// Stays null when the library or symbol is not found; callers check it before using libsamplerate.
SrcSimple src_simple = nullptr;

std::vector<int16_t> libsamplerate(const std::vector<int16_t>& song, double speed, int converter, double* cpu = nullptr) {
    std::vector<float> in(song.size());
    for (size_t i = 0; i < in.size(); ++i) in[i] = song[i] / 32768.0f;
    std::vector<float> out(static_cast<size_t>(in.size() / speed) + 64);
    // The ratio is output over input, the inverse of speed: 0.5 gives 2. The 64 extra samples in
    // out are 32 spare frames.
    SrcData d{in.data(), out.data(), long(in.size() / 2), long(out.size() / 2), 0, 0, 1, 1 / speed};
    const clock_t c0 = std::clock();
    src_simple(&d, converter, 2);
    if (cpu) *cpu = double(std::clock() - c0) / CLOCKS_PER_SEC;
    std::vector<int16_t> r(2 * static_cast<size_t>(d.output_frames_gen));
    // Clamped because a float of 1.0 scales to 32768, one more than int16_t holds.
    for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<int16_t>(std::clamp(std::lrint(out[i] * 32768.0f), -32768L, 32767L));
    return r;
}

// THD+N of the left channel's middle second, for a tone heard at heard_hz.
double measure(const std::vector<int16_t>& out, double heard_hz) {
    const size_t frames = out.size() / 2;
    // Asks for 1.5 seconds so the middle second keeps clear of both ends. A 3 second tone at 1.68
    // still leaves about 1.78.
    if (frames < 3 * RATE / 2) return 0;
    std::vector<double> x;
    for (size_t i = frames / 2 - RATE / 2; i < frames / 2 + RATE / 2; ++i) x.push_back(out[2 * i]);
    // The fit's frequency is the nominal one, refined: each converter rounds the ratio its own way.
    const double f = dominant_frequency(x, 0, x.size(), RATE, heard_hz * 0.99, heard_hz * 1.01);
    return thd_n_db(x, f / RATE);
}

// Sorts its own copy, leaving the caller's order alone. The vector must not be empty; an even
// count gives the upper of the middle two.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60;
    char dir[] = "/tmp/resampler_bench.XXXXXX";
    if (!mkdtemp(dir)) return 1;
    scratch = dir;
    if (void* lib = dlopen("libsamplerate.so.0", RTLD_NOW)) src_simple = reinterpret_cast<SrcSimple>(dlsym(lib, "src_simple"));

    std::printf("THD+N (dB) of a 44.1 kHz stereo sine played faster or slower, heard at 44.1 kHz\n");
    std::printf("%8s %7s %8s %8s %10s %10s\n", "tone Hz", "pitch", "ours", "sox", "src fast", "src medium");
    for (double hz : {1000.0, 4000.0, 8000.0, 10000.0})
        for (double speed : {0.5, 0.94, 1.02, 1.06, 1.68}) {
            const std::vector<int16_t> song = stereo_sine(hz, 3.0);
            // Speed scales the pitch too; the highest case, 10000 * 1.68 = 16800 Hz, is still
            // below half of RATE.
            const double heard = hz * speed;
            std::printf("%8.0f %+6.0f%% %8.1f %8.1f", hz, (speed - 1) * 100, measure(ours(song, speed), heard),
                        measure(sox(song, speed), heard));
            if (src_simple)
                std::printf(" %10.1f %10.1f\n", measure(libsamplerate(song, speed, 2), heard),
                            measure(libsamplerate(song, speed, 1), heard));
            else
                std::printf(" %10s %10s\n", "-", "-");
        }

    // Processor time per second of sound: a two-tone song of `seconds`.
    std::vector<int16_t> song = stereo_sine(1000, seconds);
    const std::vector<int16_t> high = stereo_sine(7000, seconds);
    // Each tone is halved before adding, so the sum cannot exceed 29000.
    for (size_t i = 0; i < song.size(); ++i) song[i] = static_cast<int16_t>(song[i] / 2 + high[i] / 2);
    write_raw(scratch + "/song.raw", song);
    std::vector<double> decode;
    const std::string mp3 = scratch + "/song.mp3";
    if (child_cpu_seconds("lame --quiet -r -s 44.1 --bitwidth 16 --signed --little-endian -b 320 " + scratch +
                          "/song.raw " + mp3) >= 0)
        for (int run = 0; run < 5; ++run) decode.push_back(child_cpu_seconds("mpg123 -q -t " + mp3));
    // Stays 0 when encoding failed, and the ratio printed below is then 0.00 instead of a division
    // by zero.
    const double mpg123 = decode.empty() ? 0 : median(decode) / seconds;
    std::printf("\nprocessor ms per second of sound (median of 5, %.0f s of stereo; ours a frame a call, as the "
                "MPEG engine asks, and in one call)\n", seconds);
    std::printf("  mpg123 -t decoding it at 320 kbit/s: %.3f\n", mpg123 * 1000);
    for (double speed : {1.0, 1.0005, 1.06, 1.68, 0.5}) {
        std::vector<double> t, tw, ts, tl;
        for (int run = 0; run < 5; ++run) {
            double c = 0;
            ours(song, speed, &c, 1);
            t.push_back(c);
            ours(song, speed, &c);
            tw.push_back(c);
        }
        // Costs are divided by the length heard, not the song's: 60 seconds at 0.5 last 120.
        const double heard = seconds / speed;
        std::printf("  pitch %+7.2f%%: ours %7.3f (%.2fx mpg123), in one call %7.3f", (speed - 1) * 100,
                    median(t) / heard * 1000, mpg123 > 0 ? median(t) / heard / mpg123 : 0.0, median(tw) / heard * 1000);
        if (speed == 1.06) {
            for (int run = 0; run < 3; ++run) {
                double c = 0;
                // This time also covers sox's start-up and file reading and writing, while the
                // other two count the resampling call alone.
                sox(song, speed, &c);
                ts.push_back(c);
                if (src_simple) {
                    libsamplerate(song, speed, 2, &c);
                    tl.push_back(c);
                }
            }
            std::printf("  sox %7.3f", median(ts) / heard * 1000);
            if (!tl.empty()) std::printf("  src fast %7.3f", median(tl) / heard * 1000);
        }
        std::printf("\n");
    }
    std::system(("rm -rf " + scratch).c_str());
    return 0;
}
