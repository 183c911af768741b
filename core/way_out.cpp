// SPDX-License-Identifier: MIT
#include "core/way_out.h"

#include <cstdlib>

#include "core/console/console.h"

namespace {
ShutdownSteps shutdown_steps = nullptr;
}

void set_shutdown_steps(ShutdownSteps steps) { shutdown_steps = steps; }

void program_exit(int status, const char* message) {
    if (shutdown_steps)
        shutdown_steps();
    else
        console_set_lines(25);
    if (message) out_puts(message);
    console_shutdown();
    std::exit(status);
}
