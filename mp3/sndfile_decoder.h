// SPDX-License-Identifier: MIT
// FLAC, Ogg Vorbis, Opus and WAV songs through libsndfile, in blocks of
// SONG_BLOCK_FRAMES sample frames: one or two channels read as signed 16-bit
// PCM as the library converts them; more channels, and float files, read as
// floats (more channels mixed down to stereo) and rounded.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "mp3/song_decoder.h"

struct sf_private_tag;

class SndfileDecoder final : public SongDecoder {
public:
    SndfileDecoder() = default;
    ~SndfileDecoder() override;
    SndfileDecoder(const SndfileDecoder&) = delete;
    SndfileDecoder& operator=(const SndfileDecoder&) = delete;

    DecodeStatus open(const std::string& path, MpegInfo& info) override;
    void close() override;
    bool has_frame() const override { return block_frames_ > 0; }
    DecodeStatus decode_frame(SongPcmHook hook, void* context) override;
    DecodeStatus seek(int32_t frame, int32_t& decoded) override;
    int32_t counted_frames() const override { return counted_; }

private:
    DecodeStatus read_block();
    void weigh_channels();

    sf_private_tag* file_ = nullptr;
    int channels_ = 0;        // the file's
    int out_channels_ = 2;    // 1 for a mono file, else 2
    bool floats_ = false;     // read as floats and rounded here
    int64_t frames_ = 0;      // sample frames the file says it holds
    int32_t counted_ = 0;
    // Per file channel: its weight in the left and in the right output.
    std::vector<float> to_left_, to_right_;
    std::vector<float> input_;     // one block as read for a mix-down, interleaved
    int block_frames_ = 0;         // sample frames of the block that stands
    int64_t block_at_ = 0;         // the song position of its first sample frame
    int64_t read_at_ = 0;          // the song position the file is read at
    int16_t pcm_[SONG_BLOCK_FRAMES * 2];
};
