// SPDX-License-Identifier: MIT
// The engine's decoders: one song file read frame by frame into signed 16-bit
// PCM. An MPEG file's frames are its own; a file of any other kind is read in
// blocks of SONG_BLOCK_FRAMES sample frames, each standing for one MPEG Layer
// III frame, so that every count of frames (seeks, bookmarks, the heard
// frame, the time stretch) means the same for every kind of song.
#pragma once
#include <cstdint>
#include <string>

#include "mp3/mpeg_decoder.h"
#include "mp3/mpeg_engine.h"

constexpr int SONG_BLOCK_FRAMES = 1152;

// Layer III frames a seek decodes unheard before the frame asked for: room
// for the bit reservoir (511 bytes) down to 64 kbit/s, and the overlap.
constexpr int SEEK_PREROLL_FRAMES = 4;

// Receives a decoder's PCM as PcmHook does, with the song position of its
// first sample frame: frame n's output starts at (n - 1) x samples_per_frame,
// and what a decoder trims from a frame's output keeps its positions (the
// block after it starts further on).
using SongPcmHook = void (*)(void* context, const int16_t* samples, int frames, int64_t position);

enum class DecodeStatus {
    ok,
    no_song,        // opened, but no frame of a song this decoder knows was found
    no_file,        // there is no plain file to open by the path
    cannot_open,    // the file opened first cannot be opened again by its path
    read_error,     // the file cannot be read
    rejected,       // the decoder rejects the frame
};

class SongDecoder {
public:
    virtual ~SongDecoder() = default;
    // Opens the file and reads up to its first frame; the song's format goes
    // to info. ok when a frame stands to be decoded.
    virtual DecodeStatus open(const std::string& path, MpegInfo& info) = 0;
    virtual void close() = 0;
    // A frame stands to be decoded: false once the song has ended.
    virtual bool has_frame() const = 0;
    // Decodes the frame that stands (its PCM to hook, at most PCM_BLOCK_FRAMES
    // sample frames a call, each block with its song position) and reads up
    // to the one after it.
    virtual DecodeStatus decode_frame(SongPcmHook hook, void* context) = 0;
    // Goes to the place after `frame` frames of the song, so that the next
    // frame decoded is frame + 1 (the first frame is 1); what the frames
    // before it leave in the decoder (an MPEG bit reservoir) is decoded
    // unheard. `decoded` gives the frames behind the reading before the
    // call and takes them after it: fewer than asked when the song ends first.
    virtual DecodeStatus seek(int32_t frame, int32_t& decoded) = 0;
    // The frames the song holds, as its file tells; 0 when it does not.
    virtual int32_t counted_frames() const = 0;
};

// An MPEG audio file through MpegDecoder: its ID3v2 tag skipped, its frames
// found by their headers. A file whose Info header counts its frames and
// whose encoder tag gives the encoder's delay and padding is trimmed to the
// sound that was encoded (the decoder's own delay of 529 sample frames
// counted in): the first and the last frames give fewer sample frames, and
// every frame keeps its number.
class MpegSongDecoder final : public SongDecoder {
public:
    bool prepare() { return mpeg_.prepare(); }
    DecodeStatus open(const std::string& path, MpegInfo& info) override;
    void close() override { mpeg_.close(); }
    bool has_frame() const override { return mpeg_.has_header(); }
    DecodeStatus decode_frame(SongPcmHook hook, void* context) override;
    DecodeStatus seek(int32_t frame, int32_t& decoded) override;
    int32_t counted_frames() const override { return mpeg_.counted_frames(); }

private:
    DecodeStatus from_start(MpegInfo* info);
    DecodeStatus next_header();

    MpegDecoder mpeg_;
    bool stereo_ = true;
    int layer_ = 3;
    int samples_per_frame_ = 1152;
    int32_t frame_ = 0;            // frames decoded or passed since the start
    // The encoded sound's span in the decoded output from the first frame
    // after the Info frame (sample frames); end 0 while none is known.
    int64_t sound_begin_ = 0, sound_end_ = 0;
};

// The kind of decoder a file needs, told by its first bytes: true for a
// FLAC, Ogg (Vorbis or Opus) or RIFF WAVE file (SndfileDecoder), false for
// anything else, which is taken for MPEG audio.
bool is_sndfile_song(const std::string& path);
