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
//
// What the engine's three sources share: the one engine record, its
// constants and stamp records, and the pieces each calls of the others. Only
// the engine's own sources include it.
#pragma once

#include <allegro.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "core/stream_resampler.h"
#include "mp3/mpeg_engine.h"
#include "mp3/sndfile_decoder.h"
#include "mp3/song_decoder.h"

namespace mpeg_engine_detail {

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

extern Engine eng;
using Hold = std::lock_guard<std::recursive_mutex>;

// What land_decoder gives: ready (or at the end of the file); a fault, kept
// for the hand-over; the file read again from its start holds no song.
enum Landing { LANDED, LANDED_FAULT, LANDED_NO_START };

// The stamp of a deck frame, with the span of deck frames that share it, so
// that a run of reads asks again only when it leaves the span. A cursor
// holds while no half is refilled.
struct DeckStampCursor {
    int64_t first = 0;
    int64_t end = 0;
    int32_t stamp = -1;
};

// Song control (mpeg_engine.cpp).
void fail(const char* text);
void recompute_second();
bool decoder_went_on(DecodeStatus s);
int land_decoder(int32_t frame);
bool join_next();
void undo_join();

template <typename T>
std::unique_ptr<T[]> allocate(size_t n) {
    std::unique_ptr<T[]> p(new (std::nothrow) T[n]);
    if (!p) fail("Unable to allocate write buffer\n");
    return p;
}

// The ring and its stamps (mpeg_ring.cpp).
void mark_stamp(StampMarks& marks, int32_t f, int32_t stamp);
int32_t deck_stamp(DeckStampCursor& c, int64_t f);
int64_t decoder_base();
int32_t decoder_frames();
void empty_ring();
int64_t deck_song_position(int64_t frame);
void hand_chunks();
// The half deck_position_half would give with the deck's position at `position`.
int deck_position_half_at(int64_t position);
int heard_output_frame();
int32_t heard_stamp(int q);
void update_audible();
void mpeg_pcm_out(void*, const int16_t* pcm, int frames, int64_t position);
bool output_busy();
void drain_feed();

// The deck and its rendering (mpeg_deck.cpp).
int stream_length_for(uint32_t asked, int sample_rate);
void stop_stream();
bool renew_stream();
void take_tail();
void feed_from_mixer();

}  // namespace mpeg_engine_detail
