// SPDX-License-Identifier: MIT
// MPEG audio frame headers (ISO/IEC 11172-3 and 13818-3) read from a packfile:
// the byte-by-byte sync search, the header fields, and the frame's bytes.
#pragma once
#include <cstdint>

struct PACKFILE;

enum class HeaderStatus {
    ok,
    read_error,    // the file could not be read
    end_of_file,   // no header before the end of the file
    mpeg25,        // sync pattern 0xFFE with Layer II: MPEG 2.5 plays Layer III alone
    layer1,        // Layer I is not played
    free_format,   // bit rate index 0 is not played
};

struct MpegHeader {
    uint32_t raw = 0;          // the four header bytes, first byte highest
    int id = 0;                // 1 MPEG-1, 0 MPEG-2 (lower sampling frequencies)
    bool mpeg25 = false;       // sync pattern 0xFFE: MPEG 2.5, MPEG-2 at 11.025, 12 and 8 kHz
    int layer = 0;             // 2 or 3
    int protection_bit = 1;    // 0: a 16-bit CRC word follows the header
    int bitrate_index = 0;
    int sampling_index = 0;
    int padding = 0;
    int private_bit = 0;
    int mode = 0;              // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
    int mode_extension = 0;
    int copyright = 0;
    int original = 0;
    int emphasis = 0;
};

// Whether four bytes are a header to play (ok), one to refuse (mpeg25, layer1,
// free_format) or no header at all (end_of_file stands for "pass over").
// MPEG 2.5 (sync 0xFFE, ID bit 0) is read as MPEG-2 at its own sampling
// frequencies; with the ID bit 1 the pattern is reserved and passed over.
HeaderStatus classify_header(uint32_t raw, MpegHeader* out);

int header_bitrate_kbps(const MpegHeader& h);
int header_sample_rate(const MpegHeader& h);
int header_samples_per_frame(const MpegHeader& h);   // 1152; 576 for MPEG-2 and 2.5 Layer III
int header_frame_bytes(const MpegHeader& h);         // header, CRC word and body
// The audio frames a whole frame's bytes say the file holds: the count of a
// Layer III Xing or Info header (behind the side information) or of a VBRI
// header (32 bytes behind the header). 0 when the frame has none.
int32_t header_counted_frames(const MpegHeader& h, const unsigned char* frame, int size);
// The encoder's delay and padding (sample frames it put before and after the
// sound) from the encoder tag behind a Xing or Info header. False when the
// frame has none.
bool header_encoder_gap(const MpegHeader& h, const unsigned char* frame, int size, int32_t& delay,
                        int32_t& padding);

// The file read through Allegro's packfile functions, in blocks, so that the
// sync search can look at each byte without a call per byte. A block is one
// read of the file: 8 kB hold a few of the longest frames (a song of 320
// kbit/s reads it four times a second) and keep the sync search over a long
// stretch without frames at a few microseconds per block.
class ByteSource {
public:
    static constexpr long BLOCK = 8192;
    explicit ByteSource(PACKFILE* f = nullptr) : f_(f) {}
    void attach(PACKFILE* f);
    // Copies n bytes; fewer at the end of the file or on a read error.
    long read(unsigned char* to, long n);
    int get();                     // next byte, or -1
    void skip(long n);             // forward only
    // After a short read: the end of the file when the packfile's end flag is
    // set, a read error otherwise.
    HeaderStatus short_read_status() const;
    // Advances to the next 0xFF byte (a possible sync start) without reading it;
    // false at the end of the file or on an error.
    bool find_ff();
    // The file offset of the next byte read (from where the file was attached).
    int64_t offset() const { return start_ + pos_; }

private:
    bool fill();
    PACKFILE* f_;
    int64_t start_ = 0;   // the file offset of buf_[0]
    unsigned char buf_[BLOCK];
    long pos_ = 0;
    long len_ = 0;
};

// Reads forward to the next header, looking at every byte position once the
// first four bytes are not one.
HeaderStatus read_frame_header(ByteSource& in, MpegHeader& h);
