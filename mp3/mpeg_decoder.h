// SPDX-License-Identifier: MIT
// One MPEG audio file read frame by frame: the engine's own header reader finds
// each frame, and the frame's bytes go to libmpg123 in feed mode, which gives
// back signed 16-bit PCM in blocks of 576 sample frames.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "mp3/mpeg_frame.h"

struct PACKFILE;
struct mpg123_handle_struct;

// Receives decoded PCM: `frames` sample frames of signed 16-bit samples,
// interleaved left and right when the output is stereo.
using PcmHook = void (*)(void* context, const int16_t* samples, int frames);

constexpr int PCM_BLOCK_FRAMES = 576;

class MpegDecoder {
public:
    MpegDecoder() = default;
    ~MpegDecoder();
    MpegDecoder(const MpegDecoder&) = delete;
    MpegDecoder& operator=(const MpegDecoder&) = delete;

    bool prepare();                        // the library's handle; true when it is ready
    bool open(const std::string& path);    // false when the file cannot be opened
    bool reopen();                         // the same path again, reading from byte 0
    void close();
    bool is_open() const { return file_ != nullptr; }

    // Starts the library afresh for a new stream at the song's own rate, whatever
    // it is; stereo selects the output channels.
    bool reset(bool stereo);
    // The ID3v2 tag at the start: true with its length (size + 10) when the file
    // has one and the reading now stands after it; false when it has none, in
    // which case the file must be read again from byte 0.
    bool skip_id3v2(int32_t& length);

    // Reads to the next header and keeps it as the frame to decode or pass over.
    HeaderStatus read_header();
    const MpegHeader& header() const { return header_; }
    bool has_header() const { return has_header_; }
    // The CRC word behind a protected header (read, never checked).
    void read_crc();
    // Decodes the frame of the last header; its PCM goes to hook. Non-zero when
    // the frame is rejected.
    int decode_frame(PcmHook hook, void* context);
    // Passes over count frames by their headers alone; the header after them is
    // read. Returns the frames passed (fewer when the file ends first).
    int32_t skip_frames(int32_t count, HeaderStatus& last);
    // Frames whose headers have been found since the file was opened: each
    // header's place is kept, so that reading can go back to any of them.
    int32_t frames_found() const { return static_cast<int32_t>(frame_offsets_.size()); }
    // Goes back (or on) to a frame found before: `frames` frames from the
    // first, whose next header is then read and held, as after skip_frames.
    // False when that frame was not found yet or the file cannot be opened again.
    bool seek_to_frame(int32_t frames, HeaderStatus& status);
    // The frames the file's first frame counts (Xing, Info or VBRI header),
    // known once that frame was decoded; 0 when it counts none.
    int32_t counted_frames() const { return counted_frames_; }
    // The encoder's delay and padding from the first frame's encoder tag, known
    // once that frame was decoded; false when it has none.
    bool encoder_gap(int32_t& delay, int32_t& padding) const {
        delay = encoder_delay_;
        padding = encoder_padding_;
        return encoder_delay_ >= 0;
    }

private:
    std::string path_;
    PACKFILE* file_ = nullptr;
    ByteSource in_;
    mpg123_handle_struct* mh_ = nullptr;
    MpegHeader header_{};
    bool has_header_ = false;
    bool crc_read_ = false;
    bool first_frame_ = true;        // the next frame decoded is the file's first
    int32_t counted_frames_ = 0;
    std::vector<int64_t> frame_offsets_;   // of each frame's header, from the first
    int32_t header_frame_ = 0;             // frames whose headers were read since the file's start
    int32_t encoder_delay_ = -1;
    int32_t encoder_padding_ = 0;
    int channels_ = 2;
    unsigned char frame_[2048 + 8];
};
