// SPDX-License-Identifier: MIT
// The drive scan: a depth-first walk of a directory tree that lists every MPEG
// audio file and tracker module by its name alone.
//
// Each directory's entries are taken in byte order of their names, so an album's
// tracks follow their numbers. Directories are opened relative to their parent,
// so the host path never has to be built; symbolic links are followed and every
// directory is entered at most once, which keeps a link loop from running away.
// Pseudo file systems (proc, sysfs, devtmpfs ...) are never entered.
#include "library/scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/console/console.h"
#include "library/selection.h"
#include "platform/drives.h"

namespace {

constexpr size_t PATH_LIMIT = SONG_PATH_LIMIT;
// A key test costs a system call on a terminal; between folders and songs one in
// this many entries is tested, which still notices a key within microseconds.
constexpr int KEY_CHECK_ENTRIES = 32;

const char* const excluded_files[] = {
    "windows\\system\\conlock.mod",
    "windows\\system\\redirect.mod",
    "windows\\system\\winoa386.mod",
    "windows\\command\\xcopy32.mod",
};

// File systems that hold no files of their own, only views of the running system.
const char* const pseudo_fs_types[] = {
    "proc",      "sysfs",  "devtmpfs", "devpts",      "cgroup",   "cgroup2",  "securityfs",
    "debugfs",   "tracefs", "pstore",  "bpf",         "configfs", "fusectl",  "mqueue",
    "hugetlbfs", "autofs", "binfmt_misc", "efivarfs", "selinuxfs", "rpc_pipefs", "nsfs",
};

// Used when the mount table cannot be read: the magic numbers of the same systems
// that have one of their own (devtmpfs reports the tmpfs number and is missed then).
const long pseudo_fs_magics[] = {
    0x9fa0,      /* proc */     0x62656572,  /* sysfs */   0x1cd1,     /* devpts */
    0x27e0eb,    /* cgroup */   0x63677270,  /* cgroup2 */ 0x73636673, /* securityfs */
    0x64626720,  /* debugfs */  0x74726163,  /* tracefs */ 0x6165676c, /* pstore */
    0xcafe4a11,  /* bpf */      0x62656570,  /* configfs */
};

struct DirId {
    dev_t dev;
    ino_t ino;
    bool operator==(const DirId&) const = default;
};

struct DirIdHash {
    size_t operator()(const DirId& d) const { return std::hash<uint64_t>()((uint64_t(d.dev) << 40) ^ uint64_t(d.ino)); }
};

struct Scan {
    SongList& songs;
    const PlayerSettings& settings;
    std::unordered_set<DirId, DirIdHash> entered;
    std::vector<dev_t> pseudo_devices;
    bool mount_table_read = false;
    bool stopped = false;   // a key was pressed
    bool full = false;      // the list took no more songs
    int unchecked_entries = 0;
};

// One directory's visible entries, names kept in one buffer.
struct Listing {
    std::string names;   // each name followed by its 0
    struct Item {
        uint32_t offset;
        unsigned char type;   // DT_*
    };
    std::vector<Item> items;
    const char* name(const Item& it) const { return names.data() + it.offset; }
};

void read_mount_table(Scan& s) {
    FILE* f = std::fopen("/proc/self/mountinfo", "re");
    if (!f) return;
    char line[4096];
    while (std::fgets(line, sizeof line, f)) {
        // "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue"
        unsigned major = 0, minor = 0;
        if (std::sscanf(line, "%*u %*u %u:%u", &major, &minor) != 2) continue;
        const char* sep = std::strstr(line, " - ");
        if (!sep) continue;
        char fstype[64];
        if (std::sscanf(sep + 3, "%63s", fstype) != 1) continue;
        for (const char* t : pseudo_fs_types)
            if (std::strcmp(fstype, t) == 0) s.pseudo_devices.push_back(makedev(major, minor));
    }
    std::fclose(f);
    s.mount_table_read = true;
}

bool is_pseudo_fs(const Scan& s, int fd, const struct stat& st) {
    if (s.mount_table_read)
        return std::find(s.pseudo_devices.begin(), s.pseudo_devices.end(), st.st_dev) != s.pseudo_devices.end();
    struct statfs fs;
    if (fstatfs(fd, &fs) != 0) return false;
    for (long magic : pseudo_fs_magics)
        if (static_cast<long>(fs.f_type) == magic) return true;
    return false;
}

// True when the directory open on fd may be walked: not a pseudo file system and
// not entered before (the record that makes a symbolic-link loop harmless).
bool may_enter(Scan& s, int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || is_pseudo_fs(s, fd, st)) return false;
    return s.entered.insert(DirId{st.st_dev, st.st_ino}).second;
}

bool read_listing(DIR* d, Listing& out) {
    bool any = false;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;   // ".", ".." and hidden files
        any = true;
        out.items.push_back({static_cast<uint32_t>(out.names.size()), e->d_type});
        out.names.append(e->d_name, std::strlen(e->d_name) + 1);
    }
    std::sort(out.items.begin(), out.items.end(), [&](const Listing::Item& a, const Listing::Item& b) {
        return std::strcmp(out.name(a), out.name(b)) < 0;
    });
    return any;
}

// The entry's type, following a symbolic link; DT_UNKNOWN when it cannot be told.
unsigned char resolved_type(int dirfd, const char* name, unsigned char type) {
    if (type != DT_UNKNOWN && type != DT_LNK) return type;
    struct stat st;
    if (fstatat(dirfd, name, &st, 0) != 0) return DT_UNKNOWN;
    if (S_ISDIR(st.st_mode)) return DT_DIR;
    if (S_ISREG(st.st_mode)) return DT_REG;
    return DT_UNKNOWN;
}

void add_song(Scan& s, const char* dir, size_t dir_len, const char* name, SongKind kind) {
    if (kind == SONG_MPEG && s.settings.no_mp3) return;
    if (kind == SONG_MODULE && s.settings.no_mod) return;
    size_t name_len = std::strlen(name);
    size_t len = dir_len + 1 + name_len;
    // A path that does not fit is left out rather than cut; a '\' in a host name
    // would read back as a separator and name another file.
    if (len > PATH_LIMIT || std::memchr(name, '\\', name_len)) return;
    char path[PATH_LIMIT + 1];
    std::memcpy(path, dir, dir_len);
    path[dir_len] = '\\';
    std::memcpy(path + dir_len + 1, name, name_len + 1);
    use_backslashes(path);
    if (kind == SONG_MODULE && len >= 3 && is_excluded_file(path + 3)) return;
    // A song the list cannot take (full, or out of memory) ends the scan.
    if (!song_list_add(s.songs, path, len, kind)) s.full = true;
}

// Walks the directory open on fd, whose drive path is dir[0 .. dir_len) in a
// buffer of PATH_LIMIT + 1 bytes. Takes ownership of fd. Returns whether the
// directory holds any visible entry.
bool walk(Scan& s, int fd, char* dir, size_t dir_len) {
    DIR* d = fdopendir(fd);
    if (!d) {
        close(fd);
        return false;
    }
    Listing listing;
    bool any = read_listing(d, listing);
    int dirfd = ::dirfd(d);
    for (const Listing::Item& it : listing.items) {
        if (s.stopped || s.full) break;
        const char* name = listing.name(it);
        unsigned char type = resolved_type(dirfd, name, it.type);
        SongKind kind = SONG_MPEG;
        const bool song = type == DT_REG && song_kind_by_name(name, kind);
        // Keys are looked at before every folder and every song, and at least
        // every KEY_CHECK_ENTRIES entries between them.
        if (type == DT_DIR || song || ++s.unchecked_entries >= KEY_CHECK_ENTRIES) {
            s.unchecked_entries = 0;
            if (key_interrupts()) {
                s.stopped = true;
                break;
            }
        }
        if (type == DT_DIR) {
            size_t name_len = std::strlen(name);
            // No song can fit below a directory whose own path already fills the buffer.
            if (dir_len + 1 + name_len >= PATH_LIMIT) continue;
            int child = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (child < 0) continue;   // unreadable: skipped
            if (!may_enter(s, child)) {
                close(child);
                continue;
            }
            dir[dir_len] = '/';
            std::memcpy(dir + dir_len + 1, name, name_len + 1);
            walk(s, child, dir, dir_len + 1 + name_len);
            dir[dir_len] = '\0';
        } else if (song) {
            add_song(s, dir, dir_len, name, kind);
        }
    }
    closedir(d);
    return any;
}

// The host directory of a scan's starting directory text.
std::string host_directory(const char* directory) {
    char c = directory[0];
    if (c && directory[1] == ':' && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
        int drive = (c | 0x20) - 'a';
        std::string root = drive_root(drive);
        if (root.empty()) return "";
        // The rest comes from the current-directory text, spelled as the host spells it.
        return root + (directory + 2);
    }
    return host_path(directory);
}

}  // namespace

bool is_excluded_file(const char* path_after_drive) {
    for (const char* name : excluded_files)
        if (strcasecmp(path_after_drive, name) == 0) return true;
    return false;
}

void use_backslashes(char* path) {
    for (char* p = path; *p; ++p)
        if (*p == '/') *p = '\\';
}

bool scan_for_songs(const char* directory, SongList& songs, const PlayerSettings& settings) {
    if (songs.song_count < 0) songs.song_count = 0;
    Scan s{songs, settings, {}, {}, false};
    size_t dir_len = std::strlen(directory);
    std::string host = host_directory(directory);
    int fd = host.empty() || dir_len >= PATH_LIMIT ? -1 : open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool found_any = false;
    if (fd >= 0) {
        read_mount_table(s);
        if (may_enter(s, fd)) {
            char dir[PATH_LIMIT + 1];
            std::memcpy(dir, directory, dir_len + 1);
            found_any = walk(s, fd, dir, dir_len);
        } else {
            close(fd);
        }
    }
    // A directory that cannot be read finds nothing at all; so does an empty drive
    // root, the one directory without "." and "..".
    bool is_root = dir_len == 2 && directory[1] == ':';
    if (fd < 0 || (!found_any && is_root)) err_printf("\nFiles Not Found!!!\n");
    if (s.full) tell_list_full(songs);
    return songs.song_count > 0;
}
