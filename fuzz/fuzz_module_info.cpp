// SPDX-License-Identifier: MIT
// Module type detection and the header titles of module_get_info.
#include <cstdint>
#include <cstring>

#include "fuzz/scratch_file.h"
#include "modules/module_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = write_scratch("song.mod", data, size);
    ModuleInfo info;
    if (module_get_info(path.c_str(), &info) == 1) {
        // The title is always ended inside its field.
        if (std::memchr(info.title, 0, sizeof info.title) == nullptr) __builtin_trap();
    }
    return 0;
}
