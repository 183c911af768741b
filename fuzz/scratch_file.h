// SPDX-License-Identifier: MIT
// Fuzz inputs that the readers take as files: written to one scratch folder per
// process, in memory (/dev/shm) where there is one. On a disk the file system
// writes out a file rewritten from empty when it is closed, and the fuzzers spent
// most of their time waiting for that.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

inline std::string scratch_dir() {
    static std::string dir = [] {
        for (const char* base : {"/dev/shm", "/tmp"}) {
            std::string tmpl = std::string(base) + "/vinylox-fuzz-XXXXXX";
            if (mkdtemp(tmpl.data())) {
                static std::string made = tmpl;
                std::atexit([] {
                    std::error_code ec;
                    std::filesystem::remove_all(made, ec);
                });
                return tmpl;
            }
        }
        std::abort();
    }();
    return dir;
}

inline std::string write_scratch(const char* name, const uint8_t* data, size_t size) {
    std::string path = scratch_dir() + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    return path;
}
