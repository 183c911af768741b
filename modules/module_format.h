// SPDX-License-Identifier: MIT
// Module files by content: the type probes, the MOD tag table, the titles, and
// a walk over each loadable format that checks its header and patterns lie inside
// the file and collects the instrument and sample names.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "modules/module_engine.h"

enum ModuleType : int32_t {
    MODULE_NONE = 0,
    MODULE_MOD15 = 1,   // old 15-sample MODs have no tag: never looked for
    MODULE_MOD31 = 2,
    MODULE_S3M = 3,
    MODULE_XM = 4,
    MODULE_IT = 5,
    MODULE_JGM = 6,
    MODULE_UMX_S3M = 7,
    MODULE_UMX_XM = 8,
    MODULE_UMX_IT = 9,
};

// A read-only view of file bytes; reads past the end give nothing.
struct ByteView {
    const uint8_t* data = nullptr;
    size_t size = 0;

    bool has(size_t offset, size_t n) const { return offset <= size && n <= size - offset; }
    bool matches(size_t offset, const char* text, size_t n) const;
    uint32_t u8(size_t offset) const { return has(offset, 1) ? data[offset] : 0; }
    uint32_t u16le(size_t offset) const;
    uint32_t u16be(size_t offset) const;
    uint32_t u32le(size_t offset) const;
};

struct DetectedModule {
    ModuleType type = MODULE_NONE;
    size_t start = 0;   // where the module begins (inside a package: the embedded module)
};

// Tries the types in their fixed order on the file's first bytes.
DetectedModule detect_module(const ByteView& head);

// How many bytes of a file detection and the titles need at most.
constexpr size_t MODULE_HEAD_BYTES = 2048;

// Channels of a 31-sample MOD tag, 0 for a tag not in the table.
int mod_tag_channels(const char tag[4]);

// Fills info for a detected module from the file's first bytes.
void fill_module_info(const ByteView& head, const DetectedModule& found, ModuleInfo* info);

// What the walk over a module found.
struct ModuleLayout {
    std::vector<std::string> instrument_names;   // XM only
    std::vector<std::string> sample_names;
};

// Walks the module at `module` (its own bytes, from its start to the end of the
// file) and returns false when its header, order list or patterns are not all
// inside those bytes. Sample data and XM instruments may be cut short by the
// file's end: libxmp plays what there is, or refuses it. XM files other than
// version 1.04 are taken as they are, with no names. A package's own tables and
// objects must also lie inside the file.
bool walk_module(ModuleType type, const ByteView& file, const ByteView& module, ModuleLayout& out);
