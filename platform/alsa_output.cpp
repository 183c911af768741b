// SPDX-License-Identifier: MIT
// The ALSA digital sound driver under Allegro's mixer. Allegro's own driver
// opens the device unsigned (a converter in front of any device that wants
// signed samples, as most do), looks for room with a poll before each
// fragment, writes each fragment on its own and mixes the next one ahead of
// its turn. This one opens the device signed 16-bit, mixes each fragment when
// the sound thread runs it, and hands the device every fragment of a wake in
// one write, after asking the device once for its room.
#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/stderr_capture.h"
#include "platform/terminal_system.h"

namespace {

// Allegro's defaults where its configuration names no fragments: five of
// them, together about 0.1 s long.
constexpr int DEFAULT_FRAGMENTS = 5;
constexpr int DEFAULT_BUFFER_MS = 100;

struct AlsaOutput {
    snd_pcm_t* pcm = nullptr;
    int channels = 2;
    unsigned rate = 44100;
    int fragment = 0;                  // frames in a fragment (the device's period)
    int fragments = 0;                 // fragments the device buffers
    // The fragments mixed at this wake, not written yet: at most the
    // device's buffer, for the device never takes more.
    std::unique_ptr<int16_t[]> mixed;
    int mixed_frames = 0;
    // The device's room at this wake, asked for at its first fragment; -1 not asked yet.
    snd_pcm_sframes_t room = -1;
    char device[128] = "";
    char desc[256] = "";
};

AlsaOutput out;

// The first call after an underrun (the device ran dry: nothing played a
// while) or a suspension finds the device stopped; it is prepared again.
bool recovered(int err) {
    const int r = snd_pcm_recover(out.pcm, err, 1);
    if (r < 0) sound_output_failed(snd_strerror(r));
    return r >= 0;
}

snd_pcm_sframes_t device_room() {
    snd_pcm_sframes_t room = snd_pcm_avail_update(out.pcm);
    if (room < 0 && recovered(static_cast<int>(room))) room = snd_pcm_avail_update(out.pcm);
    return room < 0 ? 0 : room;
}

// The sound thread's function, once per fragment: the fragment is mixed when
// the device has room for it beside those mixed before it at this wake; a
// full device (a card whose clock runs a little slow) leaves the voices where
// they are until it has.
void mix_fragment(int) {
    if (!out.pcm) return;
    if (out.room < 0) out.room = device_room();
    if (out.room - out.mixed_frames < out.fragment) return;
    _mix_some_samples(reinterpret_cast<uintptr_t>(out.mixed.get() + out.mixed_frames * out.channels), 0, TRUE);
    out.mixed_frames += out.fragment;
}

// The device named by the configuration, opened unless it is open already:
// detection opens it and the set-up right after goes on with it, so that
// starting the sound opens the device (a sound server's connection) once.
bool open_device() {
    if (out.pcm) return true;
    std::snprintf(out.device, sizeof out.device, "%s", get_config_string("sound", "alsa_device", "default"));
    if (snd_pcm_open(&out.pcm, out.device, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) >= 0) return true;
    out.pcm = nullptr;
    return false;
}

int alsa_detect(int input) { return !input && open_device() ? TRUE : FALSE; }

void close_device() {
    if (out.pcm) snd_pcm_close(out.pcm);
    out.pcm = nullptr;
    out.mixed.reset();
    out.mixed_frames = 0;
    out.room = -1;
}

// The device set up for interleaved signed 16-bit frames at the rate and
// channels asked for, and fragments as near to those asked for as it allows;
// the fragment and the count it gave in out. False when it does not take them.
bool set_up(snd_pcm_uframes_t fragment, unsigned fragments) {
    snd_pcm_hw_params_t* hw;
    snd_pcm_sw_params_t* sw;
    snd_pcm_hw_params_alloca(&hw);
    snd_pcm_sw_params_alloca(&sw);
    snd_pcm_t* pcm = out.pcm;
    if (snd_pcm_hw_params_any(pcm, hw) < 0 ||
        snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
        snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16) < 0 ||
        snd_pcm_hw_params_set_channels(pcm, hw, out.channels) < 0 ||
        snd_pcm_hw_params_set_rate_near(pcm, hw, &out.rate, nullptr) < 0 ||
        snd_pcm_hw_params_set_period_size_near(pcm, hw, &fragment, nullptr) < 0 ||
        snd_pcm_hw_params_set_periods_near(pcm, hw, &fragments, nullptr) < 0 || snd_pcm_hw_params(pcm, hw) < 0 ||
        snd_pcm_hw_params_get_period_size(hw, &fragment, nullptr) < 0 ||
        snd_pcm_hw_params_get_periods(hw, &fragments, nullptr) < 0)
        return false;
    out.fragment = static_cast<int>(fragment);
    out.fragments = static_cast<int>(fragments);
    // The device starts with the first fragment; a wake that finds room for
    // at least one writes.
    return snd_pcm_sw_params_current(pcm, sw) >= 0 && snd_pcm_sw_params_set_start_threshold(pcm, sw, fragment) >= 0 &&
           snd_pcm_sw_params_set_avail_min(pcm, sw, fragment) >= 0 && snd_pcm_sw_params(pcm, sw) >= 0 &&
           out.fragment > 0 && out.fragments > 0;
}

int alsa_init(int input, int voices);
void alsa_exit(int input);
int alsa_buffer_size() { return out.fragment; }

DIGI_DRIVER alsa_driver = {
    DIGI_ALSA, empty_string, empty_string, "ALSA", 0, 0, MIXER_MAX_SFX, MIXER_DEF_SFX,
    alsa_detect, alsa_init, alsa_exit, nullptr, nullptr,
    nullptr, nullptr, alsa_buffer_size,
    _mixer_init_voice, _mixer_release_voice, _mixer_start_voice, _mixer_stop_voice, _mixer_loop_voice,
    _mixer_get_position, _mixer_set_position,
    _mixer_get_volume, _mixer_set_volume, _mixer_ramp_volume, _mixer_stop_volume_ramp,
    _mixer_get_frequency, _mixer_set_frequency, _mixer_sweep_frequency, _mixer_stop_frequency_sweep,
    _mixer_get_pan, _mixer_set_pan, _mixer_sweep_pan, _mixer_stop_pan_sweep,
    _mixer_set_echo, _mixer_set_tremolo, _mixer_set_vibrato,
    0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

int alsa_init(int input, int voices) {
    if (input) {
        std::snprintf(allegro_error, ALLEGRO_ERROR_SIZE, "Input is not supported");
        return -1;
    }
    const int fragment_asked = get_config_int("sound", "alsa_fragsize", 0);
    const int fragments_asked = get_config_int("sound", "alsa_numfrags", DEFAULT_FRAGMENTS);
    const unsigned fragments = fragments_asked > 0 ? static_cast<unsigned>(fragments_asked) : DEFAULT_FRAGMENTS;
    out.channels = _sound_stereo ? 2 : 1;
    out.rate = _sound_freq > 0 ? static_cast<unsigned>(_sound_freq) : 44100;
    snd_pcm_uframes_t fragment = fragment_asked > 0 ? static_cast<snd_pcm_uframes_t>(fragment_asked) : 1;
    if (fragment_asked <= 0)   // a power of two, the fragments together about DEFAULT_BUFFER_MS long
        while (fragment < out.rate * DEFAULT_BUFFER_MS / 1000 / fragments) fragment <<= 1;
    if (!open_device()) {
        std::snprintf(allegro_error, ALLEGRO_ERROR_SIZE, "Can not open card/pcm device");
        return -1;
    }
    if (!set_up(fragment, fragments)) {
        close_device();
        std::snprintf(allegro_error, ALLEGRO_ERROR_SIZE, "Unsupported sample format");
        return -1;
    }
    out.mixed.reset(new int16_t[static_cast<size_t>(out.fragment) * out.fragments * out.channels]);
    out.mixed_frames = 0;
    out.room = -1;
    alsa_driver.voices = voices;
    if (_mixer_init(out.fragment * out.channels, static_cast<int>(out.rate), out.channels == 2, TRUE,
                    &alsa_driver.voices) != 0) {
        close_device();
        std::snprintf(allegro_error, ALLEGRO_ERROR_SIZE, "Can not init software mixer");
        return -1;
    }
    snd_pcm_prepare(out.pcm);
    _unix_bg_man->register_func(mix_fragment);
    std::snprintf(out.desc, sizeof out.desc, "ALSA, device '%s': 16 bits, signed, %u Hz, %s", out.device, out.rate,
                  out.channels == 2 ? "stereo" : "mono");
    alsa_driver.desc = out.desc;
    return 0;
}

void alsa_exit(int input) {
    if (input) return;
    _unix_bg_man->unregister_func(mix_fragment);
    _mixer_exit();
    close_device();
}

}  // namespace

DIGI_DRIVER* alsa_output_driver() { return &alsa_driver; }

void alsa_output_write() {
    out.room = -1;
    if (!out.pcm || out.mixed_frames == 0) return;
    snd_pcm_sframes_t written = snd_pcm_writei(out.pcm, out.mixed.get(), out.mixed_frames);
    if ((written == -EPIPE || written == -ESTRPIPE || written == -EINTR) && recovered(static_cast<int>(written)))
        written = snd_pcm_writei(out.pcm, out.mixed.get(), out.mixed_frames);
    if (written == -EAGAIN) written = 0;
    if (written < 0) {
        // A device that failed: what was mixed is lost, as the sound goes on
        // in the voices, and a write is tried again at the next wake.
        sound_output_failed(snd_strerror(static_cast<int>(written)));
        out.mixed_frames = 0;
        return;
    }
    // What the device did not take yet goes first at the next wake.
    const int left = out.mixed_frames - static_cast<int>(written);
    if (left > 0 && written > 0)
        std::memmove(out.mixed.get(), out.mixed.get() + written * out.channels,
                     static_cast<size_t>(left) * out.channels * sizeof(int16_t));
    out.mixed_frames = left;
}
