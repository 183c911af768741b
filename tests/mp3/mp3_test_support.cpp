// SPDX-License-Identifier: MIT
#include "tests/mp3/mp3_test_support.h"

#include <allegro.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "mp3/mpeg_engine.h"

// Supplies the engine tests with songs, reference samples, a record of the PCM the engine hands
// out, and loops that drive a song to its end. Sine songs are built as WAV bytes in memory and
// encoded by lame, while mpg123 decodes the references that snr_db measures against. A ChunkLog
// gathers chunks through the engine's observer from attach until detach, keeping samples and
// stamps in step. Both driving loops take -1 from mpeg_poll as the end; one waits in real time,
// the other moves the voice itself.
std::string fixture(const std::string& name) { return std::string(VINYLOX_FIXTURES) + "/mp3/" + name; }

TempDir::TempDir() {
    // mkdtemp overwrites the X's in place, so this must be a writable array. If it fails, path is
    // not assigned.
    char tmpl[] = "/tmp/vinylox-mp3-XXXXXX";
    if (mkdtemp(tmpl)) path = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload reports a failed removal through ec instead of throwing out of the
    // destructor.
    if (!path.empty()) std::filesystem::remove_all(path, ec);
}

void write_file(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<unsigned char> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

namespace {

// Appends the low byte first, as WAV fields need: 0x1234 becomes 34 12.
void put16(std::vector<unsigned char>& v, uint32_t x) {
    v.push_back(x & 0xFF);
    v.push_back((x >> 8) & 0xFF);
}

void put32(std::vector<unsigned char>& v, uint32_t x) {
    put16(v, x & 0xFFFF);
    put16(v, x >> 16);
}

}  // namespace

void write_sine_wav(const std::string& path, int rate, int channels, double seconds, double freq, double amplitude) {
    // A fractional last frame is cut off. Half a second at 22050 Hz gives 11025 frames, or 44100
    // data bytes in stereo.
    const uint32_t frames = static_cast<uint32_t>(seconds * rate);
    const uint32_t data = frames * 2 * static_cast<uint32_t>(channels);
    std::vector<unsigned char> v;
    v.insert(v.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out its own first 8 bytes: 36 more header bytes, then the samples.
    put32(v, 36 + data);
    v.insert(v.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(v, 16);
    put16(v, 1);
    put16(v, static_cast<uint32_t>(channels));
    put32(v, static_cast<uint32_t>(rate));
    put32(v, static_cast<uint32_t>(rate * channels * 2));
    put16(v, static_cast<uint32_t>(channels * 2));
    put16(v, 16);
    v.insert(v.end(), {'d', 'a', 't', 'a'});
    put32(v, data);
    for (uint32_t i = 0; i < frames; ++i) {
        auto s = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * freq * i / rate)));
        // All channels get the same value, which the surround test relies on when it compares left
        // with right.
        for (int c = 0; c < channels; ++c) put16(v, static_cast<uint16_t>(s));
    }
    write_file(path, v);
}

std::string make_sine_mp3(const TempDir& dir, const std::string& name, const std::string& extra, int rate,
                          int channels, double seconds, double freq) {
    std::string wav = dir.file(name + ".wav");
    std::string mp3 = dir.file(name);
    write_sine_wav(wav, rate, channels, seconds, freq);
    // The paths are quoted but extra is not, so it can carry several options, such as "-b 192 -m
    // s".
    std::string cmd = "lame --quiet --noreplaygain " + extra + " '" + wav + "' '" + mp3 + "'";
    if (std::system(cmd.c_str()) != 0) return "";
    return mp3;
}

// Returns an empty vector when mpg123 fails or no data chunk is found. Each call overwrites
// reference.wav in dir.
std::vector<int16_t> reference_pcm(const std::string& path, const TempDir& dir) {
    std::string wav = dir.file("reference.wav");
    std::string cmd = "mpg123 -q --gapless -w '" + wav + "' '" + path + "' 2>/dev/null";
    std::vector<int16_t> pcm;
    if (std::system(cmd.c_str()) != 0) return pcm;
    std::vector<unsigned char> v = read_file(wav);
    // The samples are the "data" chunk's; the chunks before it vary.
    size_t at = 12;
    while (at + 8 <= v.size()) {
        uint32_t size = v[at + 4] | (v[at + 5] << 8) | (v[at + 6] << 16) | (uint32_t{v[at + 7]} << 24);
        if (std::memcmp(&v[at], "data", 4) == 0) {
            // A chunk size that runs past the file is cut to the bytes present.
            size_t end = std::min(v.size(), at + 8 + size);
            for (size_t i = at + 8; i + 1 < end; i += 2) pcm.push_back(static_cast<int16_t>(v[i] | (v[i + 1] << 8)));
            break;
        }
        at += 8 + size;
    }
    return pcm;
}

// Missing decoded samples count as zeros, so a short decoding lowers the result; samples beyond
// the reference are ignored. An error of 1 throughout against an RMS level of 10000 gives 80 dB.
double snr_db(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded) {
    double signal = 0, noise = 0;
    for (size_t i = 0; i < reference.size(); ++i) {
        double r = reference[i];
        double d = i < decoded.size() ? decoded[i] : 0.0;
        signal += r * r;
        noise += (r - d) * (r - d);
    }
    // Tested before the signal, so silence matched by silence scores 200 and not -200.
    if (noise == 0) return 200.0;
    if (signal == 0) return -200.0;
    return 10 * std::log10(signal / noise);
}

namespace {

void record_chunk(void* context, const uint16_t* samples, const int32_t* stamps, int frames) {
    auto* log = static_cast<ChunkLog*>(context);
    // The sound thread hands chunks over too, so both vectors grow under one lock.
    std::lock_guard<std::mutex> hold(log->lock);
    const int channels = mpeg_engine().info.stereo ? 2 : 1;
    log->samples.insert(log->samples.end(), samples, samples + frames * channels);
    log->stamps.insert(log->stamps.end(), stamps, stamps + frames);
}

}  // namespace

void ChunkLog::attach() { mpeg_set_chunk_observer(record_chunk, this); }

void ChunkLog::detach() { mpeg_set_chunk_observer(nullptr, nullptr); }

void ChunkLog::clear() {
    std::lock_guard<std::mutex> hold(lock);
    samples.clear();
    stamps.clear();
}

// Cuts everything before the first frame with exactly this stamp. If there is none, returns false
// and leaves the log unchanged.
bool ChunkLog::drop_chunks_before(int32_t stamp) {
    std::lock_guard<std::mutex> hold(lock);
    const auto found = std::find(stamps.begin(), stamps.end(), stamp);
    if (found == stamps.end() || stamps.empty()) return false;
    const size_t at = static_cast<size_t>(found - stamps.begin());
    // Taken before either vector shrinks: 18432 samples over 9216 stamps means 2 channels.
    const size_t channels = samples.size() / stamps.size();
    stamps.erase(stamps.begin(), found);
    samples.erase(samples.begin(), samples.begin() + static_cast<ptrdiff_t>(at * channels));
    return true;
}

std::vector<int32_t> ChunkLog::stamps_now() const {
    std::lock_guard<std::mutex> hold(lock);
    return stamps;
}

std::vector<int16_t> ChunkLog::decoded(int channels) const {
    std::vector<int16_t> out;
    for (size_t f = 0; f < stamps.size(); ++f) {
        // Drops each frame that carries the final stamp: the silence after a finished song, or the
        // last frame of a chunk in mid-song. A chunk stamped 101 to 108 keeps 7 * 1152 sample
        // frames.
        if (stamps[f] == stamps.back()) continue;
        // Flipping the top bit turns unsigned samples into signed ones: 0x8000 becomes 0.
        for (int c = 0; c < channels; ++c) out.push_back(static_cast<int16_t>(samples[f * channels + c] ^ 0x8000));
    }
    return out;
}

// Returns the seconds taken, or -1 on timeout.
double play_to_end(double timeout_s) {
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (mpeg_poll() == -1) return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (std::chrono::steady_clock::now() - start > std::chrono::duration<double>(timeout_s)) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool skim_to_end(double timeout_s) {
    auto start = std::chrono::steady_clock::now();
    // Stops the voice from advancing, so that only the loop below moves it. The frequency is still
    // 0 on return.
    mpeg_voice_set_frequency(0);
    while (mpeg_poll() != -1) {
        if (std::chrono::steady_clock::now() - start > std::chrono::duration<double>(timeout_s)) return false;
        const int half = mpeg_stream_frames() / 2;
        // Jumps to the middle of the other half: with 18432 stream frames, between 4608 and 13824.
        mpeg_voice_set_position(mpeg_voice_position() < half ? half + half / 2 : half / 2);
    }
    return true;
}
