// SPDX-License-Identifier: MIT
// The one reader of binary records: a read-only view of bytes whose fields are
// read by offset, little- or big-endian; a read past the end gives 0. Writers
// put little-endian fields into a record the same way.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

struct ByteView {
    const uint8_t* data = nullptr;
    size_t size = 0;

    bool has(size_t offset, size_t n) const { return offset <= size && n <= size - offset; }
    bool matches(size_t offset, const char* text, size_t n) const {
        return has(offset, n) && std::memcmp(data + offset, text, n) == 0;
    }
    uint32_t u8(size_t offset) const { return has(offset, 1) ? data[offset] : 0; }
    uint32_t u16le(size_t o) const { return has(o, 2) ? data[o] | (uint32_t{data[o + 1]} << 8) : 0; }
    uint32_t u16be(size_t o) const { return has(o, 2) ? (uint32_t{data[o]} << 8) | data[o + 1] : 0; }
    uint32_t u32le(size_t o) const { return has(o, 4) ? u16le(o) | (u16le(o + 2) << 16) : 0; }
};

inline void put_u16le(uint8_t* at, uint32_t v) {
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
}

inline void put_u32le(uint8_t* at, uint32_t v) {
    put_u16le(at, v);
    put_u16le(at + 2, v >> 16);
}
