// SPDX-License-Identifier: MIT
// The MPEG engine's song control: opening a song and its decoder, the poller
// that decodes into the ring, seeks, the queued song joined without a gap and
// handed over, closing, and faults handed to the hook. The ring and its stamps
// are in mpeg_ring.cpp, the deck and the rendering in mpeg_deck.cpp.
#include <algorithm>
#include <climits>
#include <string>

#include "mp3/mpeg_engine_state.h"
#include "platform/sound_thread.h"

using namespace mpeg_engine_detail;

namespace {

// Set while a timer polls (mpeg_timer_callback): a poll that closes the song
// (a frame the decoder rejects) must not remove the timer from inside its
// call, and a fault it meets waits for the main flow.
thread_local bool in_timer_feed = false;

void close_song(bool keep_stream);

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

void set_current_frame(int32_t frame) {
    eng.view.current_frame.store(frame, std::memory_order_relaxed);
    recompute_second();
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

int seek_song(int32_t frame);

// open_song's work under the engine's lock.
bool open_held(const char* host_path, uint32_t stream_length) {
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

// A song opened while one plays keeps its output stream, and the song before
// fades out under the new one. With `frame` (not negative) the song is sought
// there under the same hold of the lock: no fragment is mixed from its start
// or from the silence before its first chunk.
bool open_song(const char* host_path, uint32_t stream_length, int32_t frame) {
    if (eng.open) mpeg_feed_by_timer(0);   // outside the lock, as mpeg_close does
    if (!mpeg_engine_start()) {
        mpeg_close();
        return false;
    }
    Hold hold(eng.lock);
    if (!open_held(host_path, stream_length)) return false;
    return frame < 0 || seek_song(frame) == 0;
}

void timer_feed() { mpeg_timer_callback(); }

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

namespace mpeg_engine_detail {

Engine eng;

// A fault the engine cannot go on from: the first message is kept for the
// hand-over, and the caller closes the song.
void fail(const char* text) {
    if (!eng.fault) eng.fault = text;
}

void recompute_second() {
    const MpegInfo& info = eng.view.info;
    if (info.sample_rate <= 0) return;
    int64_t frame = eng.view.current_frame.load(std::memory_order_relaxed);
    eng.view.current_second.store(static_cast<int32_t>(frame * info.samples_per_frame / info.sample_rate),
                                  std::memory_order_relaxed);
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

}  // namespace mpeg_engine_detail

MpegEngine& mpeg_engine() { return eng.view; }

bool mpeg_engine_start() {
    if (eng.started) return true;
    for (MpegSongDecoder& d : eng.mpeg_decoders)
        if (!d.prepare()) return false;
    eng.started = true;
    sound_add_feeder(feed_from_mixer);
    return true;
}

bool mpeg_open(const char* host_path, uint32_t stream_length) {
    const bool opened = open_song(host_path, stream_length, -1);
    hand_over_fault();
    return opened;
}

bool mpeg_open_at(const char* host_path, uint32_t stream_length, int32_t frame) {
    const bool opened = open_song(host_path, stream_length, std::max(frame, int32_t{0}));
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

void mpeg_feed_by_timer(int period_ms) {
    if (in_timer_feed) return;
    if (eng.timer_feeding) remove_int(timer_feed);   // waits for a call in progress
    eng.timer_feeding = false;
    if (period_ms <= 0) return;
    if (install_int(timer_feed, std::max(1, period_ms)) == 0) eng.timer_feeding = true;
}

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

int32_t mpeg_decoded_frames() {
    Hold hold(eng.lock);
    return eng.decoded_frames;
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
