// SPDX-License-Identifier: MIT
// Decoded PCM goes into a ring of 36864 sample frames, each stamped with the
// number of the MPEG frame it came from; the ring hands the audio stream one
// half (stream_length frames) at a time, and the stamps travel with it, so the
// stamp under the voice's play position is the frame being heard. The stream
// itself runs STREAM_OVERSAMPLING times faster than the song: each song sample
// frame goes into it as that many, and the engine turns the voice's positions
// and frequencies to and from the song's own.
//
// The halves are handed over from the sound thread, right before each
// fragment is mixed (a fragment goes at least twice into a half), and also
// whenever the engine is polled; decoding into the ring is the poller's. One
// lock covers the ring, the stream and the stamps.
#include "mp3/mpeg_engine.h"

#include <allegro.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "mp3/mpeg_decoder.h"
#include "platform/allegro_system.h"

namespace {

constexpr int RING_FRAMES = 36864;
constexpr uint16_t SILENCE = 0x8000;
constexpr int K = STREAM_OVERSAMPLING;
// Allegro keeps a voice's frequency as Hz << 12 in an int.
constexpr int VOICE_HZ_LIMIT = INT_MAX >> 12;

struct Engine {
    std::recursive_mutex lock;
    MpegEngine view;
    MpegDecoder decoder;
    bool started = false;
    bool open = false;
    bool decoding = false;
    bool draining = false;
    std::string path;
    int stream_length = 9216;
    int channels = 2;
    AUDIOSTREAM* stream = nullptr;
    void* offered_half = nullptr;   // offered by the stream, not filled yet
    bool chunk_given = false;       // since the stream was made
    bool voice_stopped = false;     // by mpeg_voice_stop: the stream takes no sound
    // The voice's pan and volume as last set: a seek's fresh voice gets them back.
    int voice_pan = 128;
    int voice_volume = 255;
    std::unique_ptr<uint16_t[]> ring;
    std::unique_ptr<int32_t[]> ring_stamps;
    std::unique_ptr<int32_t[]> stream_stamps;   // one per song sample frame of the stream
    int stream_frames = 0;          // length of the stream's sample in song sample frames
    // The song sample frame handed to the stream last, and its stamp: the
    // stream holds the song one sample frame late (mpeg_oversample).
    uint16_t carry[2] = {SILENCE, SILENCE};
    int32_t carry_stamp = -1;
    int mix_rate = 0;               // Allegro's mixing rate
    int ring_write = 0;
    int ring_read = 0;
    int ring_fill = 0;
    int32_t last_stamp = 0;
    int32_t decoded_frames = 0;
    MpegChunkObserver observer = nullptr;
    void* observer_context = nullptr;
    bool timer_feeding = false;     // mpeg_feed_by_timer's timer is installed
};

Engine eng;
using Hold = std::lock_guard<std::recursive_mutex>;

[[noreturn]] void fatal(const char* text) {
    std::fputs(text, stderr);
    std::fflush(stderr);
    std::exit(-1);
}

template <typename T>
std::unique_ptr<T[]> allocate(size_t n) {
    std::unique_ptr<T[]> p(new (std::nothrow) T[n]);
    if (!p) fatal("Unable to allocate write buffer\n");
    return p;
}

// A length that divides the ring, so that chunks never wrap: the largest
// divisor of 36864 that is not above the length asked for (at least 1).
int usable_stream_length(uint32_t asked) {
    if (asked >= RING_FRAMES) return RING_FRAMES;
    int n = asked < 1 ? 1 : static_cast<int>(asked);
    while (RING_FRAMES % n != 0) --n;
    return n;
}

// The smallest divisor of the ring that is not below the length asked for.
int stream_length_at_least(int asked) {
    int n = std::max(1, asked);
    while (n < RING_FRAMES && RING_FRAMES % n != 0) ++n;
    return std::min(n, RING_FRAMES);
}

// A half must hold two of the sound driver's fragments (in song sample
// frames), or the mixer could run through a whole half between two
// hand-overs: shorter halves are made that long.
int stream_length_for(uint32_t asked, int sample_rate) {
    int length = usable_stream_length(asked);
    const int fragment = digi_driver && digi_driver->buffer_size ? digi_driver->buffer_size() : 0;
    const int mix_rate = get_mixer_frequency();
    if (fragment > 0 && mix_rate > 0) {
        const int64_t needed = (int64_t{2} * fragment * sample_rate + mix_rate - 1) / mix_rate;
        if (length < needed) length = stream_length_at_least(static_cast<int>(needed));
    }
    return length;
}

void recompute_second() {
    const MpegInfo& info = eng.view.info;
    if (info.sample_rate <= 0) return;
    int64_t frame = eng.view.current_frame.load(std::memory_order_relaxed);
    eng.view.current_second.store(static_cast<int32_t>(frame * info.samples_per_frame / info.sample_rate),
                                  std::memory_order_relaxed);
}

void set_current_frame(int32_t frame) {
    eng.view.current_frame.store(frame, std::memory_order_relaxed);
    recompute_second();
}

void stop_stream() {
    if (eng.stream) stop_audio_stream(eng.stream);
    eng.stream = nullptr;
    eng.offered_half = nullptr;
    eng.chunk_given = false;
    eng.ring_write = eng.ring_read = eng.ring_fill = 0;
    eng.view.level_word.store(nullptr, std::memory_order_relaxed);
}

void make_stream() {
    stop_stream();
    const MpegInfo& info = eng.view.info;
    eng.stream = play_audio_stream(K * eng.stream_length, 16, info.stereo, K * info.sample_rate, eng.voice_volume,
                                   eng.voice_pan);
    if (!eng.stream) fatal("Unable to open audio device\n");
    eng.voice_stopped = false;
    eng.mix_rate = get_mixer_frequency();
    // Before the first chunk the stream plays silence.
    eng.carry[0] = eng.carry[1] = SILENCE;
    eng.carry_stamp = -1;
    // Allegro may split each half into several fragments of K x stream_length
    // frames; the stamps cover its whole sample.
    int frames = static_cast<int>(eng.stream->samp->len) / K;
    if (frames != eng.stream_frames || !eng.stream_stamps) {
        eng.stream_stamps = allocate<int32_t>(static_cast<size_t>(frames));
        eng.stream_frames = frames;
    }
    std::fill(eng.stream_stamps.get(), eng.stream_stamps.get() + frames, -1);
}

// Asks the stream for a half to fill, once; the answer is kept until it is used.
// A stopped voice takes nothing: Allegro would start it again with the next half.
bool stream_wants_data() {
    if (!eng.stream || eng.voice_stopped) return false;
    if (!eng.offered_half) eng.offered_half = get_audio_stream_buffer(eng.stream);
    return eng.offered_half != nullptr;
}

// One chunk of stream_length song sample frames into the offered half,
// oversampled. Each song frame of the stream carries the stamp of the sample
// that its first stream frame holds: the one handed before it.
void give_half(const uint16_t* samples, const int32_t* stamps) {
    const int len = eng.stream_length;
    auto* half = static_cast<uint16_t*>(eng.offered_half);
    const auto* base = static_cast<const uint16_t*>(eng.stream->samp->data);
    const int at = static_cast<int>((half - base) / eng.channels) / K;
    mpeg_oversample(samples, half, len, eng.channels, eng.carry);
    int32_t* to = eng.stream_stamps.get() + at;
    to[0] = eng.carry_stamp;
    std::memcpy(to + 1, stamps, sizeof(int32_t) * static_cast<size_t>(len - 1));
    eng.carry_stamp = stamps[len - 1];
    if (eng.observer) eng.observer(eng.observer_context, samples, stamps, len);
    free_audio_stream_buffer(eng.stream);
    eng.offered_half = nullptr;
    eng.chunk_given = true;
}

void hand_chunks() {
    const int len = eng.stream_length;
    while (eng.ring_fill >= len && stream_wants_data()) {
        give_half(eng.ring.get() + static_cast<size_t>(eng.ring_read) * eng.channels,
                  eng.ring_stamps.get() + eng.ring_read);
        eng.ring_read = (eng.ring_read + len) % RING_FRAMES;
        eng.ring_fill -= len;
    }
}

// The song sample frame of the stream under the voice, or -1 when the voice
// has no play position.
int voice_song_position() {
    int p = voice_get_position(eng.stream->voice);
    return p >= 0 && p / K < eng.stream_frames ? p / K : -1;
}

void update_audible() {
    if (!eng.stream || !eng.chunk_given) return;
    int p = voice_song_position();
    if (p >= 0) {
        const auto* base = static_cast<const uint16_t*>(eng.stream->samp->data);
        eng.view.level_word.store(base + static_cast<size_t>(p & ~1023) * K * eng.channels,
                                  std::memory_order_relaxed);
        int32_t stamp = eng.stream_stamps[p];
        if (stamp != -1) eng.view.current_frame.store(stamp, std::memory_order_relaxed);
    } else {
        eng.view.level_word.store(nullptr, std::memory_order_relaxed);
        eng.view.current_frame.store(eng.last_stamp + 1, std::memory_order_relaxed);
    }
    recompute_second();
}

// Appends frames of stored samples with one stamp to the ring, in pieces that
// end at the ring's end. Returns the frames that fitted.
int ring_append(const uint16_t* samples, int frames, int32_t stamp) {
    int done = 0;
    while (done < frames && eng.ring_fill < RING_FRAMES) {
        int piece = std::min({frames - done, RING_FRAMES - eng.ring_write, RING_FRAMES - eng.ring_fill});
        uint16_t* to = eng.ring.get() + static_cast<size_t>(eng.ring_write) * eng.channels;
        if (samples)
            std::memcpy(to, samples + static_cast<size_t>(done) * eng.channels,
                        sizeof(uint16_t) * static_cast<size_t>(piece * eng.channels));
        else
            std::fill(to, to + piece * eng.channels, SILENCE);
        std::fill(eng.ring_stamps.get() + eng.ring_write, eng.ring_stamps.get() + eng.ring_write + piece, stamp);
        eng.ring_write = (eng.ring_write + piece) % RING_FRAMES;
        eng.ring_fill += piece;
        done += piece;
    }
    return done;
}

// The decoder's hook: one block of decoded PCM into the ring.
void mpeg_pcm_out(void*, const int16_t* pcm, int frames) {
    Hold hold(eng.lock);
    uint16_t stored[PCM_BLOCK_FRAMES * 2];
    mpeg_convert_pcm(pcm, stored, frames, eng.channels == 2, eng.view.mpeg_surround.load(std::memory_order_relaxed));
    eng.last_stamp = eng.decoded_frames;
    int done = ring_append(stored, frames, eng.decoded_frames);
    if (done < frames) {
        // Only a stream that changes its format midway gives a frame larger
        // than the room its first header asked for. Waiting here could wait on a
        // stopped voice for ever, so what does not fit after one hand-over is lost.
        hand_chunks();
        ring_append(stored + static_cast<size_t>(done) * eng.channels, frames - done, eng.decoded_frames);
    }
    hand_chunks();
}

// The end of the song is heard once the voice plays the silence behind the
// last decoded frame. A stream that was never handed sound has nothing to play out.
bool output_busy() {
    if (eng.ring_fill > 0) return true;
    if (!eng.stream || !eng.chunk_given) return false;
    int p = voice_song_position();
    return !(p >= 0 && eng.stream_stamps[p] == eng.last_stamp + 1);
}

// The stream asks for a half before the one handed last has been heard; it
// gets silence, so that the last chunk of the song plays out whole.
void feed_silence_while_draining() {
    if (eng.ring_fill > 0 || !stream_wants_data()) return;
    ring_append(nullptr, eng.stream_length, eng.last_stamp + 1);
    hand_chunks();
}

// Draining: a chunk short of a half is made whole with silence, and the
// halves the stream asks for after the last one get silence.
void drain_feed() {
    if (eng.ring_fill > 0 && eng.ring_fill < eng.stream_length)
        ring_append(nullptr, eng.stream_length - eng.ring_fill, eng.last_stamp + 1);
    hand_chunks();
    feed_silence_while_draining();
}

// The sound thread's turn, right before a fragment is mixed.
void feed_from_mixer() {
    Hold hold(eng.lock);
    if (!eng.open || !eng.stream) return;
    if (eng.draining)
        drain_feed();
    else if (eng.decoding)
        hand_chunks();
}

HeaderStatus read_next_header() {
    HeaderStatus s = eng.decoder.read_header();
    if (s == HeaderStatus::read_error) fatal("error reading mpeg bitstream. exiting.\n");
    if (s == HeaderStatus::ok) eng.decoder.read_crc();
    return s;
}

// The file from its start: the ID3v2 tag skipped, or the file opened again so
// that reading starts at byte 0. The length of the tag goes to info.
void skip_id3v2() {
    int32_t length = 0;
    if (!eng.decoder.skip_id3v2(length)) {
        if (!eng.decoder.reopen()) fatal("could not reopen file");
        length = 0;
    }
    eng.view.info.id3v2_length = length;
}

int end_decoding() {
    eng.decoding = false;
    if (output_busy()) {
        eng.draining = true;
        return 0;
    }
    stop_stream();
    return -1;
}

int step_draining() {
    drain_feed();
    update_audible();
    if (output_busy()) return 0;
    eng.draining = false;
    stop_stream();
    return -1;
}

int mpeg_step() {
    Hold hold(eng.lock);
    if (!eng.open) return -1;
    if (eng.draining) return step_draining();
    const int room = eng.view.info.samples_per_frame;
    if (RING_FRAMES - eng.ring_fill < room) {
        hand_chunks();
        update_audible();
        if (RING_FRAMES - eng.ring_fill < room) return 0;
    }
    if (!eng.decoder.has_header()) return end_decoding();   // a seek went past the end
    ++eng.decoded_frames;
    if (eng.decoder.decode_frame(mpeg_pcm_out, nullptr) != 0) {
        mpeg_close();
        return -1;
    }
    update_audible();
    if (read_next_header() == HeaderStatus::ok) return 1;
    return end_decoding();
}

// The voice's frequency for a song frequency. Allegro's mixer truncates a
// voice's step to 1/256 of its mixing rate; half a step more makes it the
// nearest step. limit: the largest the voice may be given.
int stream_hz(int hz, int limit) {
    if (hz <= 0) return 0;
    return static_cast<int>(std::min<int64_t>(int64_t{hz} * K + eng.mix_rate / 512, limit));
}

// A sweep moves the voice's frequency every 16 mixed samples and only stops
// once a step reaches its target: the target leaves room for one step past it.
int sweep_limit(int milliseconds) {
    const int64_t n = int64_t{eng.mix_rate / 16} * std::max(0, milliseconds);
    const int64_t steps = n > 1999 ? n / 1000 : 1;
    if (steps == 1) return VOICE_HZ_LIMIT;   // one step lands on the target
    return static_cast<int>(int64_t{VOICE_HZ_LIMIT} * steps / (steps + 1));
}

}  // namespace

MpegEngine& mpeg_engine() { return eng.view; }

void mpeg_convert_pcm(const int16_t* __restrict in, uint16_t* __restrict out, int frames, bool stereo,
                      bool surround) {
    if (!stereo) {
        for (int i = 0; i < frames; ++i) out[i] = static_cast<uint16_t>(in[i]) ^ 0x8000;
        return;
    }
    // Left flips its top bit; right too, and with surround all its other bits
    // as well: 65535 - u, so that the signed s becomes -s - 1.
    const uint16_t right_mask = surround ? 0x7FFF : 0x8000;
    for (int i = 0; i < frames; ++i) {
        out[2 * i] = static_cast<uint16_t>(in[2 * i]) ^ 0x8000;
        out[2 * i + 1] = static_cast<uint16_t>(in[2 * i + 1]) ^ right_mask;
    }
}

bool mpeg_engine_start() {
    if (eng.started) return true;
    if (!eng.decoder.prepare()) return false;
    eng.started = true;
    sound_add_feeder(feed_from_mixer);
    return true;
}

bool mpeg_open(const char* host_path, uint32_t stream_length) {
    if (eng.open) mpeg_close();
    if (!mpeg_engine_start()) return false;
    Hold hold(eng.lock);
    // The whole path is kept: seeks open the file again by it.
    eng.path = host_path;
    if (!eng.decoder.open(eng.path)) return false;
    skip_id3v2();
    HeaderStatus s = eng.decoder.read_header();
    if (s == HeaderStatus::read_error) fatal("error reading mpeg bitstream. exiting.\n");
    if (s != HeaderStatus::ok) {
        eng.decoder.close();
        return false;
    }
    eng.decoder.read_crc();
    const MpegHeader& h = eng.decoder.header();
    MpegInfo& info = eng.view.info;
    info.bitrate_kbps = header_bitrate_kbps(h);
    info.sample_rate = header_sample_rate(h);
    info.stereo = h.mode == 3 ? 0 : 1;
    info.mpeg_version = h.id == 1 ? 1 : 2;
    info.mpeg25 = h.mpeg25 ? 1 : 0;
    info.layer = h.layer;
    info.samples_per_frame = header_samples_per_frame(h);
    if (!eng.decoder.reset(info.sample_rate, info.stereo != 0)) {
        eng.decoder.close();
        return false;
    }
    eng.channels = info.stereo ? 2 : 1;
    eng.stream_length = stream_length_for(stream_length, info.sample_rate);
    eng.ring = allocate<uint16_t>(static_cast<size_t>(RING_FRAMES) * eng.channels);
    eng.ring_stamps = allocate<int32_t>(RING_FRAMES);
    eng.stream_stamps.reset();
    make_stream();
    eng.decoded_frames = 0;
    eng.last_stamp = 0;
    set_current_frame(0);
    eng.open = true;
    eng.decoding = true;
    eng.draining = false;
    return true;
}

int mpeg_poll() {
    {
        Hold hold(eng.lock);
        if (!eng.open || (!eng.decoding && !eng.draining)) return -1;
    }
    int r;
    do r = mpeg_step();
    while (r == 1);
    return r;
}

int mpeg_timer_callback() { return mpeg_poll(); }

int32_t mpeg_counted_frames() { return eng.open ? eng.decoder.counted_frames() : 0; }

namespace {
// Set on the timer's thread while it polls: a poll that closes the song (a
// frame the decoder rejects) must not remove the timer from inside its call.
thread_local bool in_timer_feed = false;

void timer_feed() {
    in_timer_feed = true;
    mpeg_timer_callback();
    in_timer_feed = false;
}
}  // namespace

void mpeg_feed_by_timer(int period_ms) {
    if (in_timer_feed) return;
    if (eng.timer_feeding) remove_int(timer_feed);   // waits for a call in progress
    eng.timer_feeding = false;
    if (period_ms <= 0) return;
    if (install_int(timer_feed, std::max(1, period_ms)) == 0) eng.timer_feeding = true;
}

int mpeg_seek(int32_t frame) {
    Hold hold(eng.lock);
    if (!eng.open) return -1;
    const bool was_draining = eng.draining;
    if (eng.decoding) {
        stop_stream();
        eng.decoding = eng.draining = false;
    }
    const MpegInfo& info = eng.view.info;
    if (frame != eng.decoded_frames) eng.decoder.reset(info.sample_rate, info.stereo != 0);
    HeaderStatus last = HeaderStatus::ok;
    if (frame > eng.decoded_frames) {
        eng.decoded_frames += eng.decoder.skip_frames(frame - eng.decoded_frames, last);
    } else if (frame < eng.decoded_frames) {
        if (!eng.decoder.reopen()) fatal("could not reopen file");
        skip_id3v2();
        eng.decoded_frames = 0;
        if (read_next_header() != HeaderStatus::ok) {
            stop_stream();
            eng.decoding = eng.draining = false;
            return -1;
        }
        eng.decoded_frames += eng.decoder.skip_frames(frame, last);
    }
    if (last == HeaderStatus::read_error) fatal("error reading mpeg bitstream. exiting.\n");
    if (last == HeaderStatus::ok && eng.decoder.has_header()) eng.decoder.read_crc();
    if (!was_draining) {
        set_current_frame(eng.decoded_frames);
        make_stream();
    }
    eng.draining = false;
    eng.decoding = true;
    return 0;
}

int mpeg_seek_relative(int32_t count) {
    int64_t target = int64_t{eng.view.current_frame.load(std::memory_order_relaxed)} + count;
    if (target < 0) target = 0;
    if (target > INT32_MAX) target = INT32_MAX;
    return mpeg_seek(static_cast<int32_t>(target));
}

bool mpeg_close() {
    // The list's timer first, outside the lock: its call in progress may be
    // waiting for the lock, and removing the timer waits for that call.
    mpeg_feed_by_timer(0);
    Hold hold(eng.lock);
    if (!eng.open) return false;
    eng.open = eng.decoding = eng.draining = false;
    stop_stream();
    eng.ring.reset();
    eng.ring_stamps.reset();
    eng.stream_stamps.reset();
    eng.stream_frames = 0;
    eng.decoder.close();
    return true;
}

void mpeg_voice_set_frequency(int hz) {
    Hold hold(eng.lock);
    if (eng.stream) voice_set_frequency(eng.stream->voice, stream_hz(hz, VOICE_HZ_LIMIT));
}

void mpeg_voice_sweep_frequency(int milliseconds, int hz) {
    Hold hold(eng.lock);
    if (eng.stream) voice_sweep_frequency(eng.stream->voice, milliseconds, stream_hz(hz, sweep_limit(milliseconds)));
}

void mpeg_voice_set_pan(int pan) {
    Hold hold(eng.lock);
    eng.voice_pan = std::clamp(pan, 0, 255);
    if (eng.stream) voice_set_pan(eng.stream->voice, pan);
}

void mpeg_voice_set_volume(int volume) {
    Hold hold(eng.lock);
    eng.voice_volume = std::clamp(volume, 0, 255);
    if (eng.stream) voice_set_volume(eng.stream->voice, volume);
}

void mpeg_voice_set_playmode(int mode) {
    Hold hold(eng.lock);
    if (eng.stream) voice_set_playmode(eng.stream->voice, mode);
}

void mpeg_voice_stop() {
    Hold hold(eng.lock);
    if (!eng.stream) return;
    voice_stop(eng.stream->voice);
    eng.voice_stopped = true;
}

void mpeg_voice_start() {
    Hold hold(eng.lock);
    if (!eng.stream) return;
    voice_start(eng.stream->voice);
    eng.voice_stopped = false;
}

void mpeg_voice_nudge(int count) {
    Hold hold(eng.lock);
    if (!eng.stream) return;
    int p = voice_get_position(eng.stream->voice);
    if (p < 0) return;
    int64_t to = int64_t{p} + int64_t{count} * K;
    if (to > 0 && to < int64_t{eng.stream_frames} * K) voice_set_position(eng.stream->voice, static_cast<int>(to));
}

int mpeg_voice() {
    Hold hold(eng.lock);
    return eng.stream ? eng.stream->voice : -1;
}

int32_t mpeg_decoded_frames() {
    Hold hold(eng.lock);
    return eng.decoded_frames;
}

int mpeg_stream_frames() {
    Hold hold(eng.lock);
    return eng.stream ? eng.stream_frames : 0;
}

int mpeg_stream_length() {
    Hold hold(eng.lock);
    return eng.stream ? eng.stream_length : 0;
}

void mpeg_set_chunk_observer(MpegChunkObserver observer, void* context) {
    Hold hold(eng.lock);
    eng.observer = observer;
    eng.observer_context = context;
}
