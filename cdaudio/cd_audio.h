// SPDX-License-Identifier: MIT
// CD-ROM audio: drives and disc images, positions in frames of 1/75 s.
#pragma once

int cd_startup();                 // non-zero on success
int cd_shutdown();
int cd_drive_count();
int cd_select_drive(int index);   // 1, or 0 when out of range
int cd_set_volume(int volume);    // clamped to 0..255
