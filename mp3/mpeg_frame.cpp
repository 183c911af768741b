// SPDX-License-Identifier: MIT
#include "mp3/mpeg_frame.h"

#include <allegro.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// kbit/s by [MPEG-2][layer - 1][bit rate index]; index 0 is free format, 15 invalid.
constexpr int BITRATES[2][3][16] = {
    {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
    },
    {
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
    },
};

// Hz by [MPEG-1, MPEG-2, MPEG 2.5][sampling frequency index].
constexpr int SAMPLE_RATES[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};

}  // namespace

HeaderStatus classify_header(uint32_t raw, MpegHeader* out) {
    uint32_t sync = raw >> 20;
    if (sync != 0xFFF && sync != 0xFFE) return HeaderStatus::end_of_file;
    int layer_bits = (raw >> 17) & 3;
    int bitrate_index = (raw >> 12) & 15;
    int sampling_index = (raw >> 10) & 3;
    // Candidates passed over: reserved layer, bad bit rate, reserved sampling
    // frequency, and sixteen ones (MPEG-1 Layer I without CRC, mostly noise).
    if (layer_bits == 0 || bitrate_index == 15 || sampling_index == 3 || (raw >> 16) == 0xFFFF)
        return HeaderStatus::end_of_file;
    const bool mpeg25 = sync == 0xFFE;
    if (mpeg25 && ((raw >> 19) & 1) != 0) return HeaderStatus::end_of_file;   // reserved
    if (layer_bits == 3) return HeaderStatus::layer1;
    // MPEG 2.5 is a Layer III format; a Layer II frame at 8 kHz (up to 2881
    // bytes) would also be larger than any frame of the standards (1729 bytes),
    // which the decoder's frame buffer is made for.
    if (mpeg25 && layer_bits != 1) return HeaderStatus::mpeg25;
    if (bitrate_index == 0) return HeaderStatus::free_format;
    if (out) {
        MpegHeader& h = *out;
        h.raw = raw;
        h.id = (raw >> 19) & 1;
        h.mpeg25 = mpeg25;
        h.layer = 4 - layer_bits;
        h.protection_bit = (raw >> 16) & 1;
        h.bitrate_index = bitrate_index;
        h.sampling_index = sampling_index;
        h.padding = (raw >> 9) & 1;
        h.private_bit = (raw >> 8) & 1;
        h.mode = (raw >> 6) & 3;
        h.mode_extension = (raw >> 4) & 3;
        h.copyright = (raw >> 3) & 1;
        h.original = (raw >> 2) & 1;
        h.emphasis = raw & 3;
    }
    return HeaderStatus::ok;
}

int header_bitrate_kbps(const MpegHeader& h) { return BITRATES[1 - h.id][h.layer - 1][h.bitrate_index]; }

int header_sample_rate(const MpegHeader& h) { return SAMPLE_RATES[h.mpeg25 ? 2 : 1 - h.id][h.sampling_index]; }

int header_samples_per_frame(const MpegHeader& h) { return (h.layer == 3 && h.id == 0) ? 576 : 1152; }

int header_frame_bytes(const MpegHeader& h) {
    int slots = header_samples_per_frame(h) / 8;   // bytes per kbit/s per kHz: 144, or 72
    return slots * 1000 * header_bitrate_kbps(h) / header_sample_rate(h) + h.padding;
}

void ByteSource::attach(PACKFILE* f) {
    f_ = f;
    pos_ = len_ = 0;
    start_ = 0;
}

bool ByteSource::fill() {
    if (pos_ < len_) return true;
    start_ += len_;
    pos_ = 0;
    len_ = f_ ? pack_fread(buf_, sizeof buf_, f_) : 0;
    if (len_ < 0) len_ = 0;
    return len_ > 0;
}

long ByteSource::read(unsigned char* to, long n) {
    long done = 0;
    while (done < n && fill()) {
        long piece = std::min(n - done, len_ - pos_);
        std::memcpy(to + done, buf_ + pos_, static_cast<size_t>(piece));
        pos_ += piece;
        done += piece;
    }
    return done;
}

int ByteSource::get() {
    if (!fill()) return -1;
    return buf_[pos_++];
}

void ByteSource::skip(long n) {
    long buffered = std::min(n, len_ - pos_);
    pos_ += buffered;
    n -= buffered;
    if (n > 0 && f_) {
        const int step = static_cast<int>(std::min<long>(n, INT_MAX));
        // The bytes passed lie behind the buffer, which is used up.
        if (pack_fseek(f_, step) == 0) start_ += step;
    }
}

HeaderStatus ByteSource::short_read_status() const {
    return (!f_ || pack_feof(f_)) ? HeaderStatus::end_of_file : HeaderStatus::read_error;
}

bool ByteSource::find_ff() {
    while (fill()) {
        const void* at = std::memchr(buf_ + pos_, 0xFF, static_cast<size_t>(len_ - pos_));
        if (at) {
            pos_ = static_cast<const unsigned char*>(at) - buf_;
            return true;
        }
        pos_ = len_;
    }
    return false;
}

HeaderStatus read_frame_header(ByteSource& in, MpegHeader& h) {
    unsigned char b[4];
    if (in.read(b, 4) != 4) return in.short_read_status();
    uint32_t raw = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
    for (;;) {
        HeaderStatus s = classify_header(raw, &h);
        if (s != HeaderStatus::end_of_file) return s;
        // A sync pattern starts with a 0xFF byte: the window moves on one byte
        // at a time, straight to the next 0xFF once no byte of it is one.
        const bool ff_ahead = ((raw >> 16) & 0xFF) == 0xFF || ((raw >> 8) & 0xFF) == 0xFF || (raw & 0xFF) == 0xFF;
        if (!ff_ahead) {
            if (!in.find_ff()) return in.short_read_status();
            if (in.read(b, 4) != 4) return in.short_read_status();
            raw = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
            continue;
        }
        int c = in.get();
        if (c < 0) return in.short_read_status();
        raw = (raw << 8) | static_cast<uint32_t>(c);
    }
}

namespace {

uint32_t big_endian_32(const unsigned char* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

int32_t as_count(uint32_t n) { return n > 0 && n <= 0x7FFFFFFF ? static_cast<int32_t>(n) : 0; }

}  // namespace

namespace {

// The Xing or Info header of a Layer III frame (behind the side information),
// or null. Writers differ on whether the CRC word counts: both places are looked at.
const unsigned char* xing_header(const MpegHeader& h, const unsigned char* frame, int size) {
    if (h.layer != 3 || !frame) return nullptr;
    const bool mono = h.mode == 3;
    const int side = h.id == 1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    for (int at : {4 + side, 6 + side}) {
        if (at == 6 + side && h.protection_bit != 0) break;
        if (at + 12 > size) break;
        const unsigned char* x = frame + at;
        if (std::memcmp(x, "Xing", 4) == 0 || std::memcmp(x, "Info", 4) == 0) return x;
    }
    return nullptr;
}

}  // namespace

int32_t header_counted_frames(const MpegHeader& h, const unsigned char* frame, int size) {
    if (const unsigned char* x = xing_header(h, frame, size)) {
        const uint32_t flags = big_endian_32(x + 4);
        return flags & 1 ? as_count(big_endian_32(x + 8)) : 0;
    }
    if (h.layer == 3 && frame && 4 + 32 + 18 <= size && std::memcmp(frame + 36, "VBRI", 4) == 0)
        return as_count(big_endian_32(frame + 36 + 14));
    return 0;
}

bool header_encoder_gap(const MpegHeader& h, const unsigned char* frame, int size, int32_t& delay,
                        int32_t& padding) {
    const unsigned char* x = xing_header(h, frame, size);
    if (!x) return false;
    const uint32_t flags = big_endian_32(x + 4);
    // The optional fields: frames, bytes, the seek table and the quality.
    const int at = static_cast<int>(x - frame) + 8 + (flags & 1 ? 4 : 0) + (flags & 2 ? 4 : 0) +
                   (flags & 4 ? 100 : 0) + (flags & 8 ? 4 : 0);
    if (at + 24 > size) return false;
    const unsigned char* tag = frame + at;
    // The encoder's tag: its name and version in 9 bytes, then its fields;
    // the delay and the padding are 12 bits each, 21 bytes in.
    if (std::memcmp(tag, "LAME", 4) != 0 && std::memcmp(tag, "Lavc", 4) != 0 && std::memcmp(tag, "Lavf", 4) != 0)
        return false;
    delay = (tag[21] << 4) | (tag[22] >> 4);
    padding = ((tag[22] & 0x0F) << 8) | tag[23];
    return true;
}
