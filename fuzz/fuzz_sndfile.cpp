// SPDX-License-Identifier: MIT
// FLAC, Ogg (Vorbis, Opus) and WAV files: the engine's libsndfile decoder as the
// engine drives it (open, decode blocks, seek to a block and decode on), and the
// tag reader on the same file, whose texts must come back within their widths.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/scratch_file.h"
#include "library/song_list.h"
#include "mp3/sndfile_decoder.h"
#include "library/song_tags.h"

// libsndfile 1.2.0 leaves the Vorbis decoder's header record of an Ogg stream
// it refuses halfway through its headers: the library's leak, not the engine's.
extern "C" const char* __lsan_default_suppressions() { return "leak:libvorbis.so\n"; }

namespace {

SongList* songs = nullptr;

void check(bool ok) {
    if (!ok) __builtin_trap();
}

void drop_pcm(void*, const int16_t* samples, int frames, int64_t position) {
    check(frames > 0 && frames <= PCM_BLOCK_FRAMES && position >= 0);
    volatile int16_t sink = samples[frames - 1];
    (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    songs = new SongList;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = write_scratch("song.flac", data, size);
    // One decoder for the whole run, as the engine keeps its own from song to song.
    static SndfileDecoder decoder;
    MpegInfo info;
    if (decoder.open(path, info) == DecodeStatus::ok) {
        check(info.samples_per_frame == SONG_BLOCK_FRAMES && info.sample_rate > 0);
        check(std::memchr(info.format, '\0', sizeof info.format) != nullptr);
        int32_t decoded = 0;
        for (int block = 0; block < 24 && decoder.has_frame(); ++block) {
            if (decoder.decode_frame(drop_pcm, nullptr) != DecodeStatus::ok) break;
            ++decoded;
            if (block == 8 && decoder.seek(3, decoded) != DecodeStatus::ok) break;
        }
        decoder.close();
    }
    songs->song_count = 0;
    song_list_add(*songs, path.c_str(), SONG_MPEG);
    const SongEntry& e = songs->entry[0];
    SongTags tags;
    if (read_song_tag(*songs, 0, &tags) == 1) {
        // Each text within its width in characters, as the record holds it.
        for (const std::string* text : {&tags.title, &tags.artist, &tags.album, &tags.comment})
            check(utf8_prefix(*text, TAG_TEXT_CHARACTERS) == *text);
        check(utf8_prefix(tags.year, TAG_YEAR_CHARACTERS) == tags.year);
        check(e.title == tags.title && e.artist == tags.artist);
    }
    return 0;
}
