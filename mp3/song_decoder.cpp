// SPDX-License-Identifier: MIT
#include "mp3/song_decoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/song_magic.h"

namespace {

// Layer III frames a seek decodes unheard before the frame asked for: room
// for the bit reservoir (511 bytes) down to 64 kbit/s, and the overlap.
constexpr int SEEK_PREROLL_FRAMES = 4;

void drop_pcm(void*, const int16_t*, int) {}

}  // namespace

// The file from its start: the ID3v2 tag skipped (its length to info), or the
// file opened again so that reading starts at byte 0; then the first header.
DecodeStatus MpegSongDecoder::from_start(MpegInfo* info) {
    int32_t length = 0;
    if (!mpeg_.skip_id3v2(length)) {
        if (!mpeg_.reopen()) return DecodeStatus::cannot_open;
        length = 0;
    }
    if (info) info->id3v2_length = length;
    const HeaderStatus s = mpeg_.read_header();
    if (s == HeaderStatus::read_error) return DecodeStatus::read_error;
    if (s != HeaderStatus::ok) return DecodeStatus::no_song;
    mpeg_.read_crc();
    return DecodeStatus::ok;
}

DecodeStatus MpegSongDecoder::next_header() {
    const HeaderStatus s = mpeg_.read_header();
    if (s == HeaderStatus::read_error) return DecodeStatus::read_error;
    if (s == HeaderStatus::ok) mpeg_.read_crc();
    return DecodeStatus::ok;
}

DecodeStatus MpegSongDecoder::open(const std::string& path, MpegInfo& info) {
    if (!mpeg_.open(path)) return DecodeStatus::no_file;
    const DecodeStatus s = from_start(&info);
    if (s != DecodeStatus::ok) return s;
    const MpegHeader& h = mpeg_.header();
    info.bitrate_kbps = header_bitrate_kbps(h);
    info.sample_rate = header_sample_rate(h);
    info.stereo = h.mode == 3 ? 0 : 1;
    info.mpeg_version = h.id == 1 ? 1 : 2;
    info.mpeg25 = h.mpeg25 ? 1 : 0;
    info.layer = h.layer;
    info.samples_per_frame = header_samples_per_frame(h);
    info.format[0] = '\0';
    stereo_ = info.stereo != 0;
    layer_ = info.layer;
    return mpeg_.reset(stereo_) ? DecodeStatus::ok : DecodeStatus::no_song;
}

DecodeStatus MpegSongDecoder::decode_frame(PcmHook hook, void* context) {
    if (mpeg_.decode_frame(hook, context) != 0) return DecodeStatus::rejected;
    return next_header();
}

DecodeStatus MpegSongDecoder::seek(int32_t frame, int32_t& decoded) {
    // A fresh decoder lands a few frames early and decodes up to the frame
    // asked for unheard: a Layer III frame borrows bits from the frames before
    // it and overlaps the one before, and would otherwise come out silent.
    int32_t from = frame;
    if (frame != decoded) {
        mpeg_.reset(stereo_);
        from = std::max<int32_t>(0, frame - (layer_ == 3 ? SEEK_PREROLL_FRAMES : 1));
    }
    HeaderStatus last = HeaderStatus::ok;
    if (from > decoded) {
        decoded += mpeg_.skip_frames(from - decoded, last);
    } else if (from < decoded) {
        if (!mpeg_.reopen()) return DecodeStatus::cannot_open;
        decoded = 0;
        const DecodeStatus s = from_start(nullptr);
        if (s != DecodeStatus::ok) return s;
        decoded += mpeg_.skip_frames(from, last);
    }
    if (last == HeaderStatus::read_error) return DecodeStatus::read_error;
    if (last == HeaderStatus::ok && mpeg_.has_header()) mpeg_.read_crc();
    while (decoded < frame && mpeg_.has_header()) {
        ++decoded;
        if (mpeg_.decode_frame(drop_pcm, nullptr) != 0) break;
        if (next_header() == DecodeStatus::read_error) return DecodeStatus::read_error;
    }
    return DecodeStatus::ok;
}

bool is_sndfile_song(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    unsigned char magic[SONG_MAGIC_BYTES] = {};
    const size_t got = std::fread(magic, 1, sizeof magic, f);
    std::fclose(f);
    return got == sizeof magic && is_sndfile_magic(magic);
}
