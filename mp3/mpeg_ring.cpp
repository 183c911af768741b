// SPDX-License-Identifier: MIT
// The MPEG engine's ring and stamps: decoded PCM into the ring with its
// stamps, the ring's chunks handed to the deck's halves, and the stamp of
// what is being heard.
#include <algorithm>
#include <climits>
#include <cstring>

#include "mp3/mpeg_engine_state.h"

using namespace mpeg_engine_detail;

namespace {

int ring_append(const uint16_t* samples, int frames, int32_t stamp, int64_t pos);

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

}  // namespace

// The half the deck's position is in, when the other half may be refilled:
// as with Allegro's streams once the position has gone into it, here once
// the resampler's filter no longer reads the half left behind (it may read
// ahead into the other, which is then refilled with what comes next that
// way). -1 otherwise, and while the deck is stopped or held at the start.
// The deck's renderer asks it of positions ahead, too.
int mpeg_engine_detail::deck_position_half_at(int64_t position) {
    if (!eng.stream || eng.voice_stopped) return -1;
    const ResampledVoice& v = eng.deck_voice;
    const int reach = resampler_reach(v.rate);
    const int at = static_cast<int>(position >> RESAMPLER_FRACTION_BITS);
    const int len = eng.stream_length;
    const int half = at / len;
    const bool reads_below = at - reach < half * len, reads_above = at + reach + 1 >= (half + 1) * len;
    if (v.backwards ? reads_above : reads_below) return -1;
    return half;
}

namespace {

int deck_position_half() { return deck_position_half_at(eng.deck_voice.position); }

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

}  // namespace

namespace mpeg_engine_detail {

// A mark for frame f, unless the mark before it has the same stamp: marks
// are made frame by frame, in order.
void mark_stamp(StampMarks& marks, int32_t f, int32_t stamp) {
    if (marks.empty() || marks.back().stamp != stamp) marks.push_back({f, stamp});
}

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

// The song position of a deck frame, or INT64_MIN when its half holds no chunk.
int64_t deck_song_position(int64_t frame) {
    const int len = eng.stream_length;
    const int half = static_cast<int>(frame / len);
    return eng.deck_known[half] ? eng.deck_from[half] + (frame - int64_t{half} * len) : INT64_MIN;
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
        // No position (a stopped deck, a pause): the frame heard last stays the
        // one shown; the decoder may stand a ring's length ahead of it.
        eng.view.level_word.store(nullptr, std::memory_order_relaxed);
    }
    recompute_second();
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

}  // namespace mpeg_engine_detail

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
