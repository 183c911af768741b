// SPDX-License-Identifier: MIT
// The lights that warn of a song's end, shared by the three players.
#pragma once
#include <cstdint>

enum EndWarningStage : uint8_t {
    END_WARNING_NONE = 0,    // Num Lock alone
    END_WARNING_NEAR = 1,    // Num and Caps Lock
    END_WARNING_CLOSE = 2,   // Scroll Lock too
};

// In the player's own unit (seconds, orders, CD frames) of what is left.
struct EndWarningLimits {
    int64_t near_below;    // near once less than this is left
    int64_t clear_above;   // back to none once more than this is left (after a seek back)
    int64_t close_below;   // close once less than this is left, from near only
};

// Moves the stage by what is left and sets the lights when it changes.
void end_warning_update(EndWarningStage& stage, int64_t left, const EndWarningLimits& limits);
