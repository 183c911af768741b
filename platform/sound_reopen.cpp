// SPDX-License-Identifier: MIT
// The sound output opened again after it failed. Allegro's ALSA driver goes
// on writing to a device that failed; the players' loops have it closed and
// opened again under Allegro's mixer, whose voices go on.
#include <algorithm>
#include <chrono>
#include <mutex>

#include "platform/sound_thread.h"
#include "platform/stderr_capture.h"
#include "platform/terminal_system.h"

namespace {

using Clock = std::chrono::steady_clock;

// After the sound output failed (a device unplugged, the reader of a pipe
// gone), the driver is closed and opened again at the next try and then this
// often until it opens. The mixer's voices go on where they were: every
// stream, module and sample is heard again, the players knowing nothing of it.
constexpr auto REOPEN_EVERY = std::chrono::seconds(1);

struct Reopening {
    Clock::time_point next{};   // the next try; none before the first after a failure
    // A driver left closed by a try that could not open the device: its own
    // exit set aside, and the mixer's set-up, which a mixer of its own keeps
    // meanwhile (a voice changed then would otherwise divide by a rate of 0).
    DIGI_DRIVER* closed_driver = nullptr;
    void (*closed_driver_exit)(int) = nullptr;
    int buffer = 0, rate = 0, stereo = 0, bits16 = 0;
};

Reopening reopening;

// What opening the driver clears in the mixer's voices (whether each plays,
// its sample) and what the voice's set-up then resets (its position), for
// every voice in use; volume, pan, frequency and loop the mixer takes from
// Allegro's own record of the voice.
struct KeptVoice {
    const SAMPLE* sample;
    int position;
    bool playing;
};

void keep_voice(int voice, KeptVoice& kept) {
    kept.sample = nullptr;
    const int user = _phys_voice[voice].num;
    if (user < 0) return;
    kept.sample = voice_check(user);
    if (!kept.sample) return;
    kept.position = _mixer_get_position(voice);
    kept.playing = kept.position >= 0;
    // A stopped voice tells its position only while it plays; nothing mixes meanwhile.
    if (!kept.playing) {
        _mixer_start_voice(voice);
        kept.position = std::max(0, _mixer_get_position(voice));
        _mixer_stop_voice(voice);
    }
}

void give_voice_back(int voice, const KeptVoice& kept) {
    if (!kept.sample) return;
    _mixer_init_voice(voice, kept.sample);
    _mixer_loop_voice(voice, _phys_voice[voice].playmode);
    _mixer_set_frequency(voice, _phys_voice[voice].freq >> 12);
    _mixer_set_position(voice, kept.position);
    if (kept.playing) digi_driver->start_voice(voice);
}

// A driver left closed: removing the sound closes only its mixer.
void exit_closed_driver(int) {
    _mixer_exit();
    reopening.closed_driver->exit = reopening.closed_driver_exit;
    reopening.closed_driver = nullptr;
}

// Closes the driver (or the mixer that a try before left) and opens it again,
// with its voices as they were; false when the device does not open.
bool reopen_driver() {
    DIGI_DRIVER* driver = digi_driver;
    const int voices = std::min(driver->voices, MIXER_MAX_SFX);
    KeptVoice kept[MIXER_MAX_SFX];
    for (int i = 0; i < voices; ++i) keep_voice(i, kept[i]);
    if (reopening.closed_driver) {
        _mixer_exit();
    } else {
        reopening.buffer = get_mixer_buffer_length() * get_mixer_channels();
        reopening.rate = get_mixer_frequency();
        reopening.stereo = get_mixer_channels() == 2;
        reopening.bits16 = get_mixer_bits() == 16;
        driver->exit(FALSE);
    }
    const bool opened = driver->init(FALSE, voices) == 0;
    if (opened && reopening.closed_driver) {
        driver->exit = reopening.closed_driver_exit;
        reopening.closed_driver = nullptr;
    } else if (!opened) {
        int mixed = voices;
        _mixer_init(reopening.buffer, reopening.rate, reopening.stereo, reopening.bits16, &mixed);
        if (!reopening.closed_driver) {
            reopening.closed_driver = driver;
            reopening.closed_driver_exit = driver->exit;
            driver->exit = exit_closed_driver;
        }
    }
    for (int i = 0; i < voices; ++i) give_voice_back(i, kept[i]);
    return opened;
}

}  // namespace

bool sound_reopen_due() {
    if (!sound_output_down()) {
        reopening.next = {};
        return false;
    }
    const auto now = Clock::now();
    if (now < reopening.next) return false;
    reopening.next = now + REOPEN_EVERY;
    std::lock_guard<std::mutex> l(sound_mix_lock());
    if (!_sound_installed || !digi_driver || digi_driver->get_position != _mixer_get_position) return false;
    std::lock_guard<std::mutex> t(timer_ticking_lock());
    if (!reopen_driver()) return false;
    sound_output_reopened();
    reopening.next = {};
    return true;
}
