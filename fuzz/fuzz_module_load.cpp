// SPDX-License-Identifier: MIT
// module_load, libxmp's loaders included, and the fields the player reads.
#include <cstdint>

#include "fuzz/scratch_file.h"
#include "modules/module_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = write_scratch("song.xm", data, size);
    ModuleInfo refused;
    if (Module* m = module_load(path.c_str(), &refused)) module_destroy(m);
    return 0;
}
