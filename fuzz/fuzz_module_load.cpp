// SPDX-License-Identifier: MIT
// module_load, libxmp's loaders included, and the fields the player reads.
#include <cstdint>

#include "core/console/console.h"
#include "fuzz/scratch_file.h"
#include "modules/module_engine.h"

namespace {
// The IT refusal prints a title line; the fuzzer keeps it off the terminal.
class QuietConsole final : public ConsoleIo {
public:
    void write(const char*, size_t) override {}
    int read_byte(int) override { return -2; }
    bool is_terminal() const override { return false; }
    bool utf8() const override { return true; }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QuietConsole quiet;
    console_use_io(&quiet);
    std::string path = write_scratch("song.xm", data, size);
    if (Module* m = module_load(path.c_str())) module_destroy(m);
    return 0;
}
