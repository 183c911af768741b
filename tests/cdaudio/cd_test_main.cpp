// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "tests/cdaudio/cd_test_support.h"

// Runs the CD tests inside one headless sound session; GoogleTest owns the environment object.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new HeadlessSoundEnvironment);
    return RUN_ALL_TESTS();
}
