// SPDX-License-Identifier: MIT
// The MPEG engine's deck and rendering: the output stream and the deck,
// rendered on the sound thread with its levels, fades and splices, and the
// voice's controls.
#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "mp3/mpeg_engine_state.h"

using namespace mpeg_engine_detail;

namespace {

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

// The deck's rate for a song frequency, held between 0 and the fastest.
int64_t deck_rate(int hz) {
    if (hz <= 0 || eng.mix_rate <= 0) return 0;
    return std::min(resampler_rate(hz, eng.mix_rate), int64_t{FASTEST_RATE} * RESAMPLER_ONE);
}

// The output stream's halves: one of the driver's fragments each (at least
// 256 frames). The sound thread renders right before each fragment is mixed,
// and the driver mixes at most one fragment a turn, so each half is rendered
// one fragment before the mixer reads it: a longer half would only put the
// sound rendered (a key's level, a seek's new place) further ahead of the
// sound heard.
int output_half_frames() {
    const int fragment = digi_driver && digi_driver->buffer_size ? digi_driver->buffer_size() : 0;
    return fragment > 0 ? std::max(fragment, 256) : 1024;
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

// A piece while the deck gives no sound (stopped, or before the first
// chunk): silence, under which a seek's old place fades out even before the
// new one comes.
void render_silent_piece(uint16_t* o, int n, StampMarks& marks, int32_t first) {
    std::fill(o, o + n * eng.channels, SILENCE);
    mark_stamp(marks, first, -1);
    for (int i = 0; i < n && eng.fade_left > 0 && !eng.voice_stopped; ++i) cross_fade(o + i * eng.channels);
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

// A piece at one rate and full level with no splice fading, from deck frames
// of one stamp (pitched as at the song's rate): one mark, and the frames in one call.
void render_steady_piece(ResampledVoice& v, uint16_t* o, int n, StampMarks& marks, int32_t first, int32_t stamp) {
    mark_stamp(marks, first, stamp);
    eng.travel += int64_t{n} * (v.rate >> TRAVEL_SHIFT);
    resampler_render(v, o, n);
}

// A piece at the song's rate and full level with no splice fading: the
// deck's next n frames (round the deck), in one call.
void render_copied_piece(ResampledVoice& v, uint16_t* o, int n, StampMarks& marks, int32_t first) {
    DeckStampCursor stamps;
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
}

// One frame of the deck's sound where it stands: the deck's voice read at
// rate 0 (its position stays), its rate and sweep then put back for when it
// moves again. The voice keeps the filter it makes for rate 0 from frame to
// frame; a copy of the voice would make it afresh for each frame, many times
// the work of the frame itself (on a slow build, more than real time).
void render_standing_frame(ResampledVoice& v, uint16_t* frame) {
    const int64_t rate = v.rate;
    const int sweep = v.sweep_frames;
    v.rate = 0;
    v.sweep_frames = 0;
    render_deck_frame(v, frame, eng.gain);
    v.rate = rate;
    v.sweep_frames = sweep;
}

// A piece rendered frame by frame: the level moving, a splice fading, or
// backwards play coming to the song's start, where it stands.
void render_piece_by_frame(ResampledVoice& v, uint16_t* o, int n, StampMarks& marks, int32_t first) {
    DeckStampCursor stamps;
    for (int i = 0; i < n; ++i) {
        uint16_t* frame = o + i * eng.channels;
        const int64_t f = v.position >> RESAMPLER_FRACTION_BITS;
        if (v.backwards && !eng.at_start && deck_song_position(f) <= eng.song_base &&
            deck_song_position(f) != INT64_MIN)
            eng.at_start = true;
        if (eng.at_start) {
            // Standing at the song's start: its sound there, down to silence.
            mark_stamp(marks, first + i, 0);
            render_standing_frame(v, frame);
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

// The loudest left sample of each level block, as a piece's frames fill it
// (the first frame of a block, or of the buffer at `at`, starts it afresh).
void note_peaks(const uint16_t* o, int n, int32_t first, int at) {
    for (int i = 0; i < n;) {
        const int f = first + i;
        uint16_t& peak = eng.out_peaks[static_cast<size_t>(f) / LEVEL_BLOCK];
        const int end = std::min(n, i + LEVEL_BLOCK - f % LEVEL_BLOCK);   // the piece's frames in this block
        uint16_t loudest = f % LEVEL_BLOCK == 0 || f == at ? o[i * eng.channels] : std::max(peak, o[i * eng.channels]);
        for (++i; i < end; ++i) loudest = std::max(loudest, o[i * eng.channels]);
        peak = loudest;
    }
}

// One piece of n output frames from output frame `first`, in the buffer
// whose first frame is `at`, with its stamps, travel and peaks.
void render_piece(uint16_t* o, int n, StampMarks& marks, int32_t first, int at) {
    eng.out_travel[travel_slot(first)] = eng.travel;
    fade_steps_due();
    if (eng.voice_stopped || !eng.chunk_given) {
        render_silent_piece(o, n, marks, first);
        return;
    }
    ResampledVoice& v = eng.deck_voice;
    const bool steady = eng.fade_left == 0 && !eng.at_start && at_full_level(v) && !near_start(v, n);
    DeckStampCursor stamps;
    int32_t stamp = -1;
    if (steady && v.sweep_frames == 0 && piece_of_one_stamp(v, n, stamps, stamp))
        render_steady_piece(v, o, n, marks, first, stamp);
    else if (steady && plays_as_copy(v))
        render_copied_piece(v, o, n, marks, first);
    else
        render_piece_by_frame(v, o, n, marks, first);
    note_peaks(o, n, first, at);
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
            // The piece's first output frame is at + done.
            render_piece(out + static_cast<size_t>(done) * eng.channels, n, marks, at + done, at);
        }
        free_audio_stream_buffer(eng.stream);
    }
}

}  // namespace

namespace mpeg_engine_detail {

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

void stop_stream() {
    if (eng.stream) stop_audio_stream(eng.stream);
    eng.stream = nullptr;
    eng.chunk_given = false;
    empty_ring();
    eng.view.level_word.store(nullptr, std::memory_order_relaxed);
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

// The sound thread's turn, right before a fragment is mixed.
void feed_from_mixer() {
    Hold hold(eng.lock);
    if (!eng.stream) return;
    render_output();
}

}  // namespace mpeg_engine_detail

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

int mpeg_stream_frames() {
    Hold hold(eng.lock);
    return eng.stream ? eng.stream_frames : 0;
}

int mpeg_stream_length() {
    Hold hold(eng.lock);
    return eng.stream ? eng.stream_length : 0;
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
