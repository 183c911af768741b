// SPDX-License-Identifier: MIT
// The MPEG stream engine: one MPEG audio file at a time into an Allegro stream.
#pragma once

bool mpeg_engine_start();
bool mpeg_close();   // true if a song was open
