// SPDX-License-Identifier: MIT
// The ID3v2 skip, the MPEG header reader and the decoder behind it, as the engine
// drives them: open, skip a tag, find the first header, then decode and pass over frames.
#include <cstdint>

#include "fuzz/scratch_file.h"
#include "mp3/mpeg_decoder.h"

namespace {
void drop_pcm(void*, const int16_t* samples, int frames) {
    volatile int16_t sink = frames > 0 ? samples[frames - 1] : 0;
    (void)sink;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = write_scratch("song.mp3", data, size);
    // One decoder for the whole run, as the engine keeps one from song to song:
    // setting up the library's handle cost more than most inputs.
    static MpegDecoder decoder;
    if (!decoder.prepare() || !decoder.open(path)) return 0;
    int32_t id3v2_length = 0;
    if (!decoder.skip_id3v2(id3v2_length) && !decoder.reopen()) return 0;
    if (decoder.read_header() != HeaderStatus::ok) return 0;
    decoder.read_crc();
    const MpegHeader& h = decoder.header();
    if (!decoder.reset(h.mode != 3)) return 0;
    for (int frame = 0; frame < 64; ++frame) {
        if (decoder.decode_frame(drop_pcm, nullptr) != 0) break;
        if (decoder.read_header() != HeaderStatus::ok) break;
        decoder.read_crc();
        if (frame == 8) {
            HeaderStatus last;
            if (decoder.skip_frames(16, last) < 16) break;
        }
    }
    return 0;
}
