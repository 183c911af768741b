// SPDX-License-Identifier: MIT
#include "core/player_pieces.h"

#include "core/console/console.h"

bool volume_step(uint8_t& volume, int direction) {
    if (direction > 0 ? volume > 253 : volume < 2) return false;
    volume = static_cast<uint8_t>(direction > 0 ? volume + 2 : volume - 2);
    return true;
}

void paused_show(const char* text) {
    console_set_colour(COLOUR_BLINKING_RED);
    console_write(text);
}

void paused_clear() {
    console_set_colour(COLOUR_NORMAL);
    console_print("\r      ");
    console_end_line();
}
