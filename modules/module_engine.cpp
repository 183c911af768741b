// SPDX-License-Identifier: MIT
// The module engine on libxmp: the renderer's output goes into the free
// buffers of an Allegro audio stream, topped up by the sound thread right
// before each fragment is mixed (no timer of its own to wake for), and the
// ticks' marks are matched against the stream's play position so that
// position, row and BPM follow what is heard rather than what was rendered ahead.
#include "modules/module_engine.h"

#include <allegro.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "modules/module_format.h"
#include "modules/module_render.h"
#include "platform/drives.h"
#include "platform/sound_thread.h"

namespace {

constexpr int STREAM_FRAMES = 2048;       // frames per stream buffer (at least one fragment)
constexpr uint16_t SILENCE = 0x8000;      // Allegro's samples are unsigned

struct Engine {
    // The busy flag: the control operations hold it while they change the play
    // state, and the callback skips its turn while it is taken.
    std::mutex busy;

    bool started = false;
    AUDIOSTREAM* stream = nullptr;
    std::vector<int64_t> slot_start;   // output frame held by each buffer, -1 for silence
    int64_t written = 0;               // output frames written

    Module* current = nullptr;         // the module being played
    Module* player_of = nullptr;       // the module whose libxmp player is started
    ModuleRenderer render;
    int loop = 0;
    bool paused = false;
    int speed_percent = 100;
    int pitch_percent = 100;
    int volume = 255;
    int channel_limit = 0;

    int64_t heard = -1;                // the output frame being heard
    int jump_target = -1;              // a jump not heard yet
    int64_t jump_at = 0;
};

Engine engine;
ModulePlayState play_state;
char error_text[80] = "";

void set_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void set_error(const char* fmt, ...) {
    va_list a;
    va_start(a, fmt);
    std::vsnprintf(error_text, sizeof error_text, fmt, a);
    va_end(a);
}

int clamp_percent(int percent) { return std::clamp(percent, 1, 400); }

// ---- the sound thread's feeder (everything under the busy flag) ----------------

// Publishes the tick under the stream's play position, and ends the song once
// its end has been heard.
void follow_heard() {
    int p = voice_get_position(engine.stream->voice);
    if (p < 0) return;
    size_t slot = static_cast<size_t>(p / STREAM_FRAMES);
    if (slot >= engine.slot_start.size() || engine.slot_start[slot] < 0) return;
    engine.heard = engine.slot_start[slot] + (p - static_cast<int64_t>(slot) * STREAM_FRAMES);
    RenderMark m;
    if (engine.render.mark_at(engine.heard, m)) {
        play_state.position = m.position;
        play_state.row = m.row;
        play_state.bpm = m.bpm;
        play_state.time_ms = m.time_ms;
    }
    int64_t end = engine.render.end_at();
    if (engine.current && end >= 0 && engine.heard >= end) {
        engine.current = nullptr;
        play_state.playing = 0;
    }
    const int64_t frames = engine.render.next_change(engine.heard) - engine.heard;
    const int64_t now_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    play_state.change_due_ns = now_ns + frames * 1000000000 / MODULE_RENDER_RATE;
}

void module_tick() {
    std::unique_lock<std::mutex> hold(engine.busy, std::try_to_lock);
    if (!hold.owns_lock() || !engine.stream || engine.paused) return;
    while (void* buffer = get_audio_stream_buffer(engine.stream)) {
        auto* out = static_cast<uint16_t*>(buffer);
        auto offset = out - static_cast<uint16_t*>(engine.stream->samp->data);
        engine.slot_start[static_cast<size_t>(offset / 2 / STREAM_FRAMES)] = engine.written;
        engine.render.fill(out, STREAM_FRAMES, engine.written);
        engine.written += STREAM_FRAMES;
        free_audio_stream_buffer(engine.stream);
    }
    follow_heard();
}

// ---- control side (the caller holds the busy flag) ---------------------------

// Silences everything the stream holds, played or not.
void silence_stream() {
    if (!engine.stream) return;
    auto* data = static_cast<uint16_t*>(engine.stream->samp->data);
    std::fill(data, data + 2 * engine.stream->samp->len, SILENCE);
    std::fill(engine.slot_start.begin(), engine.slot_start.end(), -1);
}

void end_player() {
    engine.render.end();
    if (!engine.player_of) return;
    xmp_end_player(engine.player_of->player);
    engine.player_of = nullptr;
}

// Starts m's libxmp player from its beginning; false when libxmp cannot.
bool start_player(Module* m) {
    end_player();
    if (xmp_start_player(m->player, MODULE_RENDER_RATE, 0) != 0) return false;
    engine.player_of = m;
    xmp_module_info mi;
    xmp_get_module_info(m->player, &mi);
    engine.render.begin(m->player, mi.mod->bpm, engine.loop != 0, engine.pitch_percent, engine.speed_percent);
    engine.jump_target = -1;
    return true;
}

// The feeder takes its turns again, and a voice a pause stopped plays on. A
// voice never fed is left to its first feeding to start (Allegro starts it
// once a buffer is filled): started before, it would be mixed from the
// stream's start while the feeder is kept out, and the feeder would then fill
// from the start of a half the voice has already left behind.
void resume_voice() {
    engine.paused = false;
    play_state.paused = 0;
    if (engine.written > 0) voice_start(engine.stream->voice);
}

// The song ends now: nothing current, nothing more heard.
void end_song() {
    engine.current = nullptr;
    play_state.playing = 0;
    play_state.change_due_ns = -1;
    end_player();
    silence_stream();
}

void restart_song() {
    if (!start_player(engine.current)) {
        end_song();
        return;
    }
    engine.jump_target = 0;
    engine.jump_at = engine.written;
}

// The position a relative jump counts from: a jump not heard yet, else what is heard.
int jump_base() {
    if (engine.jump_target >= 0 && engine.heard < engine.jump_at) return engine.jump_target;
    return play_state.position;
}

void jump_to(int target) {
    if (!engine.current) return;
    // What is rendered next is another place: nothing foreseen holds until the feeder's next turn.
    play_state.change_due_ns = -1;
    if (target < 0) target = 0;
    if (target >= engine.current->order_count) {
        end_song();
        return;
    }
    if (target == 0) {
        restart_song();
        return;
    }
    xmp_set_position(engine.current->player, target);
    engine.render.drop_pending();
    engine.jump_target = target;
    engine.jump_at = engine.written;
}

void stop_engine_at_exit() { module_engine_stop(); }

// ---- loading ------------------------------------------------------------------

bool read_file(const char* path, std::vector<uint8_t>& bytes, size_t limit) {
    std::string host = host_path(path);
    FILE* f = std::fopen(host.c_str(), "rb");
    if (!f) return false;
    bytes.clear();
    uint8_t chunk[8192];
    size_t n;
    while (bytes.size() < limit && (n = std::fread(chunk, 1, std::min(sizeof chunk, limit - bytes.size()), f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// libxmp knows these MOD tags under other names; the layout is the same.
void rename_mod_tag(std::vector<uint8_t>& bytes, size_t start) {
    static const char* const renamed[][2] = {{"OKTA", "8CHN"}, {"16CN", "16CH"}, {"32CN", "32CH"}};
    uint8_t* tag = bytes.data() + start + 1080;
    for (const auto& r : renamed)
        if (std::memcmp(tag, r[0], 4) == 0) std::memcpy(tag, r[1], 4);
}

// Song length: the order list up to its end mark (S3M lists may hold end marks
// and skip marks; a skip mark is passed over while playing).
int order_count_of(const xmp_module* mod) {
    int n = 0;
    while (n < mod->len && mod->xxo[n] != 0xFF) ++n;
    return n;
}

}  // namespace

const ModulePlayState& module_play_state() { return play_state; }
const char* module_error_text() { return error_text; }

int module_get_info(const char* path, ModuleInfo* info) {
    if (!info) return -1;
    std::vector<uint8_t> head;
    DetectedModule found;
    if (read_file(path, head, MODULE_HEAD_BYTES)) found = detect_module({head.data(), head.size()});
    if (found.type == MODULE_NONE) {
        set_error("Unsupported MOD type or unable to open file");
        return -1;
    }
    fill_module_info({head.data(), head.size()}, found, info);
    return 1;
}

namespace {

// The title, counts and names of a loaded module, from its file and from libxmp.
void describe_module(Module& m, const xmp_module* mod, const DetectedModule& found, ByteView file, ByteView body,
                     const ModuleLayout& layout) {
    ModuleInfo info;
    fill_module_info(file, found, &info);
    std::snprintf(m.title, sizeof m.title, "%.28s", info.title);
    m.type = found.type;
    m.order_count = order_count_of(mod);
    m.channel_count = found.type == MODULE_MOD31
                           ? mod_tag_channels(reinterpret_cast<const char*>(body.data + 1080))
                           : mod->chn;
    bool xm = found.type == MODULE_XM || found.type == MODULE_UMX_XM;
    m.instrument_count = xm ? mod->ins : 0;
    m.sample_count = mod->smp;
    // The names as the file holds them; libxmp's where the walk found none.
    for (int i = 0; i < m.instrument_count; ++i)
        m.instrument_names.push_back(size_t(i) < layout.instrument_names.size() ? layout.instrument_names[i]
                                                                                 : mod->xxi[i].name);
    for (int i = 0; i < m.sample_count; ++i) {
        if (size_t(i) < layout.sample_names.size())
            m.sample_names.push_back(layout.sample_names[i]);
        else
            m.sample_names.push_back(xm ? mod->xxs[i].name : (i < mod->ins ? mod->xxi[i].name : ""));
    }
}

}  // namespace

Module* module_load(const char* path, ModuleInfo* refused) {
    if (refused) *refused = ModuleInfo{};
    std::vector<uint8_t> bytes;
    DetectedModule found;
    if (read_file(path, bytes, MODULE_HEAD_BYTES)) found = detect_module({bytes.data(), bytes.size()});
    if (found.type == MODULE_IT || found.type == MODULE_UMX_IT) {
        if (refused) fill_module_info({bytes.data(), bytes.size()}, found, refused);
        set_error("IT support is not completed yet. Wait a few more versions");
        return nullptr;
    }
    if (found.type != MODULE_MOD31 && found.type != MODULE_S3M && found.type != MODULE_XM &&
        found.type != MODULE_UMX_S3M && found.type != MODULE_UMX_XM) {
        set_error("Unsupported MOD type or unable to open file");
        return nullptr;
    }
    if (!read_file(path, bytes, SIZE_MAX)) {
        set_error("Unable to open %s", path);
        return nullptr;
    }
    ByteView file{bytes.data(), bytes.size()};
    ByteView body{bytes.data() + found.start, bytes.size() - found.start};
    ModuleLayout layout;
    if (!walk_module(found.type, file, body, layout)) {
        set_error("Unsupported MOD type or unable to open file");
        return nullptr;
    }
    if (found.type == MODULE_MOD31) rename_mod_tag(bytes, found.start);

    auto* m = new (std::nothrow) Module;
    if (!m) {
        set_error("Unable to allocate enough memory for module");
        return nullptr;
    }
    m->player = xmp_create_context();
    int loaded = m->player ? xmp_load_module_from_memory(m->player, body.data, static_cast<long>(body.size)) : -1;
    if (loaded != 0) {
        if (loaded == -XMP_ERROR_SYSTEM || !m->player)
            set_error("Unable to allocate enough memory for module");
        else
            set_error("Unsupported MOD type or unable to open file");
        if (m->player) xmp_free_context(m->player);
        delete m;
        return nullptr;
    }
    xmp_module_info mi;
    xmp_get_module_info(m->player, &mi);
    describe_module(*m, mi.mod, found, file, body, layout);
    if (m->order_count < 1 || m->channel_count < 1 || m->channel_count > MODULE_MAX_CHANNELS) {
        set_error("Unsupported MOD type or unable to open file");
        module_destroy(m);
        return nullptr;
    }
    return m;
}

int module_engine_start(int channels) {
    if (engine.started) return 1;
    if (channels < 1 || channels > MODULE_MAX_CHANNELS) return -1;
    AUDIOSTREAM* stream = play_audio_stream(STREAM_FRAMES, 16, TRUE, MODULE_RENDER_RATE, engine.volume, 128);
    if (!stream) {
        set_error("JGMOD : Unable to allocate enough voices");
        return -1;
    }
    // The one stream carries every channel at libxmp's own level: sound is
    // installed without attenuation per voice (sound_start).
    {
        std::lock_guard<std::mutex> hold(engine.busy);
        engine.stream = stream;
        engine.slot_start.assign(static_cast<size_t>(stream->samp->len / STREAM_FRAMES), -1);
        engine.channel_limit = play_state.channel_limit = channels;
        engine.speed_percent = engine.pitch_percent = 100;
        play_state.speed_percent = play_state.pitch_percent = 100;
        engine.current = nullptr;
        engine.paused = false;
        play_state.paused = 0;
        engine.written = 0;
        engine.heard = -1;
        engine.render.end();
        play_state.playing = 0;
        engine.started = true;
    }
    static bool exit_hook = false;
    if (!exit_hook) {
        exit_hook = true;
        std::atexit(stop_engine_at_exit);
    }
    sound_add_feeder(module_tick);
    return 1;
}

void module_engine_stop() {
    if (!engine.started) return;
    module_stop();
    sound_remove_feeder(module_tick);
    std::lock_guard<std::mutex> hold(engine.busy);
    end_player();
    stop_audio_stream(engine.stream);
    engine.stream = nullptr;
    engine.slot_start.clear();
    engine.started = false;
    play_state.channel_limit = 0;
}

void module_play(Module* module, int loop) {
    if (!module) {
        set_error("Can't play a JGMOD pointer with null value");
        return;
    }
    std::lock_guard<std::mutex> hold(engine.busy);
    if (!engine.started) return;
    if (engine.current) end_song();
    silence_stream();
    engine.loop = loop;
    if (!start_player(module)) {
        set_error("Unable to allocate enough memory for module");
        return;
    }
    xmp_module_info mi;
    xmp_get_module_info(module->player, &mi);
    play_state.position = 0;
    play_state.row = 0;
    play_state.time_ms = 0;
    play_state.bpm = mi.mod->bpm;
    play_state.change_due_ns = -1;
    engine.current = module;
    play_state.playing = 1;
    resume_voice();
}

void module_stop() {
    std::lock_guard<std::mutex> hold(engine.busy);
    if (!engine.current) return;
    end_song();
    play_state.position = 0;
}

void module_destroy(Module* module) {
    if (!module) return;
    {
        std::lock_guard<std::mutex> hold(engine.busy);
        if (engine.current == module) {
            end_song();
            play_state.position = 0;
        }
        if (engine.player_of == module) end_player();
    }
    if (module->player) {
        xmp_release_module(module->player);
        xmp_free_context(module->player);
    }
    delete module;
}

void module_pause() {
    std::lock_guard<std::mutex> hold(engine.busy);
    if (!engine.started) return;
    engine.paused = true;
    play_state.paused = 1;
    voice_stop(engine.stream->voice);
}

void module_resume() {
    std::lock_guard<std::mutex> hold(engine.busy);
    if (engine.started && engine.paused) resume_voice();
}

int module_is_playing() { return play_state.playing; }

void module_set_volume(int volume) {
    std::lock_guard<std::mutex> hold(engine.busy);
    engine.volume = play_state.volume = std::clamp(volume, 0, 255);
    if (engine.stream) voice_set_volume(engine.stream->voice, engine.volume);
}

void module_set_speed(int percent) {
    std::lock_guard<std::mutex> hold(engine.busy);
    engine.speed_percent = play_state.speed_percent = clamp_percent(percent);
    engine.render.set_rates(engine.pitch_percent, engine.speed_percent);
    play_state.change_due_ns = -1;   // the ticks to come take another length
}

void module_set_pitch(int percent) {
    std::lock_guard<std::mutex> hold(engine.busy);
    engine.pitch_percent = play_state.pitch_percent = clamp_percent(percent);
    engine.render.set_rates(engine.pitch_percent, engine.speed_percent);
    play_state.change_due_ns = -1;
}

void module_next_position() {
    std::lock_guard<std::mutex> hold(engine.busy);
    if (engine.current) jump_to(jump_base() + 1);
}

void module_previous_position() {
    std::lock_guard<std::mutex> hold(engine.busy);
    if (engine.current) jump_to(std::max(jump_base() - 1, 0));
}

void module_goto_position(int position) {
    std::lock_guard<std::mutex> hold(engine.busy);
    jump_to(position);
}
