// SPDX-License-Identifier: MIT
// The help screen of the command loop, also shown by the players' 'h' keys.
#pragma once

void print_help_screen();
