// SPDX-License-Identifier: MIT
// VINYLOX.CFG reader.
#include <cstdint>
#include <cstdio>

#include "app/config_file.h"

namespace {
// Feeds the fuzzer's bytes to read_config as an in-memory file, with a fresh Jukebox each run and
// a do-nothing callback.
void no_cd_check(Jukebox&) {}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!f) return 0;
    Jukebox jb;
    read_config(f, jb, no_cd_check);
    std::fclose(f);
    return 0;
}
