// SPDX-License-Identifier: MIT
// The stderr capture: whatever the libraries write there is dropped; the sound
// driver's failures are noted for the players to show.
#include "platform/stderr_capture.h"

#include <sys/types.h>

#include <atomic>

namespace {

struct Capture {
    std::FILE* terminal = stderr;   // the stream stderr was before the capture
    // The failure, written by the sound thread or a player's loop and read by
    // the players: the reason is complete before `failed` is set.
    char notice[160] = "";
    std::atomic<bool> failed{false};
    std::atomic<bool> told{false};
    std::atomic<bool> down{false};   // failed, and not opened again since
};

Capture capture;

ssize_t take(void*, const char*, size_t n) { return static_cast<ssize_t>(n); }

}  // namespace

void stderr_capture() {
    static bool done = false;
    if (done) return;
    cookie_io_functions_t io{};
    io.write = take;
    std::FILE* f = fopencookie(nullptr, "w", io);
    if (!f) return;
    std::setvbuf(f, nullptr, _IONBF, 0);
    capture.terminal = stderr;
    stderr = f;
    done = true;
}

std::FILE* error_stream() { return capture.terminal; }

void sound_failure_reset() {
    capture.failed.store(false);
    capture.told.store(false);
    capture.down.store(false);
}

bool sound_output_down() { return capture.down.load(); }

void sound_output_failed(const char* reason) {
    capture.down.store(true);
    if (capture.failed.load()) return;
    if (!reason || !*reason)
        std::snprintf(capture.notice, sizeof capture.notice, "Sound output failed");
    else
        std::snprintf(capture.notice, sizeof capture.notice, "Sound output failed: %.120s", reason);
    capture.failed.store(true);
}

void sound_output_reopened() { capture.down.store(false); }

const char* sound_failure_notice() {
    if (!capture.failed.load() || capture.told.exchange(true)) return nullptr;
    return capture.notice;
}
