// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>

#include "core/command_keys.h"

TEST(CommandKeys, AcceptedKeysInEitherCase) {
    for (const char* k = "#*+-.aAbBcCdDqQvVwWxX0123456789"; *k; ++k) EXPECT_TRUE(is_command_key(*k)) << *k;
    for (int k : {13, 27, 167}) EXPECT_TRUE(is_command_key(k)) << k;
    for (const char* k = "hHmMtTkKeE/ "; *k; ++k) EXPECT_FALSE(is_command_key(*k)) << *k;
    for (int k : {0, 8, 9, 59, 63, 64, 133}) EXPECT_FALSE(is_command_key(k)) << k;
    // Extended codes that equal a command character act as that character (F9 is 'C').
    EXPECT_TRUE(is_command_key(67));
}
