// SPDX-License-Identifier: MIT
// libxmp is loaded while a module context lives, not linked: a program that
// plays MP3s alone never maps it. These are the libxmp calls the program
// makes, each going to the loaded library's own; the first context made
// loads the library and freeing the last one unloads it. Without the library
// no context can be made, as when libxmp runs out of memory.
#include <xmp.h>

#include <mutex>

#include "platform/shared_object.h"

namespace {

#define XMP_CALLS(X)              \
    X(xmp_create_context)         \
    X(xmp_free_context)           \
    X(xmp_load_module_from_memory) \
    X(xmp_release_module)         \
    X(xmp_start_player)           \
    X(xmp_end_player)             \
    X(xmp_get_module_info)        \
    X(xmp_get_frame_info)         \
    X(xmp_play_frame)             \
    X(xmp_play_buffer)            \
    X(xmp_set_position)           \
    X(xmp_set_tempo_factor)

struct XmpLibrary {
    void* handle = nullptr;
    int contexts = 0;   // made and not freed yet
#define XMP_POINTER(name) decltype(&::name) name = nullptr;
    XMP_CALLS(XMP_POINTER)
#undef XMP_POINTER
};

// Loading and unloading under the lock. The other calls take a context, so
// the library is loaded while they run.
XmpLibrary xmp;
std::mutex xmp_lock;
using Lock = std::lock_guard<std::mutex>;

constexpr char XMP_LIBRARY[] = "libxmp.so.4";

// False (nothing loaded) when the library or one of its calls is missing.
bool load_libxmp() {
    if (xmp.handle) return true;
    XmpLibrary found;
    found.handle = shared_object_load(XMP_LIBRARY, [&found](void* handle) {
        bool complete = true;
#define XMP_FIND(name) complete = shared_object_find(handle, #name, found.name) && complete;
        XMP_CALLS(XMP_FIND)
#undef XMP_FIND
        return complete;
    });
    if (!found.handle) return false;
    xmp = found;
    return true;
}

void unload_libxmp_if_unused() {
    if (!xmp.handle || xmp.contexts > 0) return;
    shared_object_close(xmp.handle);
    xmp = XmpLibrary{};
}

}  // namespace

extern "C" {

xmp_context xmp_create_context() {
    Lock lock(xmp_lock);
    if (!load_libxmp()) return nullptr;
    xmp_context ctx = xmp.xmp_create_context();
    if (ctx)
        ++xmp.contexts;
    else
        unload_libxmp_if_unused();
    return ctx;
}

void xmp_free_context(xmp_context ctx) {
    Lock lock(xmp_lock);
    xmp.xmp_free_context(ctx);
    --xmp.contexts;
    unload_libxmp_if_unused();
}

int xmp_load_module_from_memory(xmp_context ctx, const void* mem, long size) {
    return xmp.xmp_load_module_from_memory(ctx, mem, size);
}

void xmp_release_module(xmp_context ctx) { xmp.xmp_release_module(ctx); }

int xmp_start_player(xmp_context ctx, int rate, int format) { return xmp.xmp_start_player(ctx, rate, format); }

void xmp_end_player(xmp_context ctx) { xmp.xmp_end_player(ctx); }

void xmp_get_module_info(xmp_context ctx, struct xmp_module_info* info) { xmp.xmp_get_module_info(ctx, info); }

void xmp_get_frame_info(xmp_context ctx, struct xmp_frame_info* info) { xmp.xmp_get_frame_info(ctx, info); }

int xmp_play_frame(xmp_context ctx) { return xmp.xmp_play_frame(ctx); }

int xmp_play_buffer(xmp_context ctx, void* buffer, int size, int loop) {
    return xmp.xmp_play_buffer(ctx, buffer, size, loop);
}

int xmp_set_position(xmp_context ctx, int position) { return xmp.xmp_set_position(ctx, position); }

int xmp_set_tempo_factor(xmp_context ctx, double factor) { return xmp.xmp_set_tempo_factor(ctx, factor); }

}  // extern "C"
