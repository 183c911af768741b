// SPDX-License-Identifier: MIT
#include "platform/drives.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int DRIVE_COUNT = 26;
constexpr int DRIVE_C = 2;

struct DriveTable {
    std::string root[DRIVE_COUNT];      // host directory, "" when not mapped
    std::string relative[DRIVE_COUNT];  // current directory below the root, "" = root, '/' separated
    int current = DRIVE_C;
    bool ready = false;
};

DriveTable drives;

bool is_directory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string real_directory(const char* path) {
    char buf[PATH_MAX];
    if (!realpath(path, buf) || !is_directory(buf)) return "";
    return buf;
}

std::string join(const std::string& a, const std::string& b) {
    if (b.empty()) return a;
    if (a.empty() || a.back() == '/') return a + b;
    return a + "/" + b;
}

// The entry of dir whose name equals name ignoring letter case, or "" when none.
std::string find_caseless(const std::string& dir, const std::string& name) {
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return "";
    std::string found;
    while (dirent* e = readdir(d)) {
        if (strcasecmp(e->d_name, name.c_str()) == 0) {
            found = e->d_name;
            break;
        }
    }
    closedir(d);
    return found;
}

std::vector<std::string> split(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '/' || c == '\\') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

// Applies the components of a DOS path to a relative directory, lexically: ".."
// at the root stays at the root, so nothing walks outside the drive. Each name is
// matched ignoring letter case when it does not exist as written.
bool resolve_below(int drive, const std::string& start, const std::string& path, std::string& out) {
    std::vector<std::string> parts = split(start);
    const std::vector<std::string> names = split(path);
    // A path the host spells as written (as the scan builds them) takes one look,
    // not one for each of its folders.
    if (std::none_of(names.begin(), names.end(), [](const std::string& p) { return p == "." || p == ".."; })) {
        std::string whole;
        for (const std::string& q : parts) whole = join(whole, q);
        for (const std::string& q : names) whole = join(whole, q);
        if (exists(join(drives.root[drive], whole))) {
            out = whole;
            return true;
        }
    }
    for (const std::string& p : names) {
        if (p == ".") continue;
        if (p == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        std::string dir = drives.root[drive];
        for (const std::string& q : parts) dir = join(dir, q);
        std::string name = p;
        if (!exists(join(dir, name))) {
            std::string alt = find_caseless(dir, name);
            if (alt.empty()) return false;
            name = alt;
        }
        parts.push_back(name);
    }
    out.clear();
    for (const std::string& q : parts) out = join(out, q);
    return true;
}

// Resolves a relative host path component by component from the working
// directory, matching each name ignoring letter case when it does not exist as
// written. False when a component is not found.
bool resolve_relative(const std::string& path, std::string& out) {
    std::string dir;
    for (const std::string& p : split(path)) {
        if (p == ".") continue;
        std::string name = p;
        if (p != ".." && !exists(join(dir, name))) {
            name = find_caseless(dir, name);
            if (name.empty()) return false;
        }
        dir = join(dir, name);
    }
    out = dir;
    return !out.empty();
}

void ensure_ready() {
    if (!drives.ready) drives_init();
}

int drive_of_prefix(const char* name) {
    if (name[0] && name[1] == ':') {
        char c = name[0];
        if (c >= 'a' && c <= 'z') return c - 'a';
        if (c >= 'A' && c <= 'Z') return c - 'A';
    }
    return -1;
}

}  // namespace

void drives_init() {
    drives = DriveTable{};
    drives.ready = true;
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd)) drives.root[DRIVE_C] = real_directory(cwd);
    for (int d = 0; d < DRIVE_COUNT; ++d) {
        char var[] = "VINYLOX_DRIVE_X";
        var[sizeof var - 2] = static_cast<char>('A' + d);
        if (const char* dir = std::getenv(var); dir && *dir) drives.root[d] = real_directory(dir);
    }
    // When C: is mapped elsewhere the program starts at the root of C:.
    if (!drives.root[DRIVE_C].empty()) {
        std::string here = real_directory(".");
        const std::string& root = drives.root[DRIVE_C];
        if (here.compare(0, root.size(), root) == 0 && (here.size() == root.size() || here[root.size()] == '/'))
            drives.relative[DRIVE_C] = here.substr(root.size() + (here.size() > root.size() ? 1 : 0));
        else if (chdir(root.c_str()) != 0)
            drives.root[DRIVE_C].clear();
    }
}

int drive_current() {
    ensure_ready();
    return drives.current;
}

bool drive_is_mapped(int drive) {
    ensure_ready();
    return drive >= 0 && drive < DRIVE_COUNT && !drives.root[drive].empty();
}

std::string drive_root(int drive) {
    return drive_is_mapped(drive) ? drives.root[drive] : std::string();
}

bool drive_set_current(int drive) {
    if (!drive_is_mapped(drive)) return false;
    std::string dir = join(drives.root[drive], drives.relative[drive]);
    if (chdir(dir.c_str()) != 0) {
        drives.relative[drive].clear();
        if (chdir(drives.root[drive].c_str()) != 0) return false;
    }
    drives.current = drive;
    return true;
}

bool drive_chdir(const char* dos_dir) {
    ensure_ready();
    int drive = drives.current;
    const char* path = dos_dir;
    if (int d = drive_of_prefix(dos_dir); d >= 0) {
        if (!drive_is_mapped(d)) return false;
        drive = d;
        path += 2;
    }
    if (!drive_is_mapped(drive)) return false;
    bool absolute = path[0] == '/' || path[0] == '\\';
    std::string target;
    if (!resolve_below(drive, absolute ? "" : drives.relative[drive], path, target)) return false;
    std::string host = join(drives.root[drive], target);
    if (!is_directory(host)) return false;
    if (drive == drives.current && chdir(host.c_str()) != 0) return false;
    drives.relative[drive] = target;
    return true;
}

std::string drive_getcwd() {
    ensure_ready();
    std::string text;
    text += static_cast<char>('a' + drives.current);
    text += ":/";
    text += drives.relative[drives.current];
    return text;
}

std::string host_path(const char* name) {
    ensure_ready();
    if (!name) return "";
    if (int d = drive_of_prefix(name); d >= 0) {
        if (!drive_is_mapped(d)) return name;
        const char* rest = name + 2;
        bool absolute = rest[0] == '/' || rest[0] == '\\';
        std::string target;
        if (resolve_below(d, absolute ? "" : drives.relative[d], rest, target))
            return join(drives.root[d], target);
        // Not found: give the plain mapping, still inside the root, so the caller's open fails cleanly.
        std::vector<std::string> parts = absolute ? std::vector<std::string>{} : split(drives.relative[d]);
        for (const std::string& p : split(rest)) {
            if (p == "..") {
                if (!parts.empty()) parts.pop_back();
            } else if (p != ".") {
                parts.push_back(p);
            }
        }
        std::string plain = drives.root[d];
        for (const std::string& p : parts) plain = join(plain, p);
        return plain;
    }
    if (exists(name)) return name;
    std::string converted = name;
    for (char& c : converted)
        if (c == '\\') c = '/';
    if (exists(converted)) return converted;
    if (name[0] == '\\' && drive_is_mapped(drives.current)) {
        std::string target;
        if (resolve_below(drives.current, "", name, target)) return join(drives.root[drives.current], target);
    }
    if (converted[0] != '/') {
        // Relative names are taken from the working directory, as the file system
        // takes the name as typed, ".." climbing above the drive's root alike; each
        // component that does not exist as written is matched ignoring letter case.
        std::string target;
        if (resolve_relative(converted, target)) return target;
    }
    return converted;
}

bool host_file_exists(const char* name) {
    struct stat st;
    return name && name[0] && stat(host_path(name).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}
