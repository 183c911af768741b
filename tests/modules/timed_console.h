// SPDX-License-Identifier: MIT
// A console twin whose keys arrive at set times, for players that run in real time.
#pragma once
#include <chrono>
#include <deque>
#include <string>
#include <thread>

#include "core/console/console.h"

class TimedConsole final : public ConsoleIo {
public:
    using Clock = std::chrono::steady_clock;

    // terminal: escapes for colours, cursor and LEDs are written, as to an xterm.
    explicit TimedConsole(bool terminal = true) : terminal_(terminal), start_(Clock::now()) { console_use_io(this); }
    ~TimedConsole() override { console_use_io(nullptr); }

    // Sends keys (bytes as a terminal sends them) ms milliseconds after the start.
    TimedConsole& at(int ms, const std::string& keys) {
        for (char c : keys) keys_.push_back({ms, static_cast<unsigned char>(c)});
        return *this;
    }
    // Once the keys are used up: end of input (read as 'q') or no more keys ever.
    void end_input_when_done(bool end) { end_when_done_ = end; }

    void write(const char* bytes, size_t n) override { output_.append(bytes, n); }
    int read_byte(int timeout_ms) override {
        auto deadline = timeout_ms < 0 ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(timeout_ms);
        if (keys_.empty()) {
            if (end_when_done_) return -2;
            std::this_thread::sleep_until(std::min(deadline, Clock::now() + std::chrono::seconds(60)));
            return -1;
        }
        auto due = start_ + std::chrono::milliseconds(keys_.front().ms);
        if (due > deadline) {
            std::this_thread::sleep_until(deadline);
            return -1;
        }
        std::this_thread::sleep_until(due);
        int b = keys_.front().byte;
        keys_.pop_front();
        return b;
    }
    bool is_terminal() const override { return terminal_; }
    bool utf8() const override { return true; }

    const std::string& output() {
        out_flush();
        return output_;
    }

private:
    struct Key {
        int ms;
        int byte;
    };
    std::deque<Key> keys_;
    std::string output_;
    bool terminal_;
    bool end_when_done_ = false;
    Clock::time_point start_;
};
