// SPDX-License-Identifier: MIT
// The song files read through libsndfile, told by their first four bytes: FLAC,
// Ogg (Vorbis or Opus) and RIFF or RF64 WAVE. Anything else a song list holds
// for the turntable is MPEG audio.
#pragma once
#include <cstring>

constexpr int SONG_MAGIC_BYTES = 4;

inline bool is_sndfile_magic(const unsigned char (&first)[SONG_MAGIC_BYTES]) {
    for (const char* m : {"fLaC", "OggS", "RIFF", "RF64"})
        if (std::memcmp(first, m, SONG_MAGIC_BYTES) == 0) return true;
    return false;
}
