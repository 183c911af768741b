// SPDX-License-Identifier: MIT
// Program-wide values that every player reads and some change while running.
#pragma once
#include <cstdint>

struct SAMPLE;  // Allegro sample

constexpr int MAX_SAMPLE_PADS = 10;

// Sound is installed without attenuation per voice: a centred voice at volume
// 255 is heard at its own level, as CD tracks and modules are. The MP3 stream
// and the sample pads share the output, so they play at half that (the level
// eight reserved voices used to give); with one voice (-a) the stream plays at
// its own level.
constexpr int SHARED_VOICE_VOLUME = 128;
constexpr int mp3_voice_volume(int32_t voices) { return voices == 1 ? 255 : SHARED_VOICE_VOLUME; }

struct PlayerSettings {
    uint8_t volume = 255;          // digital volume 0..255
    uint8_t pan = 127;             // 0 left .. 255 right
    uint8_t cd_drive_index = 0;    // index into the CD drive list
    uint8_t cd_continuous = 0;     // next CD track follows by itself
    int32_t pitch_offset = 0;      // Hz carried from one MP3 song to the next
    uint32_t sample_count = 0;     // pads loaded, 0..10
    SAMPLE* samples[MAX_SAMPLE_PADS] = {};
    float pitch_step = 1.6f;       // thousandths of the sample rate per pitch key
    int32_t voices = 8;            // digital voices outside module play
    uint8_t no_mp3 = 0;
    uint8_t no_mod = 0;
    uint8_t vu_meter = 0;
    uint8_t tags_loaded = 0;
    uint32_t stream_length = 9216; // MPEG stream half length in sample frames
};
