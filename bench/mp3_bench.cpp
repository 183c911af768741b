// SPDX-License-Identifier: MIT
// Measurements of the MPEG engine, run by bench/mp3_bench.py:
//   mp3_bench decode FILE         decodes the whole file as the engine does, without sound:
//                                 converted and copied as for the deck
//   mp3_bench seek FILE RUNS      times seeks from the end back to the middle (headless sound)
//   mp3_bench song FILE           decodes the whole file through the engine's decoder for its
//                                 kind (FLAC, Ogg Vorbis, Opus and WAV too), converted and copied
//                                 as for the deck
#include <allegro.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mp3/mpeg_decoder.h"
#include "mp3/mpeg_engine.h"
#include "mp3/sndfile_decoder.h"
#include "mp3/song_decoder.h"
#include "tests/support/headless_sound.h"

namespace {

struct Sink {
    bool stereo = true;
    uint64_t frames = 0;
    uint64_t sum = 0;   // keeps the conversion from being optimised away
    uint16_t out[PCM_BLOCK_FRAMES * 2];
    uint16_t deck[PCM_BLOCK_FRAMES * 2];
};

void sink_pcm(void* context, const int16_t* pcm, int frames) {
    auto* s = static_cast<Sink*>(context);
    mpeg_convert_pcm(pcm, s->out, frames, s->stereo, false);
    std::memcpy(s->deck, s->out, sizeof(uint16_t) * static_cast<size_t>(frames) * (s->stereo ? 2 : 1));
    s->frames += static_cast<uint64_t>(frames);
    s->sum += s->out[0] + s->deck[frames - 1];
}

void sink_song_pcm(void* context, const int16_t* pcm, int frames, int64_t) { sink_pcm(context, pcm, frames); }

int decode(const char* path) {
    install_allegro(SYSTEM_NONE, &errno, atexit);
    MpegDecoder dec;
    if (!dec.prepare() || !dec.open(path)) return 1;
    int32_t id3 = 0;
    if (!dec.skip_id3v2(id3)) dec.reopen();
    if (dec.read_header() != HeaderStatus::ok) return 1;
    Sink sink;
    sink.stereo = dec.header().mode != 3;
    dec.reset(sink.stereo);
    auto start = std::chrono::steady_clock::now();
    int32_t frames = 0;
    do {
        dec.read_crc();
        if (dec.decode_frame(sink_pcm, &sink) != 0) break;
        ++frames;
    } while (dec.read_header() == HeaderStatus::ok);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("frames %d samples %llu seconds %.3f (%llu)\n", frames, static_cast<unsigned long long>(sink.frames),
                took, static_cast<unsigned long long>(sink.sum % 7));
    return 0;
}

int decode_song(const char* path) {
    install_allegro(SYSTEM_NONE, &errno, atexit);
    MpegSongDecoder mpeg;
    SndfileDecoder sndfile;
    SongDecoder* dec = &mpeg;
    if (is_sndfile_song(path)) dec = &sndfile;
    if (!mpeg.prepare()) return 1;
    MpegInfo info;
    if (dec->open(path, info) != DecodeStatus::ok) return 1;
    Sink sink;
    sink.stereo = info.stereo != 0;
    auto start = std::chrono::steady_clock::now();
    int32_t frames = 0;
    while (dec->has_frame() && dec->decode_frame(sink_song_pcm, &sink) == DecodeStatus::ok) ++frames;
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("frames %d samples %llu seconds %.3f (%llu)\n", frames, static_cast<unsigned long long>(sink.frames),
                took, static_cast<unsigned long long>(sink.sum % 7));
    return 0;
}

int seek(const char* path, int runs) {
    headless_sound_setup();
    if (!headless_allegro_start(8) || !mpeg_engine_start()) return 1;
    if (!mpeg_open(path, 9216)) return 1;
    mpeg_poll();
    // The number of frames, from one seek far past the end.
    mpeg_seek(INT32_MAX / 2);
    const int32_t last = mpeg_decoded_frames();
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        mpeg_seek(last - 10);
        mpeg_poll();
        auto start = std::chrono::steady_clock::now();
        mpeg_seek(last / 2);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (mpeg_decoded_frames() < last / 2) return 1;   // past it by the first chunk
        mpeg_poll();
    }
    std::sort(ms.begin(), ms.end());
    std::printf("frames %d seek_ms_median %.2f min %.2f max %.2f\n", last, ms[ms.size() / 2], ms.front(), ms.back());
    mpeg_close();
    headless_allegro_stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "decode") == 0) return decode(argv[2]);
    if (argc >= 3 && std::strcmp(argv[1], "seek") == 0) return seek(argv[2], argc > 3 ? std::atoi(argv[3]) : 7);
    if (argc >= 3 && std::strcmp(argv[1], "song") == 0) return decode_song(argv[2]);
    std::fprintf(stderr, "usage: mp3_bench decode FILE | seek FILE [RUNS] | song FILE\n");
    return 2;
}
