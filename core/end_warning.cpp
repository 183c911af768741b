// SPDX-License-Identifier: MIT
#include "core/end_warning.h"

#include "core/console/console.h"

// Moves stage and lights by thresholds. Leaving none does not return, so with 5 left, near_below
// 20, clear_above 25 and close_below 10, one call goes from none to close.
void end_warning_update(EndWarningStage& stage, int64_t left, const EndWarningLimits& limits) {
    if (stage == END_WARNING_NONE) {
        if (left >= limits.near_below) return;
        console_set_leds(LIGHT_NUM | LIGHT_CAPS);
        stage = END_WARNING_NEAR;
    }
    if (left > limits.clear_above) {
        console_set_leds(LIGHT_NUM);
        stage = END_WARNING_NONE;
        return;
    }
    if (stage == END_WARNING_NEAR && left < limits.close_below) {
        console_set_leds(LIGHTS_ALL);
        stage = END_WARNING_CLOSE;
    }
}
