// SPDX-License-Identifier: MIT
#include "core/way_out.h"

#include <cstdio>
#include <cstdlib>

#include "core/console/console.h"
#include "platform/stderr_capture.h"

namespace {
// Both exits run give_back, then shut the console down before std::exit; only the message's place
// around that shutdown differs.
ShutdownSteps shutdown_steps = nullptr;

void give_back() {
    if (shutdown_steps)
        shutdown_steps();
    else
        console_set_lines(25);
}
}  // namespace

// A null pointer brings back give_back's 25-line fallback.
void set_shutdown_steps(ShutdownSteps steps) { shutdown_steps = steps; }

void program_exit(int status, const char* message) {
    give_back();
    if (message) out_puts(message);
    console_shutdown();
    std::exit(status);
}

void program_fail(int status, const char* message) {
    give_back();
    console_shutdown();
    // Needs a non-null message, as fputs gets it without the check program_exit makes.
    std::fputs(message, error_stream());
    std::fflush(error_stream());
    std::exit(status);
}
