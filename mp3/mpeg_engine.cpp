// SPDX-License-Identifier: MIT
// Decoded PCM goes into a ring of 36864 sample frames, each stamped with the
// number of the MPEG frame it came from; the ring hands the deck one half
// (stream_length frames) at a time, and the stamps travel with it. The deck is
// played by the resampler at the song's frequency into Allegro's stream at the
// mixing rate, and each output frame remembers the stamp of the deck frame it
// was read at, so the stamp behind the output frame under the stream's voice
// is the frame being heard, whatever the buffering. A stamp covers a whole
// MPEG frame's samples, so stamps are kept as runs of equal ones: in the ring
// as run lengths, in the deck and the output as the frames where a run starts.
//
// Each deck half holds the song in order from a known place, and the half
// the deck goes into next is refilled with what comes next the way it plays:
// forwards the ring's next chunk, backwards the song before the half it is
// in, decoded there and then from a few frames before (the decoder goes back
// to a frame by the place its header was found at). A change of direction
// refills the other half the new way.
//
// The output is rendered (and the deck's halves handed over) from the sound
// thread, right before each fragment is mixed, and the deck's halves also
// whenever the engine is polled; decoding into the ring is the poller's. One
// lock covers the ring, the stream and the stamps.
#include "mp3/mpeg_engine.h"

#include <allegro.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "mp3/sndfile_decoder.h"
#include "mp3/song_decoder.h"
#include "core/stream_resampler.h"
#include "platform/allegro_system.h"

namespace {

constexpr int RING_FRAMES = 36864;
constexpr uint16_t SILENCE = 0x8000;
// A deck half is never shorter than this: the resampler's filter must fit in
// one half with room to move at the fastest rate.
constexpr int SHORTEST_DECK_HALF = 1024;
// The fastest the deck plays: song sample frames per output frame.
constexpr int FASTEST_RATE = 8;
// Output frames rendered between two looks for a deck half to refill.
constexpr int RENDER_PIECE = 16;
constexpr int PLAYMODE_BACKWARD_BIT = 2;
// A stretch's splice: the crossfade from the old place to the new, in output
// frames, and how far (song frames) the new place may lie from the one
// owed, so that it can be where the sound goes on most alike.
constexpr int SPLICE_FADE_FRAMES = 176;
constexpr int SPLICE_SEARCH = 128;
constexpr int LEVEL_BLOCK = 128;   // output frames a level word covers
// The fewest samples an MPEG frame gives: the runs a ring's worth of sound
// needs, give or take the pieces a chunk's ends cut.
constexpr int SHORTEST_MPEG_FRAME = 576;
// The deck's level moves by at most 1/GAIN_RAMP_FRAMES an output frame (4 ms
// from full to silence at 44.1 kHz): pause, resume, mute and unmute ramp.
constexpr int GAIN_RAMP_FRAMES = 176;
// Below this rate (a sixteenth of the song's) the level falls with the rate,
// so that a platter running down ends in silence, not on a held sample.
constexpr int64_t QUIET_BELOW_RATE = RESAMPLER_ONE / 16;
// The travel's unit: song sample frames are counted in 1/65536 of a frame.
constexpr int TRAVEL_SHIFT = RESAMPLER_FRACTION_BITS - 16;

// `frames` sample frames in a row with one stamp (-1: no sound), the first
// at song position `pos`.
struct StampRun {
    int32_t frames;
    int32_t stamp;
    int64_t pos;
};

// The ring's stamps from its read index on, oldest first: a queue of runs
// kept round a vector, which grows only when a stream gives frames shorter
// than any MPEG frame.
struct RingStamps {
    std::vector<StampRun> runs;
    size_t head = 0;
    size_t count = 0;
};

// From `start` (a deck or output frame) up to the next mark's start, or to the
// end of the half the marks are of, the frames carry `stamp`.
struct StampMark {
    int32_t start;
    int32_t stamp;
};
using StampMarks = std::vector<StampMark>;

struct Engine {
    std::recursive_mutex lock;
    MpegEngine view;
    // Two decoders of each kind: the next song is opened while one plays.
    MpegSongDecoder mpeg_decoders[2];
    SndfileDecoder sndfile_decoders[2];
    SongDecoder* decoder = &mpeg_decoders[0];   // the open song's, or the next one's after a join
    // The song queued to follow the open one without a gap (its decoder
    // stands at its first frame), its path and its format.
    SongDecoder* next = nullptr;
    std::string next_path;
    MpegInfo next_info;
    // After the open song's last frame the ring went on with the next song's,
    // stamped on from join_stamp; the open song's decoder waits in `joined_from`
    // for a seek back into it. 0 while no join was made.
    int32_t join_stamp = 0;
    SongDecoder* joined_from = nullptr;
    // The ring's song positions are the open song's own (its decoder's) plus
    // song_base; after a join the next song's are its own plus join_base,
    // which puts its first sample right after the open song's last, at
    // join_at (join_base is set by that sample: join_first until it came).
    int64_t song_base = 0;
    int64_t join_base = 0;
    int64_t join_at = 0;
    bool join_first = false;
    bool handed_over = false;   // the song after a join plays, not yet opened by its player
    bool started = false;
    bool open = false;
    bool decoding = false;
    bool draining = false;
    std::string path;
    int stream_length = 9216;
    int channels = 2;
    // The deck: a looping sample of two halves of stream_length song sample
    // frames, which the resampler plays at the song's frequency into `stream`,
    // Allegro's stream at the mixing rate (its voice always at that rate).
    AUDIOSTREAM* stream = nullptr;
    std::unique_ptr<uint16_t[]> deck;
    ResampledVoice deck_voice;
    int deck_active = 0;            // the half given last
    // Where in the song each deck half starts: song sample frames, numbered
    // as frame n's first sample at (n - 1) x samples_per_frame (before the
    // song's first sample: below 0). Each half holds the song in order from
    // there; false for a half that holds no chunk yet.
    int64_t deck_from[2] = {0, 0};
    int64_t deck_for[2] = {0, 0};   // the place each half was filled for (its start, but for a gap)
    bool deck_known[2] = {false, false};
    bool at_start = false;          // played backwards to the song's first sample: it stands there
    bool handing = false;           // in hand_chunks: a decode it makes hands nothing itself
    bool in_decode = false;         // the poller decodes a frame: the decoder is not to be moved
    bool chunk_given = false;       // since the stream was made
    bool voice_stopped = false;     // by mpeg_voice_stop: the deck takes no sound
    bool stopping = false;          // mpeg_voice_stop's ramp down, then voice_stopped
    bool muted = false;             // mpeg_voice_mute: the deck plays on at level 0
    double gain = 1;                // the deck's level as last rendered, 0 to 1
    // F7's hold: the deck gets no more chunks and plays its two halves over
    // and over (a fresh deck, after a seek, still gets its first two).
    bool held = false;
    int halves_given = 0;           // since the deck was made
    // Song sample frames the deck has moved through, either way, as rendered
    // (in 1/65536 frames), and per RENDER_PIECE output frames of `stream` the
    // travel at its first frame: the travel heard is the one under the voice.
    int64_t travel = 0;
    std::vector<int64_t> out_travel;
    // A stepped fade of the frequency (mpeg_voice_fade_frequency), in Hz of
    // the song: the next step is due when the travel reaches fade_next.
    bool fading = false;
    bool fade_cut = false;          // a fade was ended before its target
    int64_t fade_hz = 0, fade_target = 0, fade_step = 0;
    int64_t fade_next = 0, fade_every = 0;
    int out_length = 0;             // output frames of each half of `stream`
    // Per buffer of `stream` (out_length frames; Allegro's stream sample has
    // two halves of one or more buffers), from its first frame: the stamp of
    // the deck frame each output frame was read at, or -1 for silence (a
    // stopped deck, or before the first chunk). The deck's halves are refilled
    // before what was read from them is heard.
    std::vector<StampMarks> out_marks;
    std::vector<uint16_t> out_peaks;   // per LEVEL_BLOCK output frames: the loudest left sample (unsigned)
    // A splice or a seek in progress: SPLICE_FADE_FRAMES output frames of the
    // deck as it was, faded out over fade_left more output frames while the
    // deck goes on from its new place.
    std::vector<uint16_t> fade_tail;
    int fade_left = 0;
    double stretch_owed = 0;        // song frames the stretch still has to move
    // The voice's pan and volume as last set: a seek's fresh voice gets them back.
    int voice_pan = 128;
    int voice_volume = 255;
    std::unique_ptr<uint16_t[]> ring;
    RingStamps ring_stamps;
    StampMarks deck_marks[2];       // per deck half, from its first frame
    std::vector<int32_t> observed_stamps;   // a chunk's stamps frame by frame, for the observer
    int stream_frames = 0;          // length of the deck in song sample frames
    int mix_rate = 0;               // Allegro's mixing rate
    int ring_write = 0;
    int ring_read = 0;
    int ring_fill = 0;
    int32_t last_stamp = 0;
    int32_t decoded_frames = 0;
    // The ring's song positions: the decode's samples below ring_from are
    // dropped (a ring started inside a frame), and ring_end is the position
    // of the next frame appended.
    int64_t ring_from = INT64_MIN;
    int64_t ring_end = 0;
    // A ring started afresh at a place is kept whole from there: a frame that
    // gives no sound (the first, when it is a Xing or Info header) is silence.
    bool ring_fill_gaps = false;
    MpegChunkObserver observer = nullptr;
    void* observer_context = nullptr;
    bool timer_feeding = false;     // mpeg_feed_by_timer's timer is installed
    const char* fault = nullptr;    // the message of a fault not handed over yet
    MpegFaultHook fault_hook = nullptr;
};

Engine eng;
using Hold = std::lock_guard<std::recursive_mutex>;

// Set while a timer polls (mpeg_timer_callback): a poll that closes the song
// (a frame the decoder rejects) must not remove the timer from inside its
// call, and a fault it meets waits for the main flow.
thread_local bool in_timer_feed = false;

void close_song(bool keep_stream);
void mpeg_pcm_out(void*, const int16_t* pcm, int frames, int64_t position);
int ring_append(const uint16_t* samples, int frames, int32_t stamp, int64_t pos);
// What land_decoder gives: ready (or at the end of the file); a fault, kept
// for the hand-over; the file read again from its start holds no song.
enum Landing { LANDED, LANDED_FAULT, LANDED_NO_START };
int land_decoder(int32_t frame);
bool join_next();
void undo_join();
bool decoder_went_on(DecodeStatus s);

// A fault the engine cannot go on from: the first message is kept for the
// hand-over, and the caller closes the song.
void fail(const char* text) {
    if (!eng.fault) eng.fault = text;
}

// A fault's message goes to the hook from the public call that met it (or
// the next one, for a fault met on the timer's thread), with the lock
// released: the hook takes the program's way out, which closes the engine
// and removes the timer.
void hand_over_fault() {
    if (in_timer_feed) return;
    const char* text = nullptr;
    MpegFaultHook hook = nullptr;
    {
        Hold hold(eng.lock);
        if (!eng.fault || !eng.fault_hook) return;
        text = eng.fault;
        hook = eng.fault_hook;
        eng.fault = nullptr;
    }
    hook(text);
}

template <typename T>
std::unique_ptr<T[]> allocate(size_t n) {
    std::unique_ptr<T[]> p(new (std::nothrow) T[n]);
    if (!p) fail("Unable to allocate write buffer\n");
    return p;
}

// Appends frames with one stamp: a run of its own, or the last run made longer.
void ring_stamps_append(RingStamps& q, int32_t frames, int32_t stamp, int64_t pos) {
    if (frames <= 0) return;
    if (q.count > 0) {
        StampRun& last = q.runs[(q.head + q.count - 1) % q.runs.size()];
        if (last.stamp == stamp && last.pos + last.frames == pos) {
            last.frames += frames;
            return;
        }
    }
    if (q.count == q.runs.size()) {
        // Full: the runs laid out afresh from the oldest, in a vector twice as long.
        std::vector<StampRun> grown(std::max<size_t>(16, 2 * q.runs.size()));
        for (size_t i = 0; i < q.count; ++i) grown[i] = q.runs[(q.head + i) % q.runs.size()];
        q.runs.swap(grown);
        q.head = 0;
    }
    q.runs[(q.head + q.count) % q.runs.size()] = {frames, stamp, pos};
    ++q.count;
}

// Takes the stamps of the oldest `frames` frames (the ring holds them) off
// the queue, as marks from `start` on.
void ring_stamps_take(RingStamps& q, int32_t frames, int32_t start, StampMarks& marks) {
    marks.clear();
    while (frames > 0 && q.count > 0) {
        StampRun& run = q.runs[q.head];
        const int32_t n = std::min(frames, run.frames);
        marks.push_back({start, run.stamp});
        start += n;
        frames -= n;
        run.frames -= n;
        run.pos += n;
        if (run.frames == 0) {
            q.head = (q.head + 1) % q.runs.size();
            --q.count;
        }
    }
}

// The mark that covers frame f, of marks in order whose first starts at or before f.
const StampMark& mark_at(const StampMarks& marks, int32_t f) {
    auto after = std::upper_bound(marks.begin(), marks.end(), f,
                                  [](int32_t frame, const StampMark& m) { return frame < m.start; });
    return *(after - 1);
}

// A mark for frame f, unless the mark before it has the same stamp: marks
// are made frame by frame, in order.
void mark_stamp(StampMarks& marks, int32_t f, int32_t stamp) {
    if (marks.empty() || marks.back().stamp != stamp) marks.push_back({f, stamp});
}

// The stamp of a deck frame, with the span of deck frames that share it, so
// that a run of reads asks again only when it leaves the span. A cursor
// holds while no half is refilled.
struct DeckStampCursor {
    int64_t first = 0;
    int64_t end = 0;
    int32_t stamp = -1;
};

int32_t deck_stamp(DeckStampCursor& c, int64_t f) {
    if (f >= c.first && f < c.end) return c.stamp;
    const int len = eng.stream_length;
    const int half = static_cast<int>(f / len);
    const StampMarks& marks = eng.deck_marks[half];
    const StampMark& m = mark_at(marks, static_cast<int32_t>(f));
    const size_t k = static_cast<size_t>(&m - marks.data());
    c.first = m.start;
    c.end = k + 1 < marks.size() ? marks[k + 1].start : int64_t{half + 1} * len;
    c.stamp = m.stamp;
    return c.stamp;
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
    if (length < SHORTEST_DECK_HALF) length = stream_length_at_least(SHORTEST_DECK_HALF);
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

// The deck's rate for a song frequency, held between 0 and the fastest.
int64_t deck_rate(int hz) {
    if (hz <= 0 || eng.mix_rate <= 0) return 0;
    return std::min(resampler_rate(hz, eng.mix_rate), int64_t{FASTEST_RATE} * RESAMPLER_ONE);
}

// The offset of the decoding song's positions in the ring's, and the frames
// its decoder has behind its reading (decoded_frames counts on from the open
// song's after a join).
int64_t decoder_base() { return eng.join_stamp ? eng.join_base : eng.song_base; }
int32_t decoder_frames() { return eng.decoded_frames - (eng.join_stamp ? eng.join_stamp - 1 : 0); }

void empty_ring() {
    eng.ring_write = eng.ring_read = eng.ring_fill = 0;
    eng.ring_stamps.head = eng.ring_stamps.count = 0;
    eng.ring_from = INT64_MIN;
    eng.ring_end = decoder_base() + int64_t{decoder_frames()} * eng.view.info.samples_per_frame;
    eng.ring_fill_gaps = false;
}

void stop_stream() {
    if (eng.stream) stop_audio_stream(eng.stream);
    eng.stream = nullptr;
    eng.chunk_given = false;
    empty_ring();
    eng.view.level_word.store(nullptr, std::memory_order_relaxed);
}

// The output stream's halves: two of the driver's fragments each, since the
// sound thread renders right before each fragment is mixed.
int output_half_frames() {
    const int fragment = digi_driver && digi_driver->buffer_size ? digi_driver->buffer_size() : 0;
    return fragment > 0 ? std::max(2 * fragment, 256) : 1024;
}

// Render pieces in each buffer of `stream`, the last maybe shorter.
int pieces_per_buffer() { return (eng.out_length + RENDER_PIECE - 1) / RENDER_PIECE; }

// Where out_travel keeps the travel of the piece that holds output frame q.
size_t travel_slot(int q) {
    return static_cast<size_t>(q / eng.out_length) * pieces_per_buffer() + (q % eng.out_length) / RENDER_PIECE;
}

// The frequency is set another way: a fade in progress is cut short.
void end_fade() {
    if (eng.fading) eng.fade_cut = true;
    eng.fading = false;
}

// A fresh deck for the stream there is: silence until the first chunk, and
// no stamps for what was rendered before (a seek's old place is not heard as
// the new one). A fade in progress goes on. False when a buffer cannot be had.
bool reset_deck() {
    const MpegInfo& info = eng.view.info;
    eng.chunk_given = false;
    eng.halves_given = 0;
    empty_ring();
    const int frames = 2 * eng.stream_length;
    if (frames != eng.stream_frames || !eng.deck) {
        eng.deck = allocate<uint16_t>(static_cast<size_t>(frames) * eng.channels);
        eng.stream_frames = frames;
        if (!eng.deck) return false;
    }
    const int out_frames = static_cast<int>(eng.stream->samp->len);
    // The marks are made on the sound thread: room for the usual count (a
    // change per render piece, or per MPEG frame read) is made here.
    eng.out_marks.resize(static_cast<size_t>(out_frames / eng.out_length));
    for (size_t b = 0; b < eng.out_marks.size(); ++b) {
        eng.out_marks[b].reserve(static_cast<size_t>(eng.out_length / RENDER_PIECE + 8));
        eng.out_marks[b].assign(1, {static_cast<int32_t>(b) * eng.out_length, -1});
    }
    eng.out_peaks.assign(static_cast<size_t>(out_frames) / LEVEL_BLOCK + 1, SILENCE);
    eng.out_travel.assign(eng.out_marks.size() * static_cast<size_t>(pieces_per_buffer()), eng.travel);
    // Before the first chunk the deck holds silence.
    for (int h = 0; h < 2; ++h) {
        eng.deck_marks[h].reserve(static_cast<size_t>(eng.stream_length / SHORTEST_MPEG_FRAME + 4));
        eng.deck_marks[h].assign(1, {h * eng.stream_length, -1});
    }
    std::fill(eng.deck.get(), eng.deck.get() + static_cast<size_t>(frames) * eng.channels, SILENCE);
    // A fresh deck plays forwards at the song's rate, as a fresh voice would.
    ResampledVoice& v = eng.deck_voice;
    resampler_set_rate(v, deck_rate(info.sample_rate));
    v.backwards = false;
    v.samples = eng.deck.get();
    v.frames = frames;
    v.channels = eng.channels;
    v.position = 0;
    eng.deck_active = 0;
    eng.deck_known[0] = eng.deck_known[1] = false;
    eng.at_start = false;
    eng.stretch_owed = 0;
    end_fade();
    return true;
}

bool make_stream() {
    stop_stream();
    const MpegInfo& info = eng.view.info;
    eng.mix_rate = get_mixer_frequency();
    eng.out_length = output_half_frames();
    eng.stream = play_audio_stream(eng.out_length, 16, info.stereo, eng.mix_rate, eng.voice_volume, eng.voice_pan);
    if (!eng.stream) {
        fail("Unable to open audio device\n");
        return false;
    }
    eng.fade_left = 0;
    return reset_deck();
}

// The stream kept across a seek, or across a song opened while one plays
// (when its format is the same): the same voice, its pan and volume as
// they were, and a fresh deck; otherwise a new stream. False on a fault.
bool renew_stream() {
    const bool same = eng.stream && eng.channels == (eng.stream->samp->stereo ? 2 : 1) &&
                      eng.mix_rate == get_mixer_frequency();
    if (!same) return make_stream();
    eng.view.level_word.store(nullptr, std::memory_order_relaxed);
    return reset_deck();
}

// The half the deck's position is in, when the other half may be refilled:
// as with Allegro's streams once the position has gone into it, here once
// the resampler's filter no longer reads the half left behind (it may read
// ahead into the other, which is then refilled with what comes next that
// way). -1 otherwise, and while the deck is stopped or held at the start.
int deck_position_half() {
    if (!eng.stream || eng.voice_stopped) return -1;
    const ResampledVoice& v = eng.deck_voice;
    const int reach = resampler_reach(v.rate);
    const int at = static_cast<int>(v.position >> RESAMPLER_FRACTION_BITS);
    const int len = eng.stream_length;
    const int half = at / len;
    const bool reads_below = at - reach < half * len, reads_above = at + reach + 1 >= (half + 1) * len;
    if (v.backwards ? reads_above : reads_below) return -1;
    return half;
}

// The song position of a deck frame, or INT64_MIN when its half holds no chunk.
int64_t deck_song_position(int64_t frame) {
    const int len = eng.stream_length;
    const int half = static_cast<int>(frame / len);
    return eng.deck_known[half] ? eng.deck_from[half] + (frame - int64_t{half} * len) : INT64_MIN;
}

// The observer's view of a deck half's stamps: one per frame.
const int32_t* stamps_frame_by_frame(int half) {
    const int len = eng.stream_length;
    eng.observed_stamps.resize(static_cast<size_t>(len));
    DeckStampCursor c;
    for (int i = 0; i < len; ++i) eng.observed_stamps[static_cast<size_t>(i)] = deck_stamp(c, int64_t{half} * len + i);
    return eng.observed_stamps.data();
}

// The song position of the ring's read index.
int64_t ring_head_position() {
    return eng.ring_stamps.count > 0 ? eng.ring_stamps.runs[eng.ring_stamps.head].pos : eng.ring_end;
}

// The chunk at the ring's read index (stream_length song sample frames)
// into deck half `half`, as decoded, with its stamps. The first chunk of a
// fresh deck is heard at once: the position goes to that half's first frame.
void give_half(int half) {
    const int len = eng.stream_length;
    const size_t at = static_cast<size_t>(half) * len;
    const uint16_t* samples = eng.ring.get() + static_cast<size_t>(eng.ring_read) * eng.channels;
    std::memcpy(eng.deck.get() + at * eng.channels, samples, sizeof(uint16_t) * static_cast<size_t>(len) * eng.channels);
    eng.deck_from[half] = eng.deck_for[half] = ring_head_position();
    eng.deck_known[half] = true;
    ring_stamps_take(eng.ring_stamps, len, static_cast<int32_t>(at), eng.deck_marks[half]);
    eng.ring_read = (eng.ring_read + len) % RING_FRAMES;
    eng.ring_fill -= len;
    if (eng.observer) eng.observer(eng.observer_context, samples, stamps_frame_by_frame(half), len);
    eng.deck_active = half;
    ++eng.halves_given;
    if (!eng.chunk_given) {
        ResampledVoice& v = eng.deck_voice;
        const int64_t first = v.backwards ? int64_t{half + 1} * len - 1 : int64_t{half} * len;
        v.position = first << RESAMPLER_FRACTION_BITS;
    }
    eng.chunk_given = true;
}

// Held, a deck that has both its halves takes no more.
bool deck_takes_chunks() { return !eng.held || eng.halves_given < 2; }

// The silence behind the song's end, as far as the ring's next chunk.
void ring_pad_silence(int frames) {
    if (eng.ring_fill < frames) ring_append(nullptr, frames - eng.ring_fill, eng.last_stamp + 1, eng.ring_end);
}

// The ring started afresh at song position `pos`: the silence before the
// song's start as far as it lies there, then the decoder landed on the frame
// that holds the position (its samples before it dropped). Decoding is on
// again. False on a fault (it is kept for the hand-over; decoding ends).
bool ring_restart(int64_t pos) {
    const int spf = eng.view.info.samples_per_frame;
    // Before the next song's first sample the song before it is decoded again.
    if (eng.join_stamp && pos < eng.join_at) undo_join();
    empty_ring();
    eng.ring_end = pos;
    const int64_t base = decoder_base();
    if (pos < base) ring_append(nullptr, static_cast<int>(std::min<int64_t>(base - pos, RING_FRAMES)), 0, pos);
    const int64_t from = std::max(base, pos);
    const int r = land_decoder(static_cast<int32_t>(std::min<int64_t>((from - base) / spf, INT32_MAX)));
    eng.ring_from = from;
    eng.ring_end = std::max(eng.ring_end, from);
    eng.ring_fill_gaps = true;
    eng.draining = false;
    eng.decoding = r == LANDED;
    return r != LANDED_FAULT;
}

// Decodes into the ring until it holds `frames`, going on into the queued
// song at the end of the file as the poller does; the end of the last (or a
// fault) pads it with silence and ends decoding.
void decode_into_ring(int frames) {
    while (eng.ring_fill < frames && eng.decoding && (eng.decoder->has_frame() || join_next())) {
        ++eng.decoded_frames;
        const DecodeStatus s = eng.decoder->decode_frame(mpeg_pcm_out, nullptr);
        if (s != DecodeStatus::ok) {
            decoder_went_on(s);   // a read fault is kept for the hand-over
            break;
        }
    }
    if (eng.ring_fill < frames) {
        eng.decoding = false;
        eng.draining = true;
        ring_pad_silence(frames);
    }
}

// The next chunk into the half the deck goes into next, when one is due and
// its sound is there: true when a half was given. Forwards it is the
// decode in the ring, which the poller keeps ahead; when the ring holds
// another place (after backwards play), it is started afresh there and the
// chunk decoded at once. Backwards the chunk is the song before the half
// the position is in, decoded at once; before the song's start, silence.
bool give_next_half() {
    const int len = eng.stream_length;
    if (!eng.chunk_given) {
        if (!eng.stream || eng.voice_stopped || (eng.decoding && eng.ring_fill < len)) return false;
        if (eng.ring_fill == 0) return false;   // nothing was decoded: nothing to play out
        ring_pad_silence(len);
        give_half(1 - eng.deck_active);
        return true;
    }
    const int half = deck_position_half();
    if (half < 0 || !eng.deck_known[half]) return false;
    const int other = 1 - half;
    const bool back = eng.deck_voice.backwards;
    const int64_t want = eng.deck_from[half] + (back ? -len : len);
    if (eng.deck_known[other] && eng.deck_for[other] == want) return false;
    if (ring_head_position() != want || (back && eng.ring_fill < len)) {
        // Not from inside the poller's decode: the feeder's next turn does it.
        if (eng.in_decode || !ring_restart(want)) return false;
        decode_into_ring(len);
    } else if (eng.ring_fill < len) {
        if (eng.decoding) return false;   // the poller decodes it
        ring_pad_silence(len);
    }
    give_half(other);
    eng.deck_for[other] = want;   // (a file with a gap there gives what follows it)
    return true;
}

void hand_chunks() {
    if (eng.handing) return;
    eng.handing = true;
    while (deck_takes_chunks() && give_next_half()) {
    }
    eng.handing = false;
}

// The output frame under Allegro's voice, or -1 while it has none.
int heard_output_frame() {
    const int q = voice_get_position(eng.stream->voice);
    return q >= 0 && q < static_cast<int>(eng.stream->samp->len) ? q : -1;
}

// The stamp of what is being heard, or -1 for silence or no position.
int32_t heard_stamp(int q) {
    return q >= 0 ? mark_at(eng.out_marks[q / eng.out_length], q).stamp : -1;
}

// The level word is the loudest left sample of the block of output frames
// being heard. (One sample would not do: the voice's position moves a
// fragment at a time, and on a steady tone could land on the same phase.)
void update_audible() {
    if (!eng.stream || !eng.chunk_given) return;
    const int q = heard_output_frame();
    const int32_t stamp = heard_stamp(q);
    if (stamp != -1) {
        eng.view.level_word.store(&eng.out_peaks[static_cast<size_t>(q) / LEVEL_BLOCK], std::memory_order_relaxed);
        eng.view.current_frame.store(stamp, std::memory_order_relaxed);
    } else {
        eng.view.level_word.store(nullptr, std::memory_order_relaxed);
        if (eng.voice_stopped) eng.view.current_frame.store(eng.last_stamp + 1, std::memory_order_relaxed);
    }
    recompute_second();
}

// Appends frames of stored samples with one stamp, the first at song
// position `pos`, to the ring, in pieces that end at the ring's end. Returns
// the frames that fitted.
int ring_append(const uint16_t* samples, int frames, int32_t stamp, int64_t pos) {
    int done = 0;
    while (done < frames && eng.ring_fill < RING_FRAMES) {
        int piece = std::min({frames - done, RING_FRAMES - eng.ring_write, RING_FRAMES - eng.ring_fill});
        uint16_t* to = eng.ring.get() + static_cast<size_t>(eng.ring_write) * eng.channels;
        if (samples)
            std::memcpy(to, samples + static_cast<size_t>(done) * eng.channels,
                        sizeof(uint16_t) * static_cast<size_t>(piece * eng.channels));
        else
            std::fill(to, to + piece * eng.channels, SILENCE);
        ring_stamps_append(eng.ring_stamps, piece, stamp, pos + done);
        eng.ring_write = (eng.ring_write + piece) % RING_FRAMES;
        eng.ring_fill += piece;
        done += piece;
    }
    eng.ring_end = pos + done;
    return done;
}

// The decoder's hook: one block of decoded PCM into the ring, at the song
// position the decoder gives it; those before the ring's start are dropped.
void mpeg_pcm_out(void*, const int16_t* pcm, int frames, int64_t position) {
    Hold hold(eng.lock);
    eng.last_stamp = eng.decoded_frames;
    if (eng.join_first) {
        eng.join_base = eng.join_at - position;
        eng.join_first = false;
    }
    int64_t pos = decoder_base() + position;
    const int drop = eng.ring_from > pos ? static_cast<int>(std::min<int64_t>(eng.ring_from - pos, frames)) : 0;
    pcm += static_cast<size_t>(drop) * eng.channels;
    frames -= drop;
    pos += drop;
    if (frames == 0) return;
    const int64_t gap = pos - eng.ring_end;
    if (eng.ring_fill_gaps && gap > 0 && gap <= int64_t{SEEK_PREROLL_FRAMES} * eng.view.info.samples_per_frame)
        ring_append(nullptr, static_cast<int>(gap), eng.decoded_frames - 1, eng.ring_end);
    uint16_t stored[PCM_BLOCK_FRAMES * 2];
    mpeg_convert_pcm(pcm, stored, frames, eng.channels == 2, eng.view.mpeg_surround.load(std::memory_order_relaxed));
    int done = ring_append(stored, frames, eng.decoded_frames, pos);
    if (done < frames) {
        // Only a stream that changes its format midway gives a frame larger
        // than the room its first header asked for. Waiting here could wait on a
        // stopped voice for ever, so what does not fit after one hand-over is lost.
        hand_chunks();
        ring_append(stored + static_cast<size_t>(done) * eng.channels, frames - done, eng.decoded_frames, pos + done);
    }
    hand_chunks();
}

// The end of the song is heard once the voice plays the silence behind the
// last decoded frame. A stream that was never handed sound has nothing to play out.
bool output_busy() {
    if (eng.ring_fill > 0) return true;
    if (!eng.stream || !eng.chunk_given) return false;
    return heard_stamp(heard_output_frame()) != eng.last_stamp + 1;
}

// Draining: a chunk short of a half is made whole with silence, and the
// halves the deck takes after the last one get silence (hand_chunks), so
// that the last chunk of the song plays out whole.
void drain_feed() { hand_chunks(); }

// One output frame of a splice: the old place's frame faded out under the
// new place's (raised cosine, the gains summing to one).
void cross_fade(uint16_t* frame) {
    const uint16_t* old = eng.fade_tail.data() + static_cast<size_t>(SPLICE_FADE_FRAMES - eng.fade_left) * eng.channels;
    const double k = static_cast<double>(SPLICE_FADE_FRAMES - eng.fade_left) / SPLICE_FADE_FRAMES;
    const double g = 0.5 - 0.5 * std::cos(k * 3.141592653589793);
    for (int c = 0; c < eng.channels; ++c) {
        const double a = static_cast<int16_t>(old[c] ^ 0x8000), b = static_cast<int16_t>(frame[c] ^ 0x8000);
        frame[c] = static_cast<uint16_t>(static_cast<int16_t>(std::lrint(a + g * (b - a)))) ^ 0x8000;
    }
    --eng.fade_left;
}

// The level the deck goes to: silence while muted or stopping, and on a
// platter slower than a sixteenth of the song's rate a level that falls with
// the rate, down to silence at a standstill.
double level_wanted(int64_t rate) {
    if (eng.muted || eng.stopping || eng.at_start) return 0;
    return rate >= QUIET_BELOW_RATE ? 1.0 : static_cast<double>(rate) / QUIET_BELOW_RATE;
}

// Whether the deck plays at full level and stays there.
bool at_full_level(const ResampledVoice& v) {
    return eng.gain == 1 && !eng.muted && !eng.stopping && v.rate >= QUIET_BELOW_RATE &&
           (v.sweep_frames == 0 || v.sweep_target >= QUIET_BELOW_RATE);
}

// One rendered frame at the level `gain` moved one step toward the one wanted.
void apply_level(uint16_t* frame, double& gain, int64_t rate) {
    const double wanted = level_wanted(rate);
    constexpr double step = 1.0 / GAIN_RAMP_FRAMES;
    gain = wanted > gain ? std::min(wanted, gain + step) : std::max(wanted, gain - step);
    if (gain == 1) return;
    for (int c = 0; c < eng.channels; ++c)
        frame[c] = static_cast<uint16_t>(static_cast<int16_t>(std::lrint(static_cast<int16_t>(frame[c] ^ 0x8000) * gain))) ^
                   0x8000;
}

// One deck frame rendered at its level; gives the song frames moved (in travel units).
int64_t render_deck_frame(ResampledVoice& v, uint16_t* frame, double& gain) {
    const int64_t rate = v.rate;
    resampler_render(v, frame, 1);
    apply_level(frame, gain, rate);
    return rate >> TRAVEL_SHIFT;
}

// Starts a splice: the next SPLICE_FADE_FRAMES output frames as the deck
// would play them from where it is (a fade still under way goes on in them),
// to be faded out under what the deck plays from its new place. A stopped
// or empty deck fades out from silence.
void take_tail() {
    std::vector<uint16_t> tail(static_cast<size_t>(SPLICE_FADE_FRAMES) * eng.channels, SILENCE);
    if (eng.stream && !eng.voice_stopped) {
        ResampledVoice v = eng.deck_voice;
        double gain = eng.gain;
        for (int i = 0; i < SPLICE_FADE_FRAMES; ++i) {
            uint16_t* frame = tail.data() + static_cast<size_t>(i) * eng.channels;
            if (eng.chunk_given) render_deck_frame(v, frame, gain);
            if (eng.fade_left > 0) cross_fade(frame);
        }
    }
    eng.fade_tail.swap(tail);
    eng.fade_left = SPLICE_FADE_FRAMES;
}

// The deck's signed sample at a frame (both channels summed), the frame taken round the deck.
double deck_value(int64_t frame) {
    const int64_t n = eng.stream_frames;
    const uint16_t* x = eng.deck.get() + static_cast<size_t>(((frame % n) + n) % n) * eng.channels;
    double v = 0;
    for (int c = 0; c < eng.channels; ++c) v += static_cast<int16_t>(x[c] ^ 0x8000);
    return v;
}

// How alike the span of `length` frames from `from` is to the one from `at`:
// their correlation over the new span's energy.
double likeness(int64_t at, int64_t from, int length) {
    double dot = 0, energy = 1;
    for (int i = 0; i < length; ++i) {
        const double a = deck_value(at + i), b = deck_value(from + i);
        dot += a * b;
        energy += b * b;
    }
    return dot / std::sqrt(energy);
}

// Played backwards, whether the position may reach the song's start within
// n output frames (or stands there).
bool near_start(const ResampledVoice& v, int n) {
    if (!v.backwards) return false;
    if (eng.at_start) return true;
    const int64_t p = deck_song_position(v.position >> RESAMPLER_FRACTION_BITS);
    return p != INT64_MIN && p <= eng.song_base + int64_t{n} * FASTEST_RATE + 1;
}

// At the song's rate on a whole frame, with no sweep, the resampler copies
// the deck frame by frame, forwards or backwards.
bool plays_as_copy(const ResampledVoice& v) {
    return v.rate == RESAMPLER_ONE && v.sweep_frames == 0 && (v.position & (RESAMPLER_ONE - 1)) == 0;
}

// Whether the n output frames the deck renders next at its rate (no sweep)
// read deck frames of one stamp, within the deck (not round its end): the
// stamp then goes in `stamp`.
bool piece_of_one_stamp(const ResampledVoice& v, int n, DeckStampCursor& c, int32_t& stamp) {
    const int64_t last = v.position + (v.backwards ? -v.rate : v.rate) * (n - 1);
    if (last < 0 || last >= int64_t{eng.stream_frames} << RESAMPLER_FRACTION_BITS) return false;
    stamp = deck_stamp(c, v.position >> RESAMPLER_FRACTION_BITS);
    const int64_t f = last >> RESAMPLER_FRACTION_BITS;
    return f >= c.first && f < c.end;
}

// The fade's steps that the travel has reached: each sets the frequency
// directly, which ends a sweep.
void fade_steps_due() {
    while (eng.fading && eng.travel >= eng.fade_next) {
        const int64_t left = eng.fade_target - eng.fade_hz;
        eng.fade_hz += std::clamp(left, -eng.fade_step, eng.fade_step);
        resampler_set_rate(eng.deck_voice, deck_rate(static_cast<int>(std::clamp<int64_t>(eng.fade_hz, INT_MIN, INT_MAX))));
        eng.fade_next += eng.fade_every;
        if (eng.fade_hz == eng.fade_target) eng.fading = false;
    }
}

// Every half the output stream offers, rendered from the deck in short
// pieces; between pieces the deck's free half gets the next chunk.
void render_output() {
    while (void* offered = get_audio_stream_buffer(eng.stream)) {
        auto* out = static_cast<uint16_t*>(offered);
        const auto* base = static_cast<const uint16_t*>(eng.stream->samp->data);
        const int at = static_cast<int>((out - base) / eng.channels);
        StampMarks& marks = eng.out_marks[at / eng.out_length];
        marks.clear();
        for (int done = 0; done < eng.out_length; done += RENDER_PIECE) {
            if (eng.draining || eng.decoding) hand_chunks();
            const int n = std::min(RENDER_PIECE, eng.out_length - done);
            uint16_t* o = out + static_cast<size_t>(done) * eng.channels;
            const int32_t first = at + done;   // the piece's first output frame
            eng.out_travel[travel_slot(first)] = eng.travel;
            fade_steps_due();
            if (eng.voice_stopped || !eng.chunk_given) {
                std::fill(o, o + n * eng.channels, SILENCE);
                mark_stamp(marks, first, -1);
                // A seek's old place fades out even before the new one comes.
                for (int i = 0; i < n && eng.fade_left > 0 && !eng.voice_stopped; ++i) cross_fade(o + i * eng.channels);
                continue;
            }
            ResampledVoice& v = eng.deck_voice;
            DeckStampCursor stamps;
            int32_t stamp = -1;
            const bool steady = eng.fade_left == 0 && !eng.at_start && at_full_level(v) && !near_start(v, n);
            if (steady && v.sweep_frames == 0 && piece_of_one_stamp(v, n, stamps, stamp)) {
                // At one rate and full level, from frames of one stamp: the piece in one call.
                mark_stamp(marks, first, stamp);
                eng.travel += int64_t{n} * (v.rate >> TRAVEL_SHIFT);
                resampler_render(v, o, n);
            } else if (steady && plays_as_copy(v)) {
                // The piece is the deck's next n frames (round the deck), in one call.
                int64_t f = v.position >> RESAMPLER_FRACTION_BITS;
                for (int i = 0; i < n; ++i) {
                    mark_stamp(marks, first + i, deck_stamp(stamps, f));
                    if (v.backwards)
                        f = f == 0 ? eng.stream_frames - 1 : f - 1;
                    else if (++f == eng.stream_frames)
                        f = 0;
                }
                resampler_render(v, o, n);
                eng.travel += int64_t{n} << (RESAMPLER_FRACTION_BITS - TRAVEL_SHIFT);
            } else {
                for (int i = 0; i < n; ++i) {
                    uint16_t* frame = o + i * eng.channels;
                    const int64_t f = v.position >> RESAMPLER_FRACTION_BITS;
                    if (v.backwards && !eng.at_start && deck_song_position(f) <= eng.song_base &&
                        deck_song_position(f) != INT64_MIN)
                        eng.at_start = true;
                    if (eng.at_start) {
                        // Standing at the song's start: its sound there, down to silence.
                        mark_stamp(marks, first + i, 0);
                        ResampledVoice still = v;
                        still.rate = 0;
                        still.sweep_frames = 0;
                        render_deck_frame(still, frame, eng.gain);
                    } else {
                        mark_stamp(marks, first + i, deck_stamp(stamps, f));
                        eng.travel += render_deck_frame(v, frame, eng.gain);
                    }
                    if (eng.fade_left > 0) cross_fade(frame);
                }
                // Stopping: once the level is down, the deck takes no sound.
                if (eng.stopping && eng.gain == 0) {
                    eng.stopping = false;
                    eng.voice_stopped = true;
                }
            }
            // The loudest left sample of each level block the piece reaches into.
            for (int i = 0; i < n;) {
                const int f = at + done + i;
                uint16_t& peak = eng.out_peaks[static_cast<size_t>(f) / LEVEL_BLOCK];
                const int end = std::min(n, i + LEVEL_BLOCK - f % LEVEL_BLOCK);
                uint16_t loudest = f % LEVEL_BLOCK == 0 || f == at ? o[i * eng.channels] : std::max(peak, o[i * eng.channels]);
                for (++i; i < end; ++i) loudest = std::max(loudest, o[i * eng.channels]);
                peak = loudest;
            }
        }
        free_audio_stream_buffer(eng.stream);
    }
}

// The sound thread's turn, right before a fragment is mixed.
void feed_from_mixer() {
    Hold hold(eng.lock);
    if (!eng.stream) return;
    render_output();
}

// The fault a decoder's status stands for: a file that cannot be read, or
// that cannot be opened again by its path. False for those.
bool decoder_went_on(DecodeStatus s) {
    if (s == DecodeStatus::read_error) fail("error reading mpeg bitstream. exiting.\n");
    if (s == DecodeStatus::cannot_open) fail("could not reopen file");
    return s != DecodeStatus::read_error && s != DecodeStatus::cannot_open;
}

// The decoder made ready to decode frame `frame` + 1 next, heard whole
// (decoded_frames = frame; past the end of the file it holds no frame).
int land_decoder(int32_t frame) {
    const int32_t before = eng.decoded_frames - decoder_frames();
    int32_t decoded = eng.decoded_frames - before;
    const DecodeStatus s = eng.decoder->seek(frame, decoded);
    eng.decoded_frames = decoded + before;
    if (s == DecodeStatus::no_song) return LANDED_NO_START;
    return decoder_went_on(s) ? LANDED : LANDED_FAULT;
}

// The song ends on a fault.
int drop_song() {
    close_song(false);
    return -1;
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

// A decoder of the kind the file needs that neither the open song nor the
// queued one uses, opened on the file; null when the file is no song (s says why).
SongDecoder* open_decoder(const std::string& path, MpegInfo& info, DecodeStatus& s) {
    auto free_one = [](auto& pair) -> SongDecoder* {
        for (auto& d : pair)
            if (&d != eng.decoder && &d != eng.next && &d != eng.joined_from) return &d;
        return nullptr;
    };
    s = DecodeStatus::no_song;
    // A FLAC, Ogg or WAV file goes to libsndfile; anything else, or one it
    // refuses, is read as MPEG audio.
    SongDecoder* d = nullptr;
    if (is_sndfile_song(path)) {
        d = free_one(eng.sndfile_decoders);
        if (d) s = d->open(path, info);
    }
    if (s == DecodeStatus::no_song) {
        d = free_one(eng.mpeg_decoders);
        if (d) s = d->open(path, info);
    }
    if (s == DecodeStatus::ok) return d;
    if (d) d->close();
    return nullptr;
}

void drop_next() {
    if (eng.next) eng.next->close();
    eng.next = nullptr;
    eng.next_path.clear();
}

// The open song's decoder has passed its last frame: the ring goes on with
// the queued song's, whose stamps follow on. False with none queued.
bool join_next() {
    if (!eng.next || eng.join_stamp) return false;
    eng.join_stamp = eng.decoded_frames + 1;
    eng.join_at = eng.join_base = eng.ring_end;
    eng.join_first = true;
    eng.joined_from = eng.decoder;
    eng.decoder = eng.next;
    eng.next = nullptr;
    return true;
}

// A seek back into the open song after a join: its own decoder again, and
// the next song queued afresh from its start.
void undo_join() {
    if (!eng.join_stamp) return;
    SongDecoder* next = eng.decoder;
    int32_t at = decoder_frames();   // the next song's frames decoded, for its seek back to the start
    eng.decoder = eng.joined_from;
    eng.joined_from = nullptr;
    eng.decoded_frames = eng.join_stamp - 1;
    eng.join_stamp = 0;
    eng.join_first = false;
    eng.next = next;
    if (next->seek(0, at) != DecodeStatus::ok) drop_next();
}

// Whether the join is being heard: the open song has ended for its player.
bool join_heard() {
    return eng.join_stamp && eng.stream && eng.chunk_given && heard_stamp(heard_output_frame()) >= eng.join_stamp;
}

// The next song after a heard join becomes the open one: its stamps are
// taken down to its own frame numbers (what is left of the song before has
// been heard and counts as silence), and its format is the engine's.
void hand_over() {
    const int32_t base = eng.join_stamp - 1;
    auto rebase = [&](int32_t& stamp) { stamp = stamp >= eng.join_stamp ? stamp - base : -1; };
    RingStamps& q = eng.ring_stamps;
    for (size_t i = 0; i < q.count; ++i) rebase(q.runs[(q.head + i) % q.runs.size()].stamp);
    for (StampMarks& marks : eng.deck_marks)
        for (StampMark& m : marks) rebase(m.stamp);
    for (StampMarks& marks : eng.out_marks)
        for (StampMark& m : marks) rebase(m.stamp);
    eng.last_stamp -= base;
    eng.decoded_frames -= base;
    eng.joined_from->close();
    eng.joined_from = nullptr;
    eng.join_stamp = 0;
    eng.join_first = false;
    eng.song_base = eng.join_base;
    eng.view.info = eng.next_info;
    eng.path = eng.next_path;
    eng.next_path.clear();
    eng.handed_over = true;
    update_audible();
}

int mpeg_step() {
    Hold hold(eng.lock);
    if (!eng.open) return -1;
    // The song after a join may have been decoded whole and be draining
    // already. Its player sees the end as after the last frame of a song.
    if (join_heard()) {
        set_current_frame(eng.join_stamp);
        return -1;
    }
    if (eng.draining) return step_draining();
    // Played backwards the deck's chunks are decoded as it comes to them.
    if (eng.deck_voice.backwards && eng.chunk_given) {
        update_audible();
        return 0;
    }
    const int room = eng.view.info.samples_per_frame;
    if (RING_FRAMES - eng.ring_fill < room) {
        hand_chunks();
        update_audible();
        if (RING_FRAMES - eng.ring_fill < room) return 0;
    }
    if (!eng.decoder->has_frame()) return join_next() ? 1 : end_decoding();   // a seek went past the end
    ++eng.decoded_frames;
    eng.in_decode = true;
    const DecodeStatus s = eng.decoder->decode_frame(mpeg_pcm_out, nullptr);
    eng.in_decode = false;
    if (s == DecodeStatus::rejected) {
        mpeg_close();
        return -1;
    }
    update_audible();
    if (!decoder_went_on(s)) return drop_song();
    return eng.decoder->has_frame() || join_next() ? 1 : end_decoding();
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
    for (MpegSongDecoder& d : eng.mpeg_decoders)
        if (!d.prepare()) return false;
    eng.started = true;
    sound_add_feeder(feed_from_mixer);
    return true;
}

namespace {

bool open_song(const char* host_path, uint32_t stream_length) {
    // A song opened while one plays keeps its output stream, and the song
    // before fades out under the new one.
    if (eng.open) mpeg_feed_by_timer(0);   // outside the lock, as mpeg_close does
    if (!mpeg_engine_start()) {
        mpeg_close();
        return false;
    }
    Hold hold(eng.lock);
    if (eng.open && eng.handed_over && eng.path == host_path) {
        // The song already plays on from the one before: nothing is opened again.
        eng.handed_over = false;
        return true;
    }
    if (eng.open) {
        const bool keep = eng.decoding && eng.stream;
        if (keep) take_tail();
        close_song(keep);
    }
    // The whole path is kept: seeks open the file again by it.
    eng.path = host_path;
    MpegInfo& info = eng.view.info;
    DecodeStatus s = DecodeStatus::no_song;
    if (SongDecoder* d = open_decoder(eng.path, info, s)) {
        eng.decoder = d;
    } else {
        // A file not there is no fault; one that cannot be read or opened again is.
        decoder_went_on(s);
        stop_stream();
        return false;
    }
    eng.channels = info.stereo ? 2 : 1;
    eng.stream_length = stream_length_for(stream_length, info.sample_rate);
    // A new song plays, from the level the deck had; mute and hold stay.
    if (eng.voice_stopped) eng.gain = 0;
    eng.voice_stopped = eng.stopping = false;
    eng.ring = allocate<uint16_t>(static_cast<size_t>(RING_FRAMES) * eng.channels);
    if (eng.ring_stamps.runs.empty()) eng.ring_stamps.runs.resize(RING_FRAMES / SHORTEST_MPEG_FRAME + 8);
    if (!eng.ring || !renew_stream()) {
        close_song(false);
        return false;
    }
    eng.decoded_frames = 0;
    eng.song_base = 0;
    eng.last_stamp = 0;
    set_current_frame(0);
    eng.open = true;
    eng.decoding = true;
    eng.draining = false;
    return true;
}

}  // namespace

bool mpeg_open(const char* host_path, uint32_t stream_length) {
    const bool opened = open_song(host_path, stream_length);
    hand_over_fault();
    return opened;
}

int mpeg_poll() {
    {
        Hold hold(eng.lock);
        if (!eng.open || (!eng.decoding && !eng.draining)) return -1;
    }
    int r;
    do r = mpeg_step();
    while (r == 1);
    hand_over_fault();
    return r;
}

int mpeg_timer_callback() {
    in_timer_feed = true;
    const int r = mpeg_poll();
    in_timer_feed = false;
    return r;
}

int32_t mpeg_counted_frames() { return eng.open ? eng.decoder->counted_frames() : 0; }

namespace {
void timer_feed() { mpeg_timer_callback(); }
}  // namespace

void mpeg_feed_by_timer(int period_ms) {
    if (in_timer_feed) return;
    if (eng.timer_feeding) remove_int(timer_feed);   // waits for a call in progress
    eng.timer_feeding = false;
    if (period_ms <= 0) return;
    if (install_int(timer_feed, std::max(1, period_ms)) == 0) eng.timer_feeding = true;
}

namespace {

int seek_song(int32_t frame) {
    Hold hold(eng.lock);
    if (!eng.open) return -1;
    const bool was_draining = eng.draining;
    if (eng.decoding) {
        // The output stream goes on: what it played fades out under the new place.
        take_tail();
        eng.chunk_given = false;
        empty_ring();
        eng.decoding = eng.draining = false;
    }
    undo_join();
    const int landed = land_decoder(frame);
    if (landed == LANDED_FAULT) return drop_song();
    if (landed == LANDED_NO_START) {
        // The file opened again holds no song now.
        stop_stream();
        eng.decoding = eng.draining = false;
        return -1;
    }
    empty_ring();
    if (!was_draining) {
        set_current_frame(eng.decoded_frames);
        if (!renew_stream()) return drop_song();
    }
    eng.draining = false;
    eng.decoding = true;
    // The new place's first chunk now, so that it is heard at the next fragment.
    if (!was_draining)
        while (!eng.chunk_given && mpeg_step() == 1) {
        }
    return !eng.open && eng.fault ? -1 : 0;
}

}  // namespace

int mpeg_seek(int32_t frame) {
    const int r = seek_song(frame);
    hand_over_fault();
    return r;
}

int mpeg_seek_relative(int32_t count) {
    int64_t target = int64_t{eng.view.current_frame.load(std::memory_order_relaxed)} + count;
    if (target < 0) target = 0;
    if (target > INT32_MAX) target = INT32_MAX;
    return mpeg_seek(static_cast<int32_t>(target));
}

bool mpeg_queue_next(const char* host_path) {
    Hold hold(eng.lock);
    if (!eng.open || eng.join_stamp) return false;
    drop_next();
    DecodeStatus s;
    MpegInfo info;
    SongDecoder* d = open_decoder(host_path, info, s);
    if (!d) return false;
    // The deck plays on at one rate with one channel count.
    if (info.sample_rate != eng.view.info.sample_rate || info.stereo != eng.view.info.stereo) {
        d->close();
        return false;
    }
    eng.next = d;
    eng.next_path = host_path;
    eng.next_info = info;
    return true;
}

bool mpeg_close_to_next() {
    mpeg_feed_by_timer(0);
    Hold hold(eng.lock);
    if (!eng.open) return false;
    if (join_heard()) {
        hand_over();
        return true;
    }
    close_song(false);
    return true;
}

bool mpeg_close() {
    // The list's timer first, outside the lock: its call in progress may be
    // waiting for the lock, and removing the timer waits for that call.
    mpeg_feed_by_timer(0);
    Hold hold(eng.lock);
    if (!eng.open) return false;
    close_song(false);
    return true;
}

namespace {
// The song closed; a stream kept goes on rendering silence (and a fade in
// progress) until the next song's first chunk.
void close_song(bool keep_stream) {
    eng.open = eng.decoding = eng.draining = false;
    if (keep_stream) {
        eng.chunk_given = false;
        empty_ring();
        eng.view.level_word.store(nullptr, std::memory_order_relaxed);
    } else {
        stop_stream();
    }
    eng.ring.reset();
    // The deck goes too: a kept stream renders silence until the next song's
    // deck, made for that song's channels.
    eng.deck.reset();
    eng.deck_voice.samples = nullptr;
    eng.stream_frames = 0;
    eng.decoder->close();
    if (eng.joined_from) eng.joined_from->close();
    eng.joined_from = nullptr;
    eng.join_stamp = 0;
    eng.join_first = false;
    eng.handed_over = false;
    drop_next();
}
}  // namespace

void mpeg_voice_set_frequency(int hz) {
    Hold hold(eng.lock);
    end_fade();
    if (eng.stream) resampler_set_rate(eng.deck_voice, deck_rate(hz));
}

void mpeg_voice_fade_frequency(int from_hz, int to_hz, int step_hz, int every) {
    Hold hold(eng.lock);
    eng.fading = eng.stream && step_hz > 0 && every > 0 && from_hz != to_hz;
    eng.fade_cut = false;
    eng.fade_hz = from_hz;
    eng.fade_target = to_hz;
    eng.fade_step = step_hz;
    eng.fade_every = int64_t{every} * MPEG_TRAVEL_ONE;
    eng.fade_next = eng.travel + eng.fade_every;
}

bool mpeg_voice_fade_cut() {
    Hold hold(eng.lock);
    return eng.fade_cut;
}

void mpeg_voice_sweep_frequency(int milliseconds, int hz) {
    Hold hold(eng.lock);
    end_fade();
    if (eng.stream)
        resampler_sweep_rate(eng.deck_voice, deck_rate(hz),
                             static_cast<int>(int64_t{std::max(0, milliseconds)} * eng.mix_rate / 1000));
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
    eng.deck_voice.backwards = (mode & PLAYMODE_BACKWARD_BIT) != 0;
    // Forwards again from the song's start, where backwards play stood.
    if (!eng.deck_voice.backwards) eng.at_start = false;
}

void mpeg_voice_stop() {
    Hold hold(eng.lock);
    if (!eng.stream || eng.voice_stopped) return;
    // A deck that has nothing to play stops at once; else its level ramps down first.
    if (eng.chunk_given && eng.gain > 0)
        eng.stopping = true;
    else
        eng.voice_stopped = true;
}

void mpeg_voice_start() {
    Hold hold(eng.lock);
    if (!eng.stream) return;
    // From silence: the level ramps up from 0.
    if (eng.voice_stopped) eng.gain = 0;
    eng.voice_stopped = eng.stopping = false;
}

void mpeg_voice_mute(bool muted) {
    Hold hold(eng.lock);
    eng.muted = muted;
}

void mpeg_hold_feed(bool held) {
    Hold hold(eng.lock);
    eng.held = held;
}

void mpeg_voice_nudge(int count) {
    Hold hold(eng.lock);
    if (!eng.stream || eng.voice_stopped) return;
    ResampledVoice& v = eng.deck_voice;
    const int64_t to = (v.position >> RESAMPLER_FRACTION_BITS) + count;
    if (to > 0 && to < eng.stream_frames) {
        // The old place fades out under the new one, as at a seek.
        take_tail();
        v.position = (to << RESAMPLER_FRACTION_BITS) | (v.position & (RESAMPLER_ONE - 1));
    }
}

int64_t mpeg_travel_heard() {
    Hold hold(eng.lock);
    if (!eng.stream || eng.out_travel.empty()) return eng.travel;
    const int q = heard_output_frame();
    if (q < 0) return eng.travel;
    return eng.out_travel[travel_slot(q)];
}

int64_t mpeg_travel_rendered() {
    Hold hold(eng.lock);
    return eng.travel;
}

void mpeg_voice_stretch(int count) {
    Hold hold(eng.lock);
    if (!eng.stream || eng.voice_stopped || !eng.chunk_given) return;
    ResampledVoice& v = eng.deck_voice;
    if (v.backwards) {
        mpeg_voice_nudge(count);
        return;
    }
    eng.stretch_owed += count;
    if (eng.fade_left > 0) return;   // the splice before is still fading
    // The span the old place fades over, and the filter's reach around it:
    // the old and the new span must both lie in the half the position is in,
    // which is not refilled before the deck's filter has left it.
    const double rate = static_cast<double>(v.rate) / RESAMPLER_ONE;
    const int span = static_cast<int>(std::ceil(SPLICE_FADE_FRAMES * rate)) + 1;
    const int reach = resampler_reach(v.rate) + 1;
    const int64_t at = v.position >> RESAMPLER_FRACTION_BITS;
    const int64_t half_start = at / eng.stream_length * eng.stream_length;
    const int64_t half_end = half_start + eng.stream_length;
    const int owed = static_cast<int>(std::lround(eng.stretch_owed));
    int best = 0;
    double best_score = -1e300;
    std::vector<double> score(2 * SPLICE_SEARCH + 1, -1e300);
    for (int k = -SPLICE_SEARCH; k <= SPLICE_SEARCH; ++k) {
        // Never against the stretch: a faster song does not go back, nor a
        // slower one ahead, even where an earlier splice went past what was owed.
        if ((count >= 0 && owed + k < 0) || (count <= 0 && owed + k > 0)) continue;
        const int64_t to = at + owed + k;
        if (to - reach < half_start || to + span + reach >= half_end || at - reach < half_start ||
            at + span + reach >= half_end)
            continue;
        score[k + SPLICE_SEARCH] = likeness(at, to, span);
        if (score[k + SPLICE_SEARCH] > best_score) {
            best_score = score[k + SPLICE_SEARCH];
            best = k;
        }
    }
    if (best_score == -1e300) return;   // near the half's end: at a later frame
    // Between whole frames: the peak of a parabola through the best and its neighbours.
    double shift = owed + best;
    const int i = best + SPLICE_SEARCH;
    if (i > 0 && i < 2 * SPLICE_SEARCH && score[i - 1] > -1e300 && score[i + 1] > -1e300) {
        const double curve = score[i - 1] - 2 * score[i] + score[i + 1];
        if (curve < 0) shift += std::clamp(0.5 * (score[i - 1] - score[i + 1]) / curve, -0.5, 0.5);
    }
    shift = count >= 0 ? std::max(0.0, shift) : std::min(0.0, shift);
    if (std::fabs(shift) < 1.0 / 64) return;   // the sound goes on best where it is
    take_tail();
    v.position += static_cast<int64_t>(std::llround(shift * RESAMPLER_ONE));
    eng.stretch_owed -= shift;
}

int mpeg_voice_position() {
    Hold hold(eng.lock);
    if (!eng.stream || eng.voice_stopped) return -1;
    return static_cast<int>(eng.deck_voice.position >> RESAMPLER_FRACTION_BITS);
}

void mpeg_voice_set_position(int frame) {
    Hold hold(eng.lock);
    if (eng.stream && frame >= 0 && frame < eng.stream_frames)
        eng.deck_voice.position = int64_t{frame} << RESAMPLER_FRACTION_BITS;
}

int mpeg_voice_frequency() {
    Hold hold(eng.lock);
    if (!eng.stream) return 0;
    return static_cast<int>((eng.deck_voice.rate * eng.mix_rate + RESAMPLER_ONE / 2) >> RESAMPLER_FRACTION_BITS);
}

const uint16_t* mpeg_deck_samples() {
    Hold hold(eng.lock);
    return eng.stream ? eng.deck.get() : nullptr;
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

void mpeg_set_fault_hook(MpegFaultHook hook) {
    Hold hold(eng.lock);
    eng.fault_hook = hook;
}

void mpeg_set_chunk_observer(MpegChunkObserver observer, void* context) {
    Hold hold(eng.lock);
    eng.observer = observer;
    eng.observer_context = context;
}

void mpeg_output_frames(std::vector<uint16_t>& samples, std::vector<int32_t>& stamps) {
    Hold hold(eng.lock);
    samples.clear();
    stamps.clear();
    if (!eng.stream) return;
    const int frames = static_cast<int>(eng.stream->samp->len);
    const auto* data = static_cast<const uint16_t*>(eng.stream->samp->data);
    samples.assign(data, data + static_cast<size_t>(frames) * eng.channels);
    stamps.resize(static_cast<size_t>(frames));
    for (int q = 0; q < frames; ++q) stamps[static_cast<size_t>(q)] = heard_stamp(q);
}
