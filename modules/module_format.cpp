// SPDX-License-Identifier: MIT
#include "modules/module_format.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// ---- the MOD tag table ------------------------------------------------------

struct ModTag {
    char tag[5];        // four characters and a zero byte
    uint8_t channels;
};

constexpr size_t MOD_TAG_COUNT = 71;

constexpr ModTag make_tag(const char* t, int channels) {
    return ModTag{{t[0], t[1], t[2], t[3], '\0'}, static_cast<uint8_t>(channels)};
}

constexpr ModTag numbered_tag(int n) {
    // "1CHN" .. "9CHN", then "10CH" .. "64CH".
    if (n < 10) return ModTag{{static_cast<char>('0' + n), 'C', 'H', 'N', '\0'}, static_cast<uint8_t>(n)};
    return ModTag{{static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10), 'C', 'H', '\0'},
                  static_cast<uint8_t>(n)};
}

// The tags and the channel count each stands for, closed by the end mark "32FW".
constexpr std::array<ModTag, MOD_TAG_COUNT + 1> build_tag_table() {
    std::array<ModTag, MOD_TAG_COUNT + 1> t{};
    size_t i = 0;
    t[i++] = make_tag("M.K.", 4);
    t[i++] = make_tag("M!K!", 4);
    t[i++] = make_tag("FLT4", 4);
    for (int n = 1; n <= 64; ++n) t[i++] = numbered_tag(n);
    t[i++] = make_tag("CD81", 8);
    t[i++] = make_tag("OKTA", 8);
    t[i++] = make_tag("16CN", 16);
    t[i++] = make_tag("32CN", 32);
    t[i++] = make_tag("32FW", 0);
    return t;
}

constexpr auto mod_tags = build_tag_table();
static_assert(mod_tags[MOD_TAG_COUNT].tag[0] == '3' && mod_tags[MOD_TAG_COUNT].tag[2] == 'F');

const char JGM_SIGNATURE[] = "JGMOD 01 module : ";   // 18 bytes
const char XM_SIGNATURE[] = "Extended Module: ";     // 17 bytes
const uint8_t PACKAGE_SIGNATURE[4] = {0xC1, 0x83, 0x2A, 0x9E};
constexpr size_t PACKAGE_WINDOW_FIRST = 4;
constexpr size_t PACKAGE_WINDOW_POSITIONS = 500;
constexpr size_t S3M_SIGNATURE_OFFSET = 44;
constexpr size_t MOD_TAG_OFFSET = 1080;

// A text field of n bytes, up to its first zero byte.
std::string fixed_text(const ByteView& v, size_t offset, size_t n) {
    std::string s;
    for (size_t i = 0; i < n && v.has(offset + i, 1) && v.data[offset + i] != 0; ++i)
        s += static_cast<char>(v.data[offset + i]);
    return s;
}

// ---- the walks --------------------------------------------------------------

bool walk_mod(const ByteView& m, ModuleLayout& out) {
    constexpr size_t SAMPLE_HEADERS = 20, SAMPLE_HEADER_SIZE = 30, SONG_LENGTH = 950, ORDERS = 952;
    constexpr size_t PATTERNS = 1084;
    if (!m.has(0, PATTERNS)) return false;
    int channels = mod_tag_channels(reinterpret_cast<const char*>(m.data + MOD_TAG_OFFSET));
    uint32_t song_length = m.u8(SONG_LENGTH);
    if (channels == 0 || song_length == 0 || song_length > 128) return false;
    uint32_t patterns = 0;
    for (size_t i = 0; i < 128; ++i) patterns = std::max(patterns, m.u8(ORDERS + i) + 1);
    for (size_t i = 0; i < 31; ++i) out.sample_names.push_back(fixed_text(m, SAMPLE_HEADERS + i * SAMPLE_HEADER_SIZE, 22));
    // Sample data cut short is libxmp's to judge: it plays what the file holds.
    size_t pattern_bytes = size_t{patterns} * 64 * static_cast<size_t>(channels) * 4;
    return m.has(PATTERNS, pattern_bytes);
}

// The S3M header's fields (little-endian words), and an instrument's.
namespace s3m {
constexpr size_t ORDER_COUNT = 32, INSTRUMENT_COUNT = 34, PATTERN_COUNT = 36;
constexpr size_t HEADER = 96;   // the order list follows, then the instruments' and patterns' pointers
constexpr size_t INSTRUMENT_SIZE = 80, INSTRUMENT_NAME = 48, INSTRUMENT_NAME_LENGTH = 28;
constexpr size_t POINTER_UNIT = 16;   // pointers count 16-byte paragraphs
}  // namespace s3m

// The XM header's fields, a pattern's, an instrument's and a sample's (little-endian).
namespace xm {
constexpr size_t VERSION = 58, HEADER_SIZE = 60, PATTERN_COUNT = 70, INSTRUMENT_COUNT = 72;
constexpr size_t HEADER_READ = HEADER_SIZE + 20;   // the fields read above
constexpr uint32_t VERSION_CHECKED = 0x0104;
constexpr size_t PATTERN_HEADER_SIZE = 0, PATTERN_DATA_SIZE = 7, PATTERN_FIXED = 9;
constexpr size_t INSTRUMENT_SIZE = 0, INSTRUMENT_NAME = 4, INSTRUMENT_SAMPLES = 27, INSTRUMENT_FIXED = 29;
constexpr size_t SAMPLE_HEADER_SIZE = 29, INSTRUMENT_WITH_SAMPLES = 33;
constexpr size_t SAMPLE_LENGTH = 0, SAMPLE_NAME = 18, SAMPLE_HEADER_WITH_NAME = 40;
constexpr size_t NAME_LENGTH = 22;
constexpr uint32_t SAMPLES_PER_INSTRUMENT = 32;
}  // namespace xm

bool walk_s3m(const ByteView& m, ModuleLayout& out) {
    using namespace s3m;
    if (!m.has(0, HEADER)) return false;
    uint32_t orders = m.u16le(ORDER_COUNT), instruments = m.u16le(INSTRUMENT_COUNT), patterns = m.u16le(PATTERN_COUNT);
    if (orders == 0 || orders > 256 || instruments > 256 || patterns > 256) return false;
    size_t pointers = HEADER + orders;
    if (!m.has(pointers, 2 * (size_t{instruments} + patterns))) return false;
    for (size_t i = 0; i < instruments; ++i) {
        size_t h = size_t{m.u16le(pointers + 2 * i)} * POINTER_UNIT;
        if (!m.has(h, INSTRUMENT_SIZE)) return false;
        out.sample_names.push_back(fixed_text(m, h + INSTRUMENT_NAME, INSTRUMENT_NAME_LENGTH));
        // Sample data cut short is libxmp's to judge: it plays what the file holds.
    }
    for (size_t i = 0; i < patterns; ++i) {
        size_t p = size_t{m.u16le(pointers + 2 * instruments + 2 * i)} * POINTER_UNIT;
        if (p == 0) continue;   // an empty pattern
        if (!m.has(p, 2) || !m.has(p, m.u16le(p))) return false;
    }
    return true;
}

bool walk_xm(const ByteView& m, ModuleLayout& out) {
    using namespace xm;
    if (!m.has(0, HEADER_READ)) return false;
    if (m.u16le(VERSION) != VERSION_CHECKED) return true;   // older layouts: libxmp's own checks
    uint32_t patterns = m.u16le(PATTERN_COUNT), instruments = m.u16le(INSTRUMENT_COUNT);
    if (patterns > 256 || instruments > 128) return false;
    size_t p = HEADER_SIZE + size_t{m.u32le(HEADER_SIZE)};
    for (uint32_t i = 0; i < patterns; ++i) {
        if (!m.has(p, PATTERN_FIXED)) return false;
        size_t next = p + size_t{m.u32le(p + PATTERN_HEADER_SIZE)} + m.u16le(p + PATTERN_DATA_SIZE);
        if (!m.has(next, 0)) return false;
        p = next;
    }
    // Instruments and their samples come last in the file. Where the file ends
    // among them (a collection's file short by a few bytes) the walk stops:
    // libxmp judges what is missing, and names the instruments from there on.
    for (uint32_t i = 0; i < instruments; ++i) {
        if (!m.has(p, INSTRUMENT_FIXED)) return true;
        size_t size = m.u32le(p + INSTRUMENT_SIZE);
        out.instrument_names.push_back(fixed_text(m, p + INSTRUMENT_NAME, NAME_LENGTH));
        uint32_t samples = m.u16le(p + INSTRUMENT_SAMPLES);
        // libxmp refuses more samples to an instrument; a count of 65535 with a
        // sample header size of 0 held this walk on one spot for millions of names.
        if (samples > SAMPLES_PER_INSTRUMENT) return false;
        if (samples == 0) {
            if (!m.has(p, size)) return true;
            p += size;
            continue;
        }
        if (!m.has(p, INSTRUMENT_WITH_SAMPLES) || !m.has(p, size)) return true;
        size_t header = m.u32le(p + SAMPLE_HEADER_SIZE);
        p += size;
        size_t data = 0;
        for (uint32_t s = 0; s < samples; ++s) {
            if (!m.has(p, header) || !m.has(p, 4)) return true;
            data += m.u32le(p + SAMPLE_LENGTH);
            out.sample_names.push_back(header >= SAMPLE_HEADER_WITH_NAME ? fixed_text(m, p + SAMPLE_NAME, NAME_LENGTH)
                                                                         : std::string());
            p += header;
        }
        if (!m.has(p, data)) return true;
        p += data;
    }
    return true;
}

// An Unreal package's header: signature, version, flags, then the count and
// offset of its name, export and import tables.
constexpr size_t PACKAGE_HEADER = 36;
constexpr size_t PACKAGE_TABLES = 12;

// A compact index of the package format: a sign and six bits, then seven bits
// a byte while the top bit says more. False when it runs off the file.
bool read_compact(const ByteView& v, size_t& at, int64_t& value) {
    if (!v.has(at, 1)) return false;
    uint32_t b = v.u8(at++);
    bool negative = b & 0x80;
    int64_t n = b & 0x3F;
    int shift = 6;
    for (bool more = b & 0x40; more && shift <= 27; shift += 7) {
        if (!v.has(at, 1)) return false;
        b = v.u8(at++);
        n |= int64_t{b & 0x7F} << shift;
        more = b & 0x80;
    }
    value = negative ? -n : n;
    return true;
}

// The package's tables must begin inside the file, and every exported object,
// the music among them, must lie inside it. A header that overlaps the module
// (a module found within the first 36 bytes) is no package header and is not read.
bool package_inside(const ByteView& file, size_t module_start) {
    if (module_start < PACKAGE_HEADER) return true;
    for (size_t table = PACKAGE_TABLES; table < PACKAGE_HEADER; table += 8) {
        uint32_t count = file.u32le(table), offset = file.u32le(table + 4);
        if (count > 0 && !file.has(offset, 1)) return false;
    }
    uint32_t exports = file.u32le(20);
    size_t at = file.u32le(24);
    for (uint32_t i = 0; i < exports; ++i) {
        int64_t class_index, super_index, name, size, offset = 0;
        if (!read_compact(file, at, class_index) || !read_compact(file, at, super_index)) return false;
        at += 4;   // group
        if (!read_compact(file, at, name) || !file.has(at, 4)) return false;
        at += 4;   // flags
        if (!read_compact(file, at, size)) return false;
        if (size > 0 && !read_compact(file, at, offset)) return false;
        if (size < 0 || offset < 0 || !file.has(static_cast<size_t>(offset), static_cast<size_t>(size)))
            return false;
    }
    return true;
}

// ---- the probes -------------------------------------------------------------

// Index of the first window position where text starts, or 0 when none.
size_t package_search(const ByteView& head, const char* text, size_t n) {
    if (!head.has(0, 4) || std::memcmp(head.data, PACKAGE_SIGNATURE, 4) != 0) return 0;
    for (size_t k = PACKAGE_WINDOW_FIRST; k < PACKAGE_WINDOW_FIRST + PACKAGE_WINDOW_POSITIONS; ++k)
        if (head.matches(k, text, n)) return k;
    return 0;
}

bool test_jgm(const ByteView& h, size_t& start) { return start = 0, h.matches(0, JGM_SIGNATURE, 18); }
bool test_it(const ByteView& h, size_t& start) { return start = 0, h.matches(0, "IMPM", 4); }
bool test_xm(const ByteView& h, size_t& start) { return start = 0, h.matches(0, XM_SIGNATURE, 17); }
bool test_s3m(const ByteView& h, size_t& start) { return start = 0, h.matches(S3M_SIGNATURE_OFFSET, "SCRM", 4); }

bool test_mod31(const ByteView& h, size_t& start) {
    start = 0;
    if (!h.has(MOD_TAG_OFFSET, 4)) return false;
    return mod_tag_channels(reinterpret_cast<const char*>(h.data + MOD_TAG_OFFSET)) > 0;
}

bool test_umx_it(const ByteView& h, size_t& start) { return (start = package_search(h, "IMPM", 4)) != 0; }
bool test_umx_xm(const ByteView& h, size_t& start) { return (start = package_search(h, XM_SIGNATURE, 17)) != 0; }

bool test_umx_s3m(const ByteView& h, size_t& start) {
    size_t k = package_search(h, "SCRM", 4);
    // The module begins 44 bytes before its signature, and not at the package's start.
    if (k <= S3M_SIGNATURE_OFFSET) return false;
    start = k - S3M_SIGNATURE_OFFSET;
    return true;
}

struct ModuleProbe {
    ModuleType type;
    const char* type_text;
    bool (*test)(const ByteView& head, size_t& start);
    size_t title_offset;   // from the module's start
    size_t title_length;
    bool (*walk)(const ByteView& module, ModuleLayout& out);   // null: not loaded
    bool packaged;         // held inside an Unreal package
};

// Tried in this order; the first that matches decides.
const ModuleProbe probes[] = {
    {MODULE_JGM, "JGM", test_jgm, 18, 29, nullptr, false},
    {MODULE_IT, "IT", test_it, 4, 26, nullptr, false},
    {MODULE_XM, "XM", test_xm, 17, 20, walk_xm, false},
    {MODULE_S3M, "S3M", test_s3m, 0, 28, walk_s3m, false},
    {MODULE_MOD31, "MOD (31 Samples)", test_mod31, 0, 20, walk_mod, false},
    {MODULE_UMX_IT, "Unreal IT (UMX)", test_umx_it, 4, 26, nullptr, true},
    {MODULE_UMX_XM, "Unreal XM (UMX)", test_umx_xm, 17, 20, walk_xm, true},
    {MODULE_UMX_S3M, "Unreal S3M (UMX)", test_umx_s3m, 0, 28, walk_s3m, true},
};

const ModuleProbe* probe_of(ModuleType type) {
    for (const auto& p : probes)
        if (p.type == type) return &p;
    return nullptr;
}

}  // namespace

bool ByteView::matches(size_t offset, const char* text, size_t n) const {
    return has(offset, n) && std::memcmp(data + offset, text, n) == 0;
}

uint32_t ByteView::u16le(size_t o) const { return has(o, 2) ? data[o] | (uint32_t{data[o + 1]} << 8) : 0; }
uint32_t ByteView::u16be(size_t o) const { return has(o, 2) ? (uint32_t{data[o]} << 8) | data[o + 1] : 0; }
uint32_t ByteView::u32le(size_t o) const {
    return has(o, 4) ? u16le(o) | (u16le(o + 2) << 16) : 0;
}

int mod_tag_channels(const char tag[4]) {
    for (size_t i = 0; i < MOD_TAG_COUNT; ++i)
        if (std::memcmp(mod_tags[i].tag, tag, 4) == 0) return mod_tags[i].channels;
    return 0;
}

DetectedModule detect_module(const ByteView& head) {
    for (const auto& p : probes) {
        size_t start = 0;
        if (p.test(head, start)) return {p.type, start};
    }
    return {};
}

void fill_module_info(const ByteView& head, const DetectedModule& found, ModuleInfo* info) {
    const ModuleProbe* p = probe_of(found.type);
    std::memset(info, 0, sizeof *info);
    if (!p) return;
    info->type = p->type;
    std::strncpy(info->type_text, p->type_text, sizeof info->type_text - 1);
    std::string title = fixed_text(head, found.start + p->title_offset, p->title_length);
    std::memcpy(info->title, title.data(), title.size());
}

bool walk_module(ModuleType type, const ByteView& file, const ByteView& module, ModuleLayout& out) {
    out = ModuleLayout{};
    const ModuleProbe* p = probe_of(type);
    if (!p || !p->walk) return false;
    if (p->packaged && !package_inside(file, static_cast<size_t>(module.data - file.data))) return false;
    return p->walk(module, out);
}
