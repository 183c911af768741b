// SPDX-License-Identifier: MIT
#include "tests/support/headless_sound.h"

#include <allegro.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/sound_thread.h"

// Gives tests a sound output whose samples can be read back. headless_sound_setup makes a scratch
// folder, has both configuration files written there and points the environment at them; this must
// precede headless_allegro_start, as the libraries look up their configuration while starting.
// ALSA then pipes the frames through cat, which appends them to the raw file that read_captured
// loads.
void headless_sound_write_config(const std::string& dir, const std::string& raw_path) {
    std::ofstream alsa(dir + "/asound.conf");
    // The sound driver writes signed 16-bit frames, which the file holds as
    // they come: what read_captured expects.
    alsa << "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"| cat >> " << raw_path
         << "\"\n  format \"raw\"\n}\npcm.null { type null }\n";
    std::ofstream al(dir + "/allegro.cfg");
    al << "[sound]\nalsa_fragsize = 441\n";
}

HeadlessSound headless_sound_setup() {
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/vinylox-sound-XXXXXX";
    HeadlessSound hs;
    // On failure both strings stay empty and the environment is left unchanged.
    if (!mkdtemp(tmpl)) return hs;
    hs.dir = tmpl;
    hs.raw_path = hs.dir + "/out.raw";
    headless_sound_write_config(hs.dir, hs.raw_path);
    setenv("ALSA_CONFIG_PATH", (hs.dir + "/asound.conf").c_str(), 1);
    setenv("ALLEGRO", hs.dir.c_str(), 1);
    return hs;
}

bool headless_allegro_start(int voices) {
    allegro_use_terminal_system();
    if (allegro_init() != 0) return false;
    if (install_timer() != 0) return false;
    reserve_voices(voices, -1);
    return sound_install() == 0;
}

void headless_allegro_stop() {
    sound_remove();
    allegro_exit();
}

std::vector<int16_t> read_captured(const std::string& raw_path) {
    std::vector<int16_t> out;
    FILE* f = std::fopen(raw_path.c_str(), "rb");
    if (!f) return out;
    int16_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, sizeof(int16_t), 4096, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}
