// SPDX-License-Identifier: MIT
// Drive letters on a system without them. Each letter stands for a directory
// tree: C: is the directory the program was started in, and VINYLOX_DRIVE_X
// maps letter X to a directory. The process's real working directory always
// follows the current drive and directory, and never leaves a drive's root.
#pragma once
#include <string>

void drives_init();                  // reads the mapping (VINYLOX_DRIVE_A .. _Z)
int drive_current();                 // 0 = A:
bool drive_is_mapped(int drive);
bool drive_set_current(int drive);   // false (and no change) for an unmapped drive
// Changes directory on the current drive: "\", "\music", "music", "..", "c:/x", "c:\x".
// Returns false (and stays) when the directory cannot be entered.
bool drive_chdir(const char* dos_dir);
// The current directory as the program shows it: "c:/", "c:/music".
std::string drive_getcwd();
// Host path of a name the program holds: "c:\music\a.mp3" becomes the file under
// the C: root; a name without a drive letter is taken as typed (relative to the
// current directory), with '\' read as '/' and each name matched ignoring letter
// case when the name as typed does not exist; ".." climbs as the host's does.
std::string host_path(const char* name);
// True when the name (as host_path takes it) is a file that is not a directory;
// hidden files count as any other.
bool host_file_exists(const char* name);
// Host directory of a drive's root, or "" when it is not mapped.
std::string drive_root(int drive);
