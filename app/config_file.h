// SPDX-License-Identifier: MIT
// VINYLOX.CFG: four values, each behind an '=' sign, in a fixed order.
#pragma once
#include <cstdio>

#include "core/jukebox.h"

// Reads the configuration from f. The CD-ROM check between values 2 and 3
// (message or drive selection) is done by on_cd_drive, called once.
void read_config(FILE* f, Jukebox& jb, void (*on_cd_drive)(Jukebox&));
