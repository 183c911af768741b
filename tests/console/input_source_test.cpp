// SPDX-License-Identifier: MIT
// Another input served from the key waits (the media bus): the keys it pushes
// come as typed keys do, after those already typed, and its timer is kept
// without cutting the key wait short.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <string>
#include <thread>

#include "core/console/console.h"
#include "core/console/keys.h"

namespace {

// A terminal whose typed bytes are all there at once; with none left a read
// waits out its time, and the input never ends.
class TypedTerminal final : public ConsoleIo {
public:
    explicit TypedTerminal(std::string typed) : typed_(typed.begin(), typed.end()) { console_use_io(this); }
    ~TypedTerminal() override { console_use_io(nullptr); }
    void write(const char*, size_t) override {}
    int read_byte(int timeout_ms) override {
        if (typed_.empty()) {
            if (timeout_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
            return -1;
        }
        int b = static_cast<unsigned char>(typed_.front());
        typed_.pop_front();
        return b;
    }
    bool is_terminal() const override { return true; }
    bool utf8() const override { return true; }

private:
    std::deque<char> typed_;
};

// Asks to be served after due_ms and pushes its keys at the first serve.
struct PushingSource final : InputSource {
    std::deque<int> keys;
    int due_ms = 0;
    int prepared = 0, served = 0;
    void prepare(int& fd, short&, int& timeout_ms) override {
        ++prepared;
        fd = -1;
        timeout_ms = due_ms;
    }
    void serve() override {
        ++served;
        while (!keys.empty()) {
            key_push(keys.front());
            keys.pop_front();
        }
    }
};

TEST(ConsoleInputSource, PushedKeysFollowTheTypedOnesAndComeWhole) {
    TypedTerminal io("a\x1b[A");
    PushingSource source;
    source.keys = {'/', KEY_EXTENDED | EXT_MEDIA_NEXT, '.'};
    console_set_input_source(&source);
    const int expected[] = {'a', 0, EXT_UP, '/', 0, EXT_MEDIA_NEXT, '.'};
    for (int want : expected) {
        ASSERT_TRUE(key_wait(100));
        EXPECT_EQ(key_read(), want);
    }
    EXPECT_FALSE(key_waiting());
    EXPECT_GE(source.prepared, 1);
    console_set_input_source(nullptr);
}

TEST(ConsoleInputSource, ItsTimerDoesNotCutTheKeyWaitShort) {
    TypedTerminal io("");
    PushingSource source;
    source.due_ms = 2;
    console_set_input_source(&source);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(key_wait(60));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(60));
    EXPECT_GT(source.served, 3);   // served each time its timer ran out
    // A key pushed late in the wait ends it at once.
    source.keys = {'x'};
    EXPECT_TRUE(key_wait(1000));
    EXPECT_EQ(key_read(), 'x');
    console_set_input_source(nullptr);
}

TEST(ConsoleInputSource, DiscardingTheInputDropsPushedKeys) {
    TypedTerminal io("");
    PushingSource source;
    source.keys = {'/', '.'};
    console_set_input_source(&source);
    EXPECT_TRUE(key_waiting());   // served: both are in, '/' taken into the key bytes
    input_discard();
    EXPECT_FALSE(key_waiting());
    console_set_input_source(nullptr);
}

}  // namespace
