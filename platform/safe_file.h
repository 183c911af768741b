// SPDX-License-Identifier: MIT
// Writing a file so that a failure keeps what was there before: the bytes go to
// a temporary file beside it, which replaces the file only once every byte was
// written and flushed. A file without any write permission bit is left alone.
#pragma once
#include <cstdio>
#include <string>

class SafeFile {
public:
    SafeFile() = default;
    SafeFile(const SafeFile&) = delete;
    SafeFile& operator=(const SafeFile&) = delete;
    ~SafeFile();

    // False when the file cannot be created (folder not writable, file read-only).
    bool open(const std::string& host_path);
    FILE* stream() const { return file_; }
    // Puts the new file in place. False when writing failed (a full disk, say);
    // the old file is then untouched. error() tells why.
    bool commit();
    const char* error() const { return error_.c_str(); }

private:
    std::string path_, temp_, error_;
    FILE* file_ = nullptr;
};
