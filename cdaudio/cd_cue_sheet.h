// SPDX-License-Identifier: MIT
// Cue sheets as rips come: the sheet's FILE lines name the data files (raw
// BINARY or MOTOROLA sectors, or WAVE files of CD audio: RIFF WAVE, or FLAC
// decoded through libsndfile), relative to the sheet,
// one for the whole disc or one per track; the sheet's tracks, indexes and
// PREGAP/POSTGAP silences place them on the disc.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cdaudio/cd_drive.h"

// CUE_FLAC: a WAVE file of the sheet that is FLAC, its sectors decoded.
enum CueFileType : uint8_t { CUE_BINARY, CUE_MOTOROLA, CUE_WAVE, CUE_FLAC };

struct CueFile {
    std::string path;        // host path of the data file
    CueFileType type = CUE_BINARY;
    int64_t data_offset = 0;   // where its sectors begin (a WAVE file's data chunk; 0 for FLAC)
    int64_t data_bytes = 0;    // how many bytes of sectors it holds (decoded, for FLAC)
};

// One stretch of the disc: sectors read from a file, or silence (file -1).
struct CueSpan {
    int32_t lsn = 0;
    int32_t sectors = 0;
    int file = -1;
    int64_t byte_offset = 0;    // in the file, of the span's first sector
    int32_t sector_bytes = CD_SECTOR_BYTES;
};

struct CueDisc {
    std::vector<CueFile> files;
    std::vector<CueSpan> spans;   // in disc order, end to end from frame 0
    CdToc toc;
};

// Reads the sheet at path and the files it names. False when the sheet is no
// sheet this reader knows, or a file it names is missing or not CD audio.
bool cue_sheet_read(const std::string& path, CueDisc& disc);

// A sheet as a drive; usable false makes a drive without a readable disc.
std::shared_ptr<CdDrive> cue_sheet_drive(const std::string& path, bool usable);
