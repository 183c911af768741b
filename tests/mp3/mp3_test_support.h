// SPDX-License-Identifier: MIT
// Shared by the MPEG engine and MP3 player tests: fixture files, generated
// MP3s, the reference decoding and a recorder of what the engine hands out.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

std::string fixture(const std::string& name);   // tests/fixtures/mp3/<name>

struct TempDir {
    TempDir();
    ~TempDir();
    std::string file(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

void write_file(const std::string& path, const std::vector<unsigned char>& bytes);
std::vector<unsigned char> read_file(const std::string& path);

// A sine tone WAV (16-bit), the same signal in every channel.
void write_sine_wav(const std::string& path, int rate, int channels, double seconds, double freq,
                    double amplitude = 12000.0);
// A sine tone MP3 made with lame; extra are lame's options (bit rate, mode).
std::string make_sine_mp3(const TempDir& dir, const std::string& name, const std::string& extra, int rate,
                          int channels, double seconds, double freq);

// Whole-frame reference decoding: mpg123 --no-gapless -w, as signed samples.
std::vector<int16_t> reference_pcm(const std::string& path, const TempDir& dir);
double snr_db(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded);

// Records every chunk the engine hands to its stream.
struct ChunkLog {
    void attach();    // becomes the engine's chunk observer
    void detach();
    std::vector<uint16_t> samples;   // as stored: unsigned, interleaved
    std::vector<int32_t> stamps;     // one per sample frame
    // The sound thread hands chunks over too: while it may, read the stamps
    // through this copy, taken under the lock the recorder holds.
    std::vector<int32_t> stamps_now() const;
    void clear();
    // Drops the chunks handed over before the first that starts with this
    // stamp (the sound thread's, from before a seek); false if none does.
    bool drop_chunks_before(int32_t stamp);
    mutable std::mutex lock;
    // The decoded sound as signed values: every sample but the silence behind
    // the song's end, which carries the last stamp of all.
    std::vector<int16_t> decoded(int channels) const;
};

// Polls the engine every 2 ms until it reports the end or timeout_s passes.
// Returns the seconds it took, or a negative number on a timeout.
double play_to_end(double timeout_s);
// Runs the song to its end as fast as the engine decodes: the voice stands
// still, and after each poll it is put into the middle of the other half of
// the stream, so that the stream always wants the half it has left. Returns
// false when the end has not come within timeout_s.
bool skim_to_end(double timeout_s);
