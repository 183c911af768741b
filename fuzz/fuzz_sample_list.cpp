// SPDX-License-Identifier: MIT
// SAMPLES.INI lines.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/sample_pads.h"

// Reads the input through read_sample_line until it reports no more lines, and traps if a line
// leaves no room for its terminator.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!f) return 0;
    char line[252];
    while (read_sample_line(f, line, sizeof line))
        if (std::strlen(line) >= sizeof line) __builtin_trap();
    std::fclose(f);
    return 0;
}
