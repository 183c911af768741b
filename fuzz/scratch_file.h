// SPDX-License-Identifier: MIT
// Fuzz inputs that the readers take as files: written to one scratch file per process.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

inline std::string scratch_dir() {
    static std::string dir = [] {
        char tmpl[] = "/tmp/vinylox-fuzz-XXXXXX";
        return std::string(mkdtemp(tmpl) ? tmpl : "/tmp");
    }();
    return dir;
}

inline std::string write_scratch(const char* name, const uint8_t* data, size_t size) {
    std::string path = scratch_dir() + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    return path;
}
