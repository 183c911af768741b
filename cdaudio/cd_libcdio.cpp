// SPDX-License-Identifier: MIT
// Drives over libcdio: the CD-ROM devices it finds, and disc images.
#include <cdio/cdio.h>
#include <cdio/logging.h>
#include <limits.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "cdaudio/cd_cue_sheet.h"
#include "cdaudio/cd_drive.h"
#include "platform/shared_object.h"

namespace {

// libcdio is not safe to call from two threads at once (its logging, for one,
// aborts when it is entered twice), and the reader threads and the main flow
// both use it: every call goes through this lock.
std::mutex cdio_lock;
using Lock = std::lock_guard<std::mutex>;

// libcdio reports through its log handler; the interface never prints.
void quiet_log(cdio_log_level_t, const char*) {}

// libcdio is loaded while there is a drive over it, and unloaded when the last
// one goes: on a machine without a CD-ROM device it would otherwise stay
// resident for nothing. The calls go through this record, under cdio_lock.
#define CDIO_CALLS(X) \
    X(cdio_close_tray) \
    X(cdio_destroy) \
    X(cdio_eject_media_drive) \
    X(cdio_free_device_list) \
    X(cdio_get_devices) \
    X(cdio_get_first_track_num) \
    X(cdio_get_last_track_num) \
    X(cdio_get_media_changed) \
    X(cdio_get_track_format) \
    X(cdio_get_track_lsn) \
    X(cdio_log_set_handler) \
    X(cdio_open) \
    X(cdio_read_audio_sector) \
    X(cdio_read_audio_sectors)

struct CdioLibrary {
    void* handle = nullptr;
    int users = 0;   // drives and readers alive over it
#define CDIO_POINTER(name) decltype(&::name) name = nullptr;
    CDIO_CALLS(CDIO_POINTER)
#undef CDIO_POINTER
};

CdioLibrary cdio;

// The library of the interface the headers describe.
constexpr char CDIO_LIBRARY[] = "libcdio.so.19";

// Called with cdio_lock held. False (nothing loaded) when the library or one of
// its calls is missing: there are then no devices, and images other than cue
// sheets have no disc.
bool load_libcdio() {
    if (cdio.handle) return true;
    CdioLibrary found;
    found.handle = shared_object_load(CDIO_LIBRARY, [&found](void* handle) {
        bool complete = true;
#define CDIO_FIND(name) complete = shared_object_find(handle, #name, found.name) && complete;
        CDIO_CALLS(CDIO_FIND)
#undef CDIO_FIND
        return complete;
    });
    if (!found.handle) return false;
    found.users = cdio.users;
    cdio = found;
    cdio.cdio_log_set_handler(quiet_log);
    return true;
}

// Called with cdio_lock held: unloads the library once nothing is over it.
void unload_libcdio_if_unused() {
    if (!cdio.handle || cdio.users > 0) return;
    shared_object_close(cdio.handle);
    cdio = CdioLibrary{};
}

// Keeps the library loaded (if it can be) while it lives.
class CdioUse {
public:
    CdioUse() {
        Lock lock(cdio_lock);
        load_libcdio();
        ++cdio.users;
    }
    ~CdioUse() {
        Lock lock(cdio_lock);
        --cdio.users;
        unload_libcdio_if_unused();
    }
    CdioUse(const CdioUse&) = delete;
    CdioUse& operator=(const CdioUse&) = delete;
};

struct CdioCloser {
    void operator()(CdIo_t* p) const {
        Lock lock(cdio_lock);
        cdio.cdio_destroy(p);
    }
};
using CdioHandle = std::unique_ptr<CdIo_t, CdioCloser>;

bool read_toc_of(CdIo_t* p, CdToc& toc) {
    track_t first = cdio.cdio_get_first_track_num(p);
    track_t last = cdio.cdio_get_last_track_num(p);
    if (first == CDIO_INVALID_TRACK || last == CDIO_INVALID_TRACK) return false;
    if (first < 1 || last > CD_MAX_TRACK || last < first) return false;
    lsn_t lead_out = cdio.cdio_get_track_lsn(p, CDIO_CDROM_LEADOUT_TRACK);
    if (lead_out == CDIO_INVALID_LSN) return false;
    toc.first = first;
    toc.last = last;
    toc.lead_out = lead_out;
    for (int t = first; t <= last; ++t) {
        lsn_t start = cdio.cdio_get_track_lsn(p, static_cast<track_t>(t));
        if (start == CDIO_INVALID_LSN) return false;
        toc.track[t].start = start;
        toc.track[t].audio = cdio.cdio_get_track_format(p, static_cast<track_t>(t)) == TRACK_FORMAT_AUDIO;
    }
    return true;
}

// libcdio looks the data files a .toc names up from the working directory, not
// from the .toc's folder; the program changes its working directory with the
// current drive, and a change of it around the open would move it under every
// other thread. A .toc is therefore opened through a copy in which each relative
// data file name (the quoted name after FILE, AUDIOFILE or DATAFILE, as libcdio
// reads them: one to a line) is made absolute from the .toc's folder. libcdio
// opens the data files while it reads the .toc, so the copy is removed as soon
// as the open returns.
class TocCopy {
public:
    explicit TocCopy(const std::string& toc) {
        std::string folder = toc.substr(0, toc.rfind('/') + 1);
        if (folder.empty() || folder.find_first_of("\"\n") != std::string::npos) return;
        std::ifstream in(toc, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in && !in.eof()) return;
        const char* tmp = std::getenv("TMPDIR");
        std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/vinylox-XXXXXX.toc";
        int fd = mkstemps(name.data(), 4);
        if (fd < 0) return;
        path_ = name;
        std::string copy = absolute_names(text, folder);
        bool written = ::write(fd, copy.data(), copy.size()) == static_cast<ssize_t>(copy.size());
        if (::close(fd) != 0 || !written) {
            ::unlink(path_.c_str());
            path_.clear();
        }
    }
    ~TocCopy() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TocCopy(const TocCopy&) = delete;
    TocCopy& operator=(const TocCopy&) = delete;

    // The copy's path; empty when it could not be made.
    const std::string& path() const { return path_; }

private:
    static std::string absolute_names(const std::string& text, const std::string& folder) {
        std::string out;
        size_t from = 0;
        while (from < text.size()) {
            size_t end = std::min(text.find('\n', from), text.size());
            std::string line = text.substr(from, end - from);
            from = end + 1;
            size_t word = line.find_first_not_of(" \t");
            size_t quote = line.find('"');
            if (word != std::string::npos && quote != std::string::npos) {
                std::string keyword = line.substr(word, line.find_first_of(" \t\"", word) - word);
                bool names_file = keyword == "FILE" || keyword == "AUDIOFILE" || keyword == "DATAFILE";
                if (names_file && quote + 1 < line.size() && line[quote + 1] != '/' && line[quote + 1] != '"')
                    line.insert(quote + 1, folder);
            }
            out += line;
            if (end < text.size()) out += '\n';
        }
        return out;
    }

    std::string path_;
};

// Opens an image or a device with cdio_lock held; a .toc through its copy.
CdIo_t* open_cdio(const std::string& path, driver_id_t driver) {
    if (driver != DRIVER_CDRDAO) return cdio.cdio_open(path.c_str(), driver);
    TocCopy copy(path);
    return cdio.cdio_open((copy.path().empty() ? path : copy.path()).c_str(), driver);
}

// libcdio's image readers report success for a read that runs past the end of
// the image file, so images are read one sector at a time (a sector past the end
// does fail); a device reports its errors for the whole request.
class CdioReader final : public CdSectorReader {
public:
    CdioReader(CdioHandle p, bool by_sector) : p_(std::move(p)), by_sector_(by_sector) {}
    bool read(int32_t lsn, int count, uint8_t* out) override {
        Lock lock(cdio_lock);
        if (!by_sector_) return cdio.cdio_read_audio_sectors(p_.get(), out, lsn, static_cast<uint32_t>(count)) == DRIVER_OP_SUCCESS;
        for (int i = 0; i < count; ++i)
            if (cdio.cdio_read_audio_sector(p_.get(), out + static_cast<size_t>(i) * CD_SECTOR_BYTES, lsn + i) != DRIVER_OP_SUCCESS)
                return false;
        return true;
    }

private:
    CdioUse use_;   // outlives the handle
    CdioHandle p_;
    bool by_sector_;
};

// Opens a fresh handle for every request: a new handle reads the table of a disc
// changed since, and each reader thread gets its own.
class CdioDrive final : public CdDrive {
public:
    CdioDrive(std::string path, driver_id_t driver, bool device, bool usable = true)
        : path_(std::move(path)), driver_(driver), device_(device), usable_(usable) {}

    bool read_toc(CdToc& toc) override {
        CdioHandle p = open();
        if (!p) return false;
        Lock lock(cdio_lock);
        return read_toc_of(p.get(), toc);
    }
    std::unique_ptr<CdSectorReader> open_reader() override {
        CdioHandle p = open();
        if (!p) return nullptr;
        return std::make_unique<CdioReader>(std::move(p), !device_);
    }
    int media_changed() override {
        if (!device_) return 1;   // an image's disc never changes
        CdioHandle p = open();
        if (!p) return 0;
        Lock lock(cdio_lock);
        int changed = cdio.cdio_get_media_changed(p.get());
        if (changed == 1) return 255;
        return changed == 0 ? 1 : 0;
    }
    bool eject() override {
        if (!device_) return true;
        Lock lock(cdio_lock);
        if (!cdio.handle) return false;
        return cdio.cdio_eject_media_drive(path_.c_str()) == DRIVER_OP_SUCCESS;
    }
    bool close_tray() override {
        if (!device_) return true;
        Lock lock(cdio_lock);
        if (!cdio.handle) return false;
        return cdio.cdio_close_tray(path_.c_str(), nullptr) == DRIVER_OP_SUCCESS;
    }

private:
    CdioHandle open() const {
        if (!usable_) return nullptr;
        Lock lock(cdio_lock);
        if (!cdio.handle) return nullptr;
        return CdioHandle(open_cdio(path_, driver_));
    }

    CdioUse use_;
    std::string path_;
    driver_id_t driver_;
    bool device_;
    bool usable_;   // false: a damaged image that libcdio cannot open safely
};

bool ends_with(const std::string& s, const char* tail) {
    size_t n = std::strlen(tail);
    return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, tail) == 0;
}

driver_id_t image_driver(const std::string& path) {
    if (ends_with(path, ".cue")) return DRIVER_BINCUE;
    if (ends_with(path, ".toc")) return DRIVER_CDRDAO;
    if (ends_with(path, ".nrg")) return DRIVER_NRG;
    return DRIVER_UNKNOWN;
}

// The program changes its working directory with the current drive, so a
// relative image name is fixed to the directory it was given in.
std::string absolute(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    char buf[PATH_MAX];
    if (realpath(path.c_str(), buf)) return buf;
    if (!getcwd(buf, sizeof buf)) return path;
    return std::string(buf) + "/" + path;
}

// An image parser can bring the process down on a damaged image (libcdio freed
// a bad pointer on a cue sheet repeating its tracks), so an image is first
// opened, read and closed in a child process; an image that ends the child is a
// drive whose disc cannot be read. Done once per image, at start-up.
bool image_opens_safely(const std::string& path, driver_id_t driver) {
    pid_t pid = fork();
    if (pid < 0) return true;
    if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        if (driver == DRIVER_BINCUE) {
            // Cue sheets have a reader of their own: the table and each track's first sector.
            std::shared_ptr<CdDrive> drive = cue_sheet_drive(path, true);
            CdToc toc;
            if (drive->read_toc(toc))
                if (std::unique_ptr<CdSectorReader> reader = drive->open_reader()) {
                    static uint8_t sector[CD_SECTOR_BYTES];
                    for (int t = toc.first; t <= toc.last; ++t) reader->read(toc.track[t].start, 1, sector);
                }
            _exit(0);
        }
        // The parent holds the library loaded; without it there is nothing to try.
        if (!cdio.handle) _exit(0);
        if (CdIo_t* p = open_cdio(path, driver)) {
            CdToc toc;
            read_toc_of(p, toc);
            cdio.cdio_destroy(p);
        }
        _exit(0);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return true;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::shared_ptr<CdDrive> cd_image_drive(const std::string& path, CdImageCheck check) {
    std::string full = absolute(path);
    driver_id_t driver = image_driver(path);
    // libcdio finds only the .bin named like the sheet; rips name their files
    // as they like, one per track, or WAVE.
    if (driver == DRIVER_BINCUE) {
        bool usable = check == CdImageCheck::in_process || image_opens_safely(full, driver);
        return cue_sheet_drive(full, usable);
    }
    CdioUse use;   // loaded for the check and the drive alike
    bool usable = check == CdImageCheck::in_process || image_opens_safely(full, driver);
    return std::make_shared<CdioDrive>(full, driver, false, usable);
}

CdDriveList cd_find_drives(const char* images) {
    CdDriveList drives;
    {
        CdioUse use;
        std::vector<std::string> devices;
        {
            Lock lock(cdio_lock);
            if (cdio.handle)
                if (char** found = cdio.cdio_get_devices(DRIVER_DEVICE)) {
                    for (char** d = found; *d; ++d) devices.emplace_back(*d);
                    cdio.cdio_free_device_list(found);
                }
        }
        for (const std::string& d : devices) drives.push_back(std::make_shared<CdioDrive>(d, DRIVER_DEVICE, true));
    }
    std::string list = images ? images : "";
    size_t from = 0;
    while (from <= list.size()) {
        size_t colon = list.find(':', from);
        if (colon == std::string::npos) colon = list.size();
        if (colon > from) drives.push_back(cd_image_drive(list.substr(from, colon - from)));
        from = colon + 1;
    }
    return drives;
}
