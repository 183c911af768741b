// SPDX-License-Identifier: MIT
// The disc-image track table: a cue sheet (the input) naming a small image file.
#include <cstdint>
#include <vector>

#include "cdaudio/cd_audio.h"
#include "cdaudio/cd_drive.h"
#include "fuzz/scratch_file.h"

// libcdio's cue sheet parser loses a name on some malformed sheets: not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libcdio.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool bin_written = false;
    if (!bin_written) {
        std::vector<uint8_t> bin(CD_SECTOR_BYTES * 300, 0x11);
        write_scratch("disc.bin", bin.data(), bin.size());
        bin_written = true;
    }
    std::string cue = write_scratch("disc.cue", data, size);
    CdDriveList drives;
    if (auto drive = cd_image_drive(cue, CdImageCheck::in_process)) {
        // The sectors the table points at are read as a play would read them.
        CdToc toc;
        if (drive->read_toc(toc)) {
            if (auto reader = drive->open_reader()) {
                std::vector<uint8_t> sector(CD_SECTOR_BYTES * 2);
                for (int t = toc.first; t >= 1 && t <= toc.last && t <= CD_MAX_TRACK; ++t)
                    reader->read(toc.track[t].start, 2, sector.data());
                reader->read(toc.lead_out - 1, 2, sector.data());
            }
        }
        drives.push_back(drive);
    }
    cd_startup_with(drives);
    int tracks = cd_read_track_table();
    for (int t = 0; t <= tracks + 1; ++t) {
        int32_t start = 0, length = 0;
        cd_track_extent(t, &start, &length);
    }
    cd_shutdown();
    return 0;
}
