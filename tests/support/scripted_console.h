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
    // Without UTF-8 the twin's locale is code page 437 itself, so the screen shows
    // the program's own bytes.
    std::string codeset() const override { return !codeset_.empty() ? codeset_ : utf8_ ? "UTF-8" : "IBM437"; }
    TerminalStrings strings() const override { return strings_; }
    bool window_size(int& rows, int& columns) const override {
        if (rows_ == 0) return false;
        rows = rows_;
        columns = columns_;
        return true;
    }

    // A locale and terminal other than a UTF-8 xterm: the console starts again with them.
    void use_terminal(const std::string& codeset, const TerminalStrings& strings) {
        codeset_ = codeset;
        strings_ = strings;
        utf8_ = codeset_is_utf8(codeset);
        console_use_io(this);
    }
    // The window's size, as a resize would change it.
    void resize(int rows, int columns) {
        rows_ = rows;
        columns_ = columns;
        console_window_changed();
    }

    // As a Linux virtual console's keyboard: its repeat rate, and its lights,
    // which follow the lock keys (-1) until set. Off by default: the twin then
    // has no such keyboard, as a terminal window has none.
    struct Keyboard {
        int delay_ms = 500, period_ms = 33;
        int leds = -1;
        bool operator==(const Keyboard&) const = default;
    };
    void be_virtual_console(Keyboard found) {
        virtual_console_ = true;
        keyboard_ = found_ = found;
    }
    const Keyboard& keyboard() const { return keyboard_; }
    bool set_keyboard_repeat(int delay_ms, int period_ms) override {
        if (!virtual_console_) return false;
        keyboard_.delay_ms = delay_ms;
        keyboard_.period_ms = period_ms;
        return true;
    }
    bool set_keyboard_leds(int flags) override {
        if (!virtual_console_) return false;
        keyboard_.leds = flags;
        return true;
    }
    void restore_keyboard() override {
        if (virtual_console_) keyboard_ = found_;
        if (on_restore_) on_restore_(keyboard_);
    }
    // Called at every restore_keyboard, after it (a crash test reports from there).
    void on_restore(void (*hook)(const Keyboard&)) { on_restore_ = hook; }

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
    std::string codeset_;
    TerminalStrings strings_;
    int rows_ = 0, columns_ = 0;
    bool virtual_console_ = false;
    Keyboard keyboard_, found_;
    void (*on_restore_)(const Keyboard&) = nullptr;
};
