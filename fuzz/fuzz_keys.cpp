// SPDX-License-Identifier: MIT
// Terminal input: key decoding and typed lines.
#include <cstdint>
#include <cstring>
#include <string>

#include "core/console/console.h"
#include "core/console/key_decoder.h"

namespace {

class FuzzIo final : public ConsoleIo {
public:
    FuzzIo(const uint8_t* d, size_t n) : data(d), size(n) {}
    void write(const char*, size_t) override {}
    int read_byte(int) override { return pos < size ? data[pos++] : -2; }
    bool is_terminal() const override { return true; }
    bool utf8() const override { return true; }
    const uint8_t* data;
    size_t size, pos = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Every prefix decodes without reading past what it was given, in a UTF-8
    // locale and in one that is not, with a terminal's own function keys.
    KeyProfile eight_bit;
    eight_bit.utf8 = false;
    eight_bit.shift_f5 = "\x1b[31~";
    eight_bit.shift_f6 = "\x1b[32~";
    const KeyProfile* profiles[] = {nullptr, &eight_bit};
    for (const KeyProfile* profile : profiles) {
        size_t at = 0;
        while (at < size) {
            DecodedKey k = decode_key(data + at, size - at, true, profile);
            if (k.consumed == 0 || k.consumed > size - at) __builtin_trap();
            at += k.consumed;
        }
    }
    FuzzIo io(data, size);
    console_use_io(&io);
    char line[16];
    read_line(line, sizeof line);
    if (std::strlen(line) >= sizeof line) __builtin_trap();
    for (int i = 0; i < 64 && key_waiting(); ++i) key_read();
    console_use_io(nullptr);
    return 0;
}
