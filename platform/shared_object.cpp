// SPDX-License-Identifier: MIT
#include "platform/shared_object.h"

#include <dlfcn.h>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool LEAK_CHECKED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool LEAK_CHECKED = true;
#else
constexpr bool LEAK_CHECKED = false;
#endif
#else
constexpr bool LEAK_CHECKED = false;
#endif

}  // namespace

void* shared_object_open(const char* soname) {
    return dlopen(soname, RTLD_NOW | RTLD_LOCAL | (LEAK_CHECKED ? RTLD_NODELETE : 0));
}

// Null is let through, so a failed open needs no check before closing; dlclose drops just one
// reference.
void shared_object_close(void* handle) {
    if (handle) dlclose(handle);
}

// The handle must come from a successful open: glibc's dlsym takes null as RTLD_DEFAULT and
// searches the whole program.
void* shared_object_symbol(void* handle, const char* name) { return dlsym(handle, name); }
