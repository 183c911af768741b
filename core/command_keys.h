// SPDX-License-Identifier: MIT
// The keys that end a song and become the command loop's next command.
#pragma once

// True for the keys that end a song and run as the next command (folded to upper case).
bool is_command_key(int key);
