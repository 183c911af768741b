// SPDX-License-Identifier: MIT
// An ALSA output device that plays nothing and keeps a sound card's time: it
// takes 16-bit stereo at the rate asked, holds what it is given in a buffer of
// the size the program asked for, and lets it out at the rate, by the steady
// clock, from the moment it is started. What leaves is appended to a file, and
// each start (the first, and after every underrun) is noted in a second file
// as "FRAME NANOSECONDS": the frame of the output file it began with and
// CLOCK_MONOTONIC at that moment. Frame k of the output thus left the device at
// the last start's time plus (k - its frame) / rate: the time a listener heard
// it, device queue included.
//
//   pcm_type.realtime_sink { lib "/path/librealtime_sink.so" open "_snd_pcm_realtime_sink_open" }
//   pcm.sink { type realtime_sink file "/path/out.raw" starts "/path/out.starts" }
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>

#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr int CHANNELS = 2;
constexpr int FRAME_BYTES = CHANNELS * 2;

struct Sink {
    snd_pcm_ioplug_t io{};
    int timer_fd = -1;
    FILE* out = nullptr;
    FILE* starts = nullptr;
    std::vector<char> buffer;      // buffer_size frames, by absolute frame modulo its size
    uint64_t written = 0;          // frames taken from the program since prepare
    uint64_t played = 0;           // frames let out since prepare
    uint64_t played_total = 0;     // frames in the output file
    uint64_t played_at_start = 0;  // `played` at the last start
    int64_t start_ns = 0;
    bool running = false;
};

int64_t now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Lets out what the clock says has been played, up to what was written. False
// when the device ran dry: an underrun.
bool advance(Sink* s) {
    if (!s->running) return true;
    const uint64_t due = s->played_at_start + uint64_t((now_ns() - s->start_ns) * double(s->io.rate) / 1e9);
    const bool dry = due > s->written;
    const uint64_t to = dry ? s->written : due;
    const uint64_t size = s->buffer.size() / FRAME_BYTES;
    while (s->played < to) {
        const uint64_t at = s->played % size;
        const uint64_t n = std::min<uint64_t>(to - s->played, size - at);
        std::fwrite(s->buffer.data() + at * FRAME_BYTES, FRAME_BYTES, n, s->out);
        s->played += n;
        s->played_total += n;
    }
    std::fflush(s->out);
    return !dry;
}

// The timer for when a period's room will be free (at once when it is).
void arm(Sink* s) {
    itimerspec spec{};
    const uint64_t size = s->buffer.size() / FRAME_BYTES;
    const uint64_t queued = s->written - s->played;
    int64_t at = 1;
    if (s->running && size - queued < s->io.period_size) {
        const uint64_t frame = s->written + s->io.period_size - size;   // played then, room for a period
        at = s->start_ns + int64_t(double(frame - s->played_at_start) * 1e9 / s->io.rate);
    }
    if (at <= 0) at = 1;
    spec.it_value.tv_sec = at / 1000000000;
    spec.it_value.tv_nsec = at % 1000000000;
    timerfd_settime(s->timer_fd, TFD_TIMER_ABSTIME, &spec, nullptr);
}

Sink* of(snd_pcm_ioplug_t* io) { return static_cast<Sink*>(io->private_data); }

int sink_start(snd_pcm_ioplug_t* io) {
    Sink* s = of(io);
    s->running = true;
    s->start_ns = now_ns();
    s->played_at_start = s->played;
    std::fprintf(s->starts, "%llu %lld\n", static_cast<unsigned long long>(s->played_total),
                 static_cast<long long>(s->start_ns));
    std::fflush(s->starts);
    arm(s);
    return 0;
}

int sink_stop(snd_pcm_ioplug_t* io) {
    Sink* s = of(io);
    advance(s);
    s->running = false;
    return 0;
}

snd_pcm_sframes_t sink_pointer(snd_pcm_ioplug_t* io) {
    Sink* s = of(io);
    if (!advance(s)) return -EPIPE;
    return snd_pcm_sframes_t(s->played % io->buffer_size);
}

snd_pcm_sframes_t sink_transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas, snd_pcm_uframes_t offset,
                                snd_pcm_uframes_t frames) {
    Sink* s = of(io);
    const char* from = static_cast<const char*>(areas[0].addr) + (areas[0].first + areas[0].step * offset) / 8;
    const uint64_t size = s->buffer.size() / FRAME_BYTES;
    for (snd_pcm_uframes_t done = 0; done < frames;) {
        const uint64_t at = (s->written + done) % size;
        const uint64_t n = std::min<uint64_t>(frames - done, size - at);
        std::memcpy(s->buffer.data() + at * FRAME_BYTES, from + done * FRAME_BYTES, n * FRAME_BYTES);
        done += n;
    }
    s->written += frames;
    arm(s);
    return snd_pcm_sframes_t(frames);
}

int sink_prepare(snd_pcm_ioplug_t* io) {
    Sink* s = of(io);
    s->buffer.assign(io->buffer_size * FRAME_BYTES, 0);
    s->written = s->played = 0;
    s->running = false;
    arm(s);
    return 0;
}

int sink_poll_revents(snd_pcm_ioplug_t* io, struct pollfd*, unsigned int, unsigned short* revents) {
    Sink* s = of(io);
    uint64_t count;
    [[maybe_unused]] ssize_t r = read(s->timer_fd, &count, sizeof count);
    advance(s);
    const uint64_t size = s->buffer.size() / FRAME_BYTES;
    const bool room = size - (s->written - s->played) >= io->period_size;
    *revents = room ? POLLOUT : 0;
    arm(s);
    return 0;
}

int sink_delay(snd_pcm_ioplug_t* io, snd_pcm_sframes_t* delay) {
    Sink* s = of(io);
    advance(s);
    *delay = snd_pcm_sframes_t(s->written - s->played);
    return 0;
}

int sink_close(snd_pcm_ioplug_t* io) {
    Sink* s = of(io);
    if (s->out) std::fclose(s->out);
    if (s->starts) std::fclose(s->starts);
    if (s->timer_fd >= 0) close(s->timer_fd);
    delete s;
    return 0;
}

const snd_pcm_ioplug_callback_t callbacks = [] {
    snd_pcm_ioplug_callback_t c{};
    c.start = sink_start;
    c.stop = sink_stop;
    c.pointer = sink_pointer;
    c.transfer = sink_transfer;
    c.close = sink_close;
    c.prepare = sink_prepare;
    c.poll_revents = sink_poll_revents;
    c.delay = sink_delay;
    return c;
}();

}  // namespace

extern "C" {

SND_PCM_PLUGIN_DEFINE_FUNC(realtime_sink) {
    (void)root;
    std::string file, starts;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf) {
        snd_config_t* n = snd_config_iterator_entry(i);
        const char* id;
        if (snd_config_get_id(n, &id) < 0) continue;
        const char* value = nullptr;
        if (!std::strcmp(id, "file") && snd_config_get_string(n, &value) == 0) file = value;
        else if (!std::strcmp(id, "starts") && snd_config_get_string(n, &value) == 0) starts = value;
    }
    if (stream != SND_PCM_STREAM_PLAYBACK || file.empty() || starts.empty()) return -EINVAL;
    Sink* s = new Sink;
    s->out = std::fopen(file.c_str(), "ab");
    s->starts = std::fopen(starts.c_str(), "a");
    s->timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (!s->out || !s->starts || s->timer_fd < 0) {
        sink_close(&s->io);
        return -EIO;
    }
    s->io.version = SND_PCM_IOPLUG_VERSION;
    s->io.name = "real-time sink";
    s->io.callback = &callbacks;
    s->io.private_data = s;
    s->io.poll_fd = s->timer_fd;
    s->io.poll_events = POLLIN;
    s->io.mmap_rw = 0;
    int err = snd_pcm_ioplug_create(&s->io, name, stream, mode);
    if (err < 0) {
        sink_close(&s->io);
        return err;
    }
    // Mapped access too: ALSA's format converters write to their device that way.
    const unsigned int access[] = {SND_PCM_ACCESS_RW_INTERLEAVED, SND_PCM_ACCESS_MMAP_INTERLEAVED};
    const unsigned int format[] = {SND_PCM_FORMAT_S16_LE};
    if ((err = snd_pcm_ioplug_set_param_list(&s->io, SND_PCM_IOPLUG_HW_ACCESS, 2, access)) < 0 ||
        (err = snd_pcm_ioplug_set_param_list(&s->io, SND_PCM_IOPLUG_HW_FORMAT, 1, format)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&s->io, SND_PCM_IOPLUG_HW_CHANNELS, CHANNELS, CHANNELS)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&s->io, SND_PCM_IOPLUG_HW_RATE, 8000, 96000)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&s->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 16 * FRAME_BYTES,
                                               65536 * FRAME_BYTES)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&s->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&s->io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 32 * FRAME_BYTES,
                                               1048576 * FRAME_BYTES)) < 0) {
        snd_pcm_ioplug_delete(&s->io);
        return err;
    }
    *pcmp = s->io.pcm;
    return 0;
}

SND_PCM_PLUGIN_SYMBOL(realtime_sink);
}
