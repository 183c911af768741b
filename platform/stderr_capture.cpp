// SPDX-License-Identifier: MIT
// The stderr capture: whole lines are read as they are written and looked at
// for the sound output's failure; nothing is printed.
#include "platform/stderr_capture.h"

#include <atomic>
#include <cstring>
#include <string>
#include <sys/types.h>

namespace {

struct Capture {
    std::FILE* terminal = stderr;   // the stream stderr was before the capture
    std::string partial;            // a line not ended yet; guarded by the capture stream's lock
    // The failure, written by the sound library's thread and read by the
    // players: the reason is complete before `failed` is set.
    char notice[160] = "";
    std::atomic<bool> failed{false};
    std::atomic<bool> told{false};
    std::atomic<bool> down{false};   // failed, and not opened again since
};

Capture capture;

bool starts_with(const std::string& s, const char* head) { return s.compare(0, std::strlen(head), head) == 0; }

void note_failure(const std::string& reason) {
    capture.down.store(true);
    if (capture.failed.load()) return;
    if (reason.empty())
        std::snprintf(capture.notice, sizeof capture.notice, "Sound output failed");
    else
        std::snprintf(capture.notice, sizeof capture.notice, "Sound output failed: %.120s", reason.c_str());
    capture.failed.store(true);
}

// Allegro's ALSA driver writes these when a write to the device, its wait for
// room, or the recovery after an underrun fails. Any other line is dropped.
void look_at(const std::string& line) {
    if (starts_with(line, "Write error: "))
        note_failure(line.substr(13));
    else if (line == "Wait for poll failed")
        note_failure("");
    else if (starts_with(line, "Can't recovery from underrun, prepare failed: "))
        note_failure(line.substr(46));
}

ssize_t take(void*, const char* bytes, size_t n) {
    capture.partial.append(bytes, n);
    size_t end;
    while ((end = capture.partial.find('\n')) != std::string::npos) {
        look_at(capture.partial.substr(0, end));
        capture.partial.erase(0, end + 1);
    }
    if (capture.partial.size() > 4096) capture.partial.clear();   // no line end ever came
    return static_cast<ssize_t>(n);
}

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

void sound_output_failed(const char* reason) { note_failure(reason ? reason : ""); }

void sound_output_reopened() { capture.down.store(false); }

const char* sound_failure_notice() {
    if (!capture.failed.load() || capture.told.exchange(true)) return nullptr;
    return capture.notice;
}
