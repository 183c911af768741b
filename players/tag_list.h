// SPDX-License-Identifier: MIT
// The tag list on screen, in TAGSMP3.TXT and on the printer.
#pragma once
#include "core/jukebox.h"

void write_tag_list(Jukebox& jb, int count);
int print_file(const char* name);   // 0 sent, 1 cannot be opened or handed over
