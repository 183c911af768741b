// SPDX-License-Identifier: MIT
// What the CD-ROM audio interface needs of a drive: its table of contents, its
// audio sectors, the media-change flag and the tray. One implementation over
// libcdio (devices, .toc and .nrg images, cd_libcdio.cpp), one over cue sheets
// (cd_cue_sheet.cpp) and scripted twins in tests.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

constexpr int CD_SECTOR_BYTES = 2352;      // one frame of CD audio
constexpr int CD_SECTOR_SAMPLES = 588;     // stereo sample frames per CD frame (44100 / 75)
constexpr int CD_MAX_TRACK = 99;

// The table of contents as the drive reports it.
struct CdToc {
    int first = 0;
    int last = 0;
    int32_t lead_out = 0;   // frame after the last track
    struct Entry {
        int32_t start = 0;
        bool audio = true;
    } track[CD_MAX_TRACK + 1];   // indexed by track number
};

// Reads audio sectors; used by one thread at a time.
class CdSectorReader {
public:
    virtual ~CdSectorReader() = default;
    // Reads count sectors of CD_SECTOR_BYTES from frame lsn into out; false on a read error.
    virtual bool read(int32_t lsn, int count, uint8_t* out) = 0;
};

class CdDrive {
public:
    virtual ~CdDrive() = default;
    // False when there is no disc or its table cannot be read.
    virtual bool read_toc(CdToc& toc) = 0;
    // A reader of its own for the thread that reads ahead (it may block on a
    // drive that spins up); nullptr when the drive cannot be opened.
    virtual std::unique_ptr<CdSectorReader> open_reader() = 0;
    virtual int media_changed() = 0;   // 1 not changed, 0 cannot tell, 255 changed
    virtual bool eject() = 0;
    virtual bool close_tray() = 0;
};

// Shared: a reader thread still blocked on a drive keeps its drive alive.
using CdDriveList = std::vector<std::shared_ptr<CdDrive>>;

// The CD-ROM devices libcdio finds, then the images named in images (':' separated).
CdDriveList cd_find_drives(const char* images);
// A disc image (.cue, .toc or .nrg) as a drive; an image that cannot be opened is
// a drive without a disc. Cue sheets are read by cd_cue_sheet.cpp, the others by
// libcdio. The image is first opened in a child process, as a damaged image can
// bring libcdio down; the fuzz target opens it in its own process instead, where
// the sanitizers see the parser and a fork per input costs nothing.
enum class CdImageCheck { in_child, in_process };
std::shared_ptr<CdDrive> cd_image_drive(const std::string& path, CdImageCheck check = CdImageCheck::in_child);

// Starts the interface on the given drives instead of those found (tests).
int cd_startup_with(CdDriveList drives);
