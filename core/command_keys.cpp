// SPDX-License-Identifier: MIT
#include "core/command_keys.h"

#include <cstring>

#include "core/console/keys.h"

// Tests the low byte of a key, folded to upper case, against a fixed set.
bool is_command_key(int key) {
    static const char accepted[] = "#*+-.ABCDQVWX0123456789";
    key = fold_upper(key & 0xFF);
    if (key == CHAR_ENTER || key == CHAR_ESC || key == CHAR_ORDINAL) return true;
    // strchr would also match the string's ending zero, hence the zero test.
    return key != 0 && std::strchr(accepted, key) != nullptr;
}
