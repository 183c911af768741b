// SPDX-License-Identifier: MIT
#include "mp3/song_decoder.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/song_magic.h"

namespace {

// The decoder's own delay: sample frames of its output before the first
// encoded one.
constexpr int DECODER_DELAY = 529;

void drop_pcm(void*, const int16_t*, int) {}

// A frame's PCM with the song positions of its blocks; only the part inside
// the encoded sound goes on to the hook.
struct Trim {
    SongPcmHook hook;
    void* context;
    int64_t at;              // the song position the next block starts at
    int64_t begin, end;      // the encoded sound's span, in song positions
    int channels;
};

void trim_pcm(void* context, const int16_t* samples, int frames) {
    auto* t = static_cast<Trim*>(context);
    const int64_t from = std::max(t->at, t->begin), to = std::min(t->at + frames, t->end);
    if (to > from)
        t->hook(t->context, samples + (from - t->at) * t->channels, static_cast<int>(to - from), from);
    t->at += frames;
}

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
    samples_per_frame_ = info.samples_per_frame;
    frame_ = 0;
    sound_begin_ = sound_end_ = 0;
    return mpeg_.reset(stereo_) ? DecodeStatus::ok : DecodeStatus::no_song;
}

DecodeStatus MpegSongDecoder::decode_frame(SongPcmHook hook, void* context) {
    ++frame_;
    // The Info frame is frame 1 and gives no sound; frame 2 is the first of
    // the output, at song position samples_per_frame.
    const bool trimmed = sound_end_ > 0 && frame_ >= 2;
    Trim trim{hook,
              context,
              int64_t{frame_ - 1} * samples_per_frame_,
              trimmed ? sound_begin_ + samples_per_frame_ : INT64_MIN,
              trimmed ? sound_end_ + samples_per_frame_ : INT64_MAX,
              stereo_ ? 2 : 1};
    if (mpeg_.decode_frame(trim_pcm, &trim) != 0) return DecodeStatus::rejected;
    if (frame_ == 1) {
        int32_t delay = 0, padding = 0;
        if (mpeg_.counted_frames() > 0 && mpeg_.encoder_gap(delay, padding)) {
            sound_begin_ = delay + DECODER_DELAY;
            sound_end_ = int64_t{mpeg_.counted_frames()} * samples_per_frame_ - padding + DECODER_DELAY;
        }
    }
    return next_header();
}

DecodeStatus MpegSongDecoder::seek(int32_t frame, int32_t& decoded) {
    // A fresh decoder lands a few frames early and decodes up to the frame
    // asked for unheard: a Layer III frame borrows bits from the frames before
    // it and overlaps the one before, and would otherwise come out silent. A
    // frame behind is gone back to by the place its header was found at (or
    // from the file's start when it was never found); one ahead is reached by
    // passing over the headers on the way.
    int32_t from = frame;
    if (frame != decoded) {
        mpeg_.reset(stereo_);
        from = std::max<int32_t>(0, frame - (layer_ == 3 ? SEEK_PREROLL_FRAMES : 1));
    }
    HeaderStatus last = HeaderStatus::ok;
    if (from > decoded) {
        decoded += mpeg_.skip_frames(from - decoded, last);
    } else if (from < decoded && from < mpeg_.frames_found()) {
        if (!mpeg_.seek_to_frame(from, last)) return DecodeStatus::cannot_open;
        decoded = from;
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
    frame_ = decoded;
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
