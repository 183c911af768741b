// SPDX-License-Identifier: MIT
// Placeholder until the module engine and player land.
#include <cstring>

#include "modules/module_engine.h"
#include "modules/module_player.h"

int module_get_info(const char*, ModuleInfo* info) {
    if (!info) return -1;
    std::memset(info, 0, sizeof *info);
    return -1;
}
int play_module_song(Jukebox& jb, int, int) {
    jb.cmd.pending_command = 0;
    return 0;
}
