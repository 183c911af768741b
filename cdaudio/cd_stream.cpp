// SPDX-License-Identifier: MIT
#include "cdaudio/cd_stream.h"

#include <allegro.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/sound_thread.h"

namespace {

constexpr int STREAM_SAMPLES = 1024;   // sample frames per stream buffer (23 ms)
constexpr int RING_SECTORS = 300;      // 4 s read ahead at most
constexpr int READ_SECTORS = 25;       // one read request (1/3 s)
constexpr uint16_t SILENCE = 0x8000;   // Allegro's 16-bit samples are unsigned

// What the reader thread and the feeder share. Positions count stereo sample
// frames from frame 0 (frame f starts at f * CD_SECTOR_SAMPLES); the ring holds
// the samples [taken, filled).
struct Session {
    std::mutex m;
    std::condition_variable room;   // the feeder took samples, or stop was asked
    std::shared_ptr<CdDrive> drive;
    std::vector<CdFrameRange> silent;
    std::vector<uint16_t> ring = std::vector<uint16_t>(RING_SECTORS * CD_SECTOR_SAMPLES * 2);
    int64_t taken = 0;
    int64_t filled = 0;
    int64_t end = 0;            // shrinks to `filled` at a read error
    bool reading_done = false;  // nothing more will be filled
    bool stop = false;
    std::atomic<bool> finished{false};   // the thread has returned

    int64_t capacity() const { return static_cast<int64_t>(ring.size() / 2); }
};

// What one stream buffer (slot) of the looping stream sample holds.
struct Slot {
    int64_t pos = 0;     // position of its first sample
    int valid = 0;       // samples from pos on; silence after them
    bool ends = false;   // after the valid samples the range is over
};

struct Reader {
    std::thread thread;
    std::shared_ptr<Session> session;
};

struct Playback {
    std::mutex m;   // guards everything below; the feeder only tries it
    AUDIOSTREAM* stream = nullptr;
    std::vector<Slot> slots;
    std::shared_ptr<Session> session;
    int64_t last_sample = 0;   // the sample heard at the last query
    std::vector<Reader> readers;   // running or ended, joined when ended
    bool feeder_added = false;   // the sound thread hands the stream its buffers
};

Playback play;

bool is_silent(const Session& s, int32_t frame, int32_t* run_end) {
    for (const CdFrameRange& r : s.silent) {
        if (frame >= r.from && frame < r.to) {
            *run_end = r.to;
            return true;
        }
    }
    int32_t next = INT32_MAX;
    for (const CdFrameRange& r : s.silent)
        if (r.from > frame) next = std::min(next, r.from);
    *run_end = next;
    return false;
}

// Appends count sectors of little-endian CD audio to the ring as Allegro samples.
void put_sectors(Session& s, const uint8_t* bytes, int count) {
    int64_t samples = static_cast<int64_t>(count) * CD_SECTOR_SAMPLES * 2;
    size_t at = static_cast<size_t>(s.filled % s.capacity()) * 2;
    for (int64_t i = 0; i < samples; ++i) {
        uint16_t v = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        s.ring[at] = v ^ SILENCE;
        if (++at == s.ring.size()) at = 0;
    }
    s.filled += static_cast<int64_t>(count) * CD_SECTOR_SAMPLES;
}

// The reader thread: keeps the ring full from the drive until the range is read,
// a read fails (the range then ends there) or stop is asked.
void read_ahead(std::shared_ptr<Session> s) {
    std::unique_ptr<CdSectorReader> reader = s->drive->open_reader();
    std::vector<uint8_t> buf(static_cast<size_t>(READ_SECTORS) * CD_SECTOR_BYTES);
    while (reader) {
        int32_t frame;
        int count;
        {
            std::unique_lock<std::mutex> lock(s->m);
            s->room.wait(lock, [&] {
                return s->stop || s->filled >= s->end || s->capacity() - (s->filled - s->taken) >= CD_SECTOR_SAMPLES;
            });
            if (s->stop || s->filled >= s->end) break;
            frame = static_cast<int32_t>(s->filled / CD_SECTOR_SAMPLES);
            int64_t room = (s->capacity() - (s->filled - s->taken)) / CD_SECTOR_SAMPLES;
            int64_t left = (s->end - s->filled) / CD_SECTOR_SAMPLES;
            count = static_cast<int>(std::min<int64_t>({READ_SECTORS, room, left}));
        }
        int32_t run_end;
        bool silent = is_silent(*s, frame, &run_end);
        count = static_cast<int>(std::min<int64_t>(count, static_cast<int64_t>(run_end) - frame));
        int good = count;
        if (silent) {
            std::memset(buf.data(), 0, static_cast<size_t>(count) * CD_SECTOR_BYTES);
        } else if (!reader->read(frame, count, buf.data())) {
            // Keep the sectors before the one that fails.
            good = 0;
            while (good < count && reader->read(frame + good, 1, buf.data() + static_cast<size_t>(good) * CD_SECTOR_BYTES))
                ++good;
        }
        std::lock_guard<std::mutex> lock(s->m);
        if (s->stop) break;
        put_sectors(*s, buf.data(), good);
        if (good < count) {
            s->end = s->filled;
            break;
        }
    }
    {
        std::lock_guard<std::mutex> lock(s->m);
        if (!reader) s->end = s->filled;
        s->reading_done = true;
    }
    s->finished = true;
}

int slot_of(const AUDIOSTREAM* st, const void* buf, size_t slot_count) {
    const char* base = static_cast<const char*>(st->samp->data);
    ptrdiff_t bytes = static_cast<ptrdiff_t>(st->len) * 4;
    ptrdiff_t off = static_cast<const char*>(buf) - base;
    if (off >= 0 && off % bytes == 0 && static_cast<size_t>(off / bytes) < slot_count) return static_cast<int>(off / bytes);
    int slot = (1 - st->active) * st->bufcount + st->bufnum % st->bufcount;
    return slot >= 0 && static_cast<size_t>(slot) < slot_count ? slot : -1;
}

// Hands the stream every buffer it asks for. Called with play.m held.
void feed_locked() {
    if (!play.stream) return;
    Session& s = *play.session;
    while (void* buf = get_audio_stream_buffer(play.stream)) {
        uint16_t* out = static_cast<uint16_t*>(buf);
        int len = play.stream->len;
        Slot slot;
        {
            std::lock_guard<std::mutex> lock(s.m);
            slot.pos = s.taken;
            int n = static_cast<int>(std::min<int64_t>(len, s.filled - s.taken));
            size_t at = static_cast<size_t>(s.taken % s.capacity()) * 2;
            size_t first = std::min(static_cast<size_t>(n) * 2, s.ring.size() - at);
            std::memcpy(out, s.ring.data() + at, first * sizeof(uint16_t));
            std::memcpy(out + first, s.ring.data(), (static_cast<size_t>(n) * 2 - first) * sizeof(uint16_t));
            s.taken += n;
            slot.valid = n;
            slot.ends = s.reading_done && s.taken >= s.end;
        }
        s.room.notify_one();
        std::fill(out + static_cast<size_t>(slot.valid) * 2, out + static_cast<size_t>(len) * 2, SILENCE);
        int index = slot_of(play.stream, buf, play.slots.size());
        if (index >= 0) play.slots[static_cast<size_t>(index)] = slot;
        free_audio_stream_buffer(play.stream);
    }
}

// The sound thread's feeder, right before each fragment is mixed. It never
// waits: when the main flow holds the lock, this turn is skipped.
void feed_tick() {
    std::unique_lock<std::mutex> lock(play.m, std::try_to_lock);
    if (lock.owns_lock()) feed_locked();
}

// The sample under the stream's voice, and whether all of the range was heard.
bool heard_locked(int64_t* sample) {
    int pos = voice_get_position(play.stream->voice);
    int len = play.stream->len;
    if (pos < 0 || pos / len >= static_cast<int>(play.slots.size())) {
        *sample = play.last_sample;
        return false;
    }
    const Slot& slot = play.slots[static_cast<size_t>(pos / len)];
    int off = pos % len;
    *sample = slot.pos + std::min(off, slot.valid);
    play.last_sample = *sample;
    return slot.ends && off >= slot.valid;
}

void reap_readers(bool wait) {
    auto ended = [](const Reader& r) { return r.session->finished.load(); };
    if (wait) {
        // A reader blocked on a drive is given a moment, then left to end by itself.
        for (int i = 0; i < 100 && !std::all_of(play.readers.begin(), play.readers.end(), ended); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (auto it = play.readers.begin(); it != play.readers.end();) {
        if (ended(*it)) {
            it->thread.join();
        } else if (wait) {
            it->thread.detach();
        } else {
            ++it;
            continue;
        }
        it = play.readers.erase(it);
    }
}

// Ends the stream and tells its reader to stop. Called with play.m held.
void end_stream_locked() {
    if (!play.stream) return;
    stop_audio_stream(play.stream);
    play.stream = nullptr;
    {
        std::lock_guard<std::mutex> lock(play.session->m);
        play.session->stop = true;
    }
    play.session->room.notify_all();
    play.session.reset();
}

}  // namespace

bool cd_stream_start(std::shared_ptr<CdDrive> drive, int32_t from, int32_t to, std::vector<CdFrameRange> silent,
                     int volume) {
    std::lock_guard<std::mutex> lock(play.m);
    end_stream_locked();
    reap_readers(false);
    play.last_sample = static_cast<int64_t>(from) * CD_SECTOR_SAMPLES;
    if (to <= from) return false;
    AUDIOSTREAM* st = play_audio_stream(STREAM_SAMPLES, 16, TRUE, 44100, volume, 128);
    if (!st) return false;
    auto s = std::make_shared<Session>();
    s->drive = std::move(drive);
    s->silent = std::move(silent);
    s->taken = s->filled = play.last_sample;
    s->end = static_cast<int64_t>(to) * CD_SECTOR_SAMPLES;
    play.stream = st;
    play.session = s;
    play.slots.assign(static_cast<size_t>(st->samp->len / static_cast<unsigned long>(st->len)), Slot{s->taken, 0, false});
    play.readers.push_back(Reader{std::thread(read_ahead, s), s});
    if (!play.feeder_added) play.feeder_added = sound_add_feeder(feed_tick);
    return true;
}

int32_t cd_stream_stop() {
    std::lock_guard<std::mutex> lock(play.m);
    if (play.stream) {
        int64_t sample;
        heard_locked(&sample);
        end_stream_locked();
    }
    return static_cast<int32_t>(play.last_sample / CD_SECTOR_SAMPLES);
}

bool cd_stream_poll(int32_t* head) {
    std::lock_guard<std::mutex> lock(play.m);
    bool playing = false;
    if (play.stream) {
        feed_locked();
        int64_t sample;
        playing = !heard_locked(&sample);
        if (!playing) end_stream_locked();
    }
    *head = static_cast<int32_t>(play.last_sample / CD_SECTOR_SAMPLES);
    return playing;
}

void cd_stream_set_volume(int volume) {
    std::lock_guard<std::mutex> lock(play.m);
    if (play.stream) voice_set_volume(play.stream->voice, volume);
}

void cd_stream_shutdown() {
    bool feeder;
    {
        std::lock_guard<std::mutex> lock(play.m);
        end_stream_locked();
        feeder = play.feeder_added;
        play.feeder_added = false;
    }
    // Outside the lock: removing the feeder waits for a running turn.
    if (feeder) sound_remove_feeder(feed_tick);
    std::lock_guard<std::mutex> lock(play.m);
    reap_readers(true);
}
