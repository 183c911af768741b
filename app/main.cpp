// SPDX-License-Identifier: MIT
#include "app/startup.h"

int main(int argc, char** argv) {
    // Static storage keeps it valid for the shutdown steps, which reach it by pointer.
    static Jukebox jukebox;
    vinylox_main(jukebox, argc, argv);
}
