// SPDX-License-Identifier: MIT
// libsndfile is loaded when the first FLAC, Ogg Vorbis, Opus or WAV file is
// opened, not linked: it brings the FLAC, Vorbis, Opus, Ogg and MPEG encoder
// libraries with it, whose relocated data cost every run some 200 kB of
// private pages, and a program that plays MP3s alone never maps them. These
// are the libsndfile calls the program makes, each going to the loaded
// library's own. Once loaded the library stays: tag reads open file after
// file, and each would load it again. Without the library no file opens, as
// when libsndfile does not know the format.
#include <sndfile.h>
#include <unistd.h>

#include <mutex>

#include "platform/shared_object.h"

namespace {

#define SNDFILE_CALLS(X) \
    X(sf_open_fd)        \
    X(sf_close)          \
    X(sf_error)          \
    X(sf_command)        \
    X(sf_seek)           \
    X(sf_get_string)     \
    X(sf_readf_short)    \
    X(sf_readf_float)

struct SndfileLibrary {
    void* handle = nullptr;
#define SNDFILE_POINTER(name) decltype(&::name) name = nullptr;
    SNDFILE_CALLS(SNDFILE_POINTER)
#undef SNDFILE_POINTER
};

constexpr char SNDFILE_LIBRARY[] = "libsndfile.so.1";

SndfileLibrary sndfile;
std::once_flag sndfile_tried;

// Every call but sf_open_fd takes a file it opened, so the library is loaded
// while they run.
void load_libsndfile() {
    SndfileLibrary found;
    found.handle = shared_object_load(SNDFILE_LIBRARY, [&found](void* handle) {
        bool complete = true;
#define SNDFILE_FIND(name) complete = shared_object_find(handle, #name, found.name) && complete;
        SNDFILE_CALLS(SNDFILE_FIND)
#undef SNDFILE_FIND
        return complete;
    });
    if (found.handle) sndfile = found;
}

}  // namespace

extern "C" {

SNDFILE* sf_open_fd(int fd, int mode, SF_INFO* info, int close_desc) {
    std::call_once(sndfile_tried, load_libsndfile);
    if (!sndfile.handle) {
        // As the library does with a file it cannot open.
        if (close_desc) ::close(fd);
        return nullptr;
    }
    return sndfile.sf_open_fd(fd, mode, info, close_desc);
}

int sf_close(SNDFILE* file) { return file ? sndfile.sf_close(file) : 0; }

// The library's error of the last open when file is null: "unrecognised
// format" until it is loaded.
int sf_error(SNDFILE* file) { return sndfile.handle ? sndfile.sf_error(file) : SF_ERR_UNRECOGNISED_FORMAT; }

int sf_command(SNDFILE* file, int command, void* data, int bytes) {
    return sndfile.sf_command(file, command, data, bytes);
}

sf_count_t sf_seek(SNDFILE* file, sf_count_t frames, int whence) { return sndfile.sf_seek(file, frames, whence); }

const char* sf_get_string(SNDFILE* file, int kind) { return sndfile.sf_get_string(file, kind); }

sf_count_t sf_readf_short(SNDFILE* file, short* out, sf_count_t frames) {
    return sndfile.sf_readf_short(file, out, frames);
}

sf_count_t sf_readf_float(SNDFILE* file, float* out, sf_count_t frames) {
    return sndfile.sf_readf_float(file, out, frames);
}

}  // extern "C"
