// SPDX-License-Identifier: MIT
// The module engine: tracker modules recognised by content and played on libxmp.
#pragma once
#include <cstdint>

struct ModuleInfo {
    int32_t type;        // 1..9, see module type table
    char type_text[20];
    char title[30];      // NUL-terminated, at most 29 characters
};

// Fills info from the file's header; 1 on success, -1 on failure.
int module_get_info(const char* path, ModuleInfo* info);
