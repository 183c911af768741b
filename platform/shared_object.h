// SPDX-License-Identifier: MIT
// A shared library loaded at run time rather than linked, so that a program
// that never needs it never maps it. The caller keeps the library's calls in a
// record of typed pointers and fills it with `shared_object_find`.
#pragma once

// dlopen's handle, the library's symbols resolved at once and kept to it; null
// when it cannot be loaded. In a leak-checked build the library stays mapped
// after its last close, so that the checker can still name its code at the exit.
void* shared_object_open(const char* soname);
void shared_object_close(void* handle);

// The library's symbol `name` into `call`; false when it has none.
void* shared_object_symbol(void* handle, const char* name);
template <typename Call>
bool shared_object_find(void* handle, const char* name, Call& call) {
    call = reinterpret_cast<Call>(shared_object_symbol(handle, name));
    return call != nullptr;
}

// shared_object_open, then find(handle) to fill the caller's record: the handle, or
// null (and the library closed again) when it cannot be loaded or find fails.
template <typename Find>
void* shared_object_load(const char* soname, Find find) {
    void* handle = shared_object_open(soname);
    if (handle && !find(handle)) {
        shared_object_close(handle);
        handle = nullptr;
    }
    return handle;
}
