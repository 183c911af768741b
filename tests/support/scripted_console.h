// SPDX-License-Identifier: MIT
// The console's test twin: keys come from a script, output is kept.
#pragma once
#include <string>

#include "core/console/console.h"

class ScriptedConsole final : public ConsoleIo {
public:
    // terminal: whether the twin behaves as a terminal (escape sequences, input discarding).
    explicit ScriptedConsole(std::string keys = "", bool terminal = false, bool utf8 = true)
        : keys_(std::move(keys)), terminal_(terminal), utf8_(utf8) {
        console_use_io(this);
    }
    ~ScriptedConsole() override { console_use_io(nullptr); }

    void write(const char* bytes, size_t n) override { output_.append(bytes, n); }
    int read_byte(int) override {
        if (pos_ >= keys_.size()) return -2;
        return static_cast<unsigned char>(keys_[pos_++]);
    }
    bool is_terminal() const override { return terminal_; }
    bool utf8() const override { return utf8_; }

    void add_keys(const std::string& keys) { keys_ += keys; }
    // Everything written so far (flushes the console first).
    const std::string& output() {
        out_flush();
        return output_;
    }
    void clear() {
        out_flush();
        output_.clear();
    }

private:
    std::string keys_;
    size_t pos_ = 0;
    std::string output_;
    bool terminal_, utf8_;
};
