// SPDX-License-Identifier: MIT
#include "mp3/sndfile_decoder.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// What the header line names: the container (and the codec in it) and how
// its samples are written.
struct FormatName {
    const char* kind;
    const char* samples;   // "16-bit", "32-bit float", "float" for a lossy codec decoded to floats
};

bool name_format(int format, FormatName& name) {
    switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_FLAC: name.kind = "FLAC"; break;
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_RF64: name.kind = "WAV"; break;
    case SF_FORMAT_OGG:
        name.kind = (format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS ? "Opus" : "Ogg Vorbis";
        break;
    default: return false;
    }
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: name.samples = "8-bit"; break;
    case SF_FORMAT_PCM_16: name.samples = "16-bit"; break;
    case SF_FORMAT_PCM_24: name.samples = "24-bit"; break;
    case SF_FORMAT_PCM_32: name.samples = "32-bit"; break;
    case SF_FORMAT_FLOAT: name.samples = "32-bit float"; break;
    case SF_FORMAT_DOUBLE: name.samples = "64-bit float"; break;
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS: name.samples = "float"; break;
    // Any other coding (MPEG audio or ADPCM in a WAV file, say) is not one
    // of these songs: MPEG audio is read by the MPEG decoder.
    default: return false;
    }
    return true;
}

// Where a channel goes in the stereo mix-down: its weight left and right.
struct Placing {
    float left, right;
};

constexpr float HALF_POWER = 0.70710678f;

Placing place(int map) {
    switch (map) {
    case SF_CHANNEL_MAP_LEFT:
    case SF_CHANNEL_MAP_FRONT_LEFT:
    case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER: return {1, 0};
    case SF_CHANNEL_MAP_RIGHT:
    case SF_CHANNEL_MAP_FRONT_RIGHT:
    case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER: return {0, 1};
    case SF_CHANNEL_MAP_REAR_LEFT:
    case SF_CHANNEL_MAP_SIDE_LEFT:
    case SF_CHANNEL_MAP_TOP_FRONT_LEFT:
    case SF_CHANNEL_MAP_TOP_REAR_LEFT: return {HALF_POWER, 0};
    case SF_CHANNEL_MAP_REAR_RIGHT:
    case SF_CHANNEL_MAP_SIDE_RIGHT:
    case SF_CHANNEL_MAP_TOP_FRONT_RIGHT:
    case SF_CHANNEL_MAP_TOP_REAR_RIGHT: return {0, HALF_POWER};
    case SF_CHANNEL_MAP_LFE: return {0, 0};
    default: return {HALF_POWER, HALF_POWER};   // centres, mono, and what has no side
    }
}

// The channels in the order FLAC and WAV write them when the file names no
// map: front left and right, centre, low frequency, then surround pairs.
int default_map(int channel, int channels) {
    if (channel < 2) return channel == 0 ? SF_CHANNEL_MAP_LEFT : SF_CHANNEL_MAP_RIGHT;
    if (channels == 4) return channel == 2 ? SF_CHANNEL_MAP_REAR_LEFT : SF_CHANNEL_MAP_REAR_RIGHT;
    if (channel == 2) return SF_CHANNEL_MAP_CENTER;
    if (channels == 5) return channel == 3 ? SF_CHANNEL_MAP_REAR_LEFT : SF_CHANNEL_MAP_REAR_RIGHT;
    if (channel == 3) return SF_CHANNEL_MAP_LFE;
    if (channels == 7 && channel == 4) return SF_CHANNEL_MAP_REAR_CENTER;
    const int k = channels == 7 ? channel - 5 : channel - 4;
    return k % 2 == 0 ? SF_CHANNEL_MAP_REAR_LEFT : SF_CHANNEL_MAP_REAR_RIGHT;
}

int16_t to_pcm16(float x) {
    const long v = std::lrint(x * 32768.0f);
    return static_cast<int16_t>(std::clamp(v, -32768L, 32767L));
}

}  // namespace

SndfileDecoder::~SndfileDecoder() { close(); }

void SndfileDecoder::close() {
    if (file_) sf_close(file_);
    file_ = nullptr;
    block_frames_ = 0;
}

// Each file channel's weight in the left and the right output, by the map
// the file names (the usual order when it names none).
void SndfileDecoder::weigh_channels() {
    std::vector<int> map(static_cast<size_t>(channels_));
    const int map_bytes = static_cast<int>(sizeof(int) * map.size());
    if (channels_ <= 2 || !sf_command(file_, SFC_GET_CHANNEL_MAP_INFO, map.data(), map_bytes))
        for (int c = 0; c < channels_; ++c) map[static_cast<size_t>(c)] = default_map(c, channels_);
    to_left_.assign(map.size(), 0);
    to_right_.assign(map.size(), 0);
    if (channels_ > 2) {
        // Weights that sum to one a side, so the mix-down never clips where
        // the channels did not.
        float left = 0, right = 0;
        for (size_t c = 0; c < map.size(); ++c) {
            const Placing p = place(map[c]);
            to_left_[c] = p.left;
            to_right_[c] = p.right;
            left += p.left;
            right += p.right;
        }
        const float scale = 1 / std::max({left, right, 1.0f});
        for (size_t c = 0; c < map.size(); ++c) {
            to_left_[c] *= scale;
            to_right_[c] *= scale;
        }
    }
}

DecodeStatus SndfileDecoder::open(const std::string& path, MpegInfo& info) {
    close();
    // Only plain files are songs.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return DecodeStatus::no_file;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return DecodeStatus::no_file;
    }
    SF_INFO sf{};
    read_at_ = 0;
    file_ = sf_open_fd(fd, SFM_READ, &sf, 1);
    FormatName name{};
    if (!file_) return DecodeStatus::no_song;
    if (!name_format(sf.format, name) || sf.channels < 1 || sf.samplerate < 1) {
        close();
        return DecodeStatus::no_song;
    }
    channels_ = sf.channels;
    out_channels_ = channels_ == 1 ? 1 : 2;
    frames_ = sf.frames;
    const int64_t blocks = (frames_ + SONG_BLOCK_FRAMES - 1) / SONG_BLOCK_FRAMES;
    counted_ = static_cast<int32_t>(std::min<int64_t>(blocks, INT32_MAX));
    weigh_channels();
    // Floats for a mix-down, and from a float file: its samples read as
    // integers would not be scaled.
    const int sub = sf.format & SF_FORMAT_SUBMASK;
    floats_ = channels_ > 2 || sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE;
    input_.assign(floats_ ? static_cast<size_t>(SONG_BLOCK_FRAMES) * channels_ : 0, 0);

    const double seconds = sf.samplerate > 0 ? static_cast<double>(frames_) / sf.samplerate : 0;
    info.bitrate_kbps = seconds > 0 ? static_cast<int32_t>(std::lround(st.st_size * 8.0 / seconds / 1000)) : 0;
    info.sample_rate = sf.samplerate;
    info.stereo = out_channels_ == 2 ? 1 : 0;
    info.mpeg_version = 0;
    info.mpeg25 = 0;
    info.layer = 0;
    info.samples_per_frame = SONG_BLOCK_FRAMES;
    info.id3v2_length = 0;
    std::snprintf(info.format, sizeof info.format, "%s %s%s%d channel%s", name.kind, name.samples,
                  name.samples[0] ? " " : "", channels_, channels_ == 1 ? "" : "s");
    const DecodeStatus s = read_block();
    if (s != DecodeStatus::ok) return s;
    return has_frame() ? DecodeStatus::ok : DecodeStatus::no_song;
}

// The next block of the file: as 16-bit samples straight into pcm_, or as
// floats into input_; none at the end of the song.
DecodeStatus SndfileDecoder::read_block() {
    const sf_count_t got = floats_ ? sf_readf_float(file_, input_.data(), SONG_BLOCK_FRAMES)
                                   : sf_readf_short(file_, pcm_, SONG_BLOCK_FRAMES);
    block_frames_ = got > 0 ? static_cast<int>(got) : 0;
    block_at_ = read_at_;
    read_at_ += block_frames_;
    if (got < SONG_BLOCK_FRAMES && sf_error(file_) != SF_ERR_NO_ERROR) {
        block_frames_ = 0;
        return DecodeStatus::read_error;
    }
    return DecodeStatus::ok;
}

DecodeStatus SndfileDecoder::decode_frame(SongPcmHook hook, void* context) {
    if (!file_ || block_frames_ == 0) return DecodeStatus::rejected;
    const int frames = block_frames_;
    const float* in = input_.data();
    if (floats_ && channels_ <= 2) {
        for (int i = 0; i < frames * channels_; ++i) pcm_[i] = to_pcm16(in[i]);
    } else if (floats_) {
        for (int f = 0; f < frames; ++f) {
            const float* x = in + static_cast<size_t>(f) * channels_;
            float left = 0, right = 0;
            for (int c = 0; c < channels_; ++c) {
                left += to_left_[static_cast<size_t>(c)] * x[c];
                right += to_right_[static_cast<size_t>(c)] * x[c];
            }
            pcm_[2 * f] = to_pcm16(left);
            pcm_[2 * f + 1] = to_pcm16(right);
        }
    }
    for (int done = 0; done < frames; done += PCM_BLOCK_FRAMES)
        hook(context, pcm_ + static_cast<size_t>(done) * out_channels_, std::min(PCM_BLOCK_FRAMES, frames - done),
             block_at_ + done);
    return read_block();
}

DecodeStatus SndfileDecoder::seek(int32_t frame, int32_t& decoded) {
    if (!file_) return DecodeStatus::cannot_open;
    if (frame == decoded) return DecodeStatus::ok;
    const int64_t to = std::min<int64_t>(int64_t{frame} * SONG_BLOCK_FRAMES, frames_);
    if (sf_seek(file_, to, SEEK_SET) < 0) {
        // Past the end of a file whose length was only estimated: nothing stands.
        block_frames_ = 0;
        decoded = counted_;
        return DecodeStatus::ok;
    }
    read_at_ = to;
    // Past the end, the frames the song holds are behind the reading.
    decoded = static_cast<int32_t>((to + SONG_BLOCK_FRAMES - 1) / SONG_BLOCK_FRAMES);
    return read_block();
}
