// Little- and big-endian loads and stores. Every reader and writer goes through
// these, so the file formats never depend on the host's byte order.
#pragma once

#include <cstdint>

inline uint32_t load_le16(const unsigned char* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8;
}

inline uint32_t load_le24(const unsigned char* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
}

inline uint32_t load_le32(const unsigned char* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

inline uint64_t load_le64(const unsigned char* p) {
    return uint64_t{load_le32(p)} | uint64_t{load_le32(p + 4)} << 32;
}

inline uint32_t load_be16(const unsigned char* p) {
    return uint32_t{p[0]} << 8 | uint32_t{p[1]};
}

inline uint32_t load_be32(const unsigned char* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

inline void store_le16(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

inline void store_le24(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
}

inline void store_le32(unsigned char* p, uint32_t v) {
    store_le16(p, v);
    store_le16(p + 2, v >> 16);
}

inline void store_le64(unsigned char* p, uint64_t v) {
    store_le32(p, static_cast<uint32_t>(v));
    store_le32(p + 4, static_cast<uint32_t>(v >> 32));
}

inline void store_be16(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

inline void store_be32(unsigned char* p, uint32_t v) {
    store_be16(p, v >> 16);
    store_be16(p + 2, v);
}

// Two's-complement reinterpretation of the low bits of an unsigned value,
// defined for every input (no implementation-defined narrowing).
inline int32_t sign_extend(uint32_t v, int bits) {
    const uint32_t sign = uint32_t{1} << (bits - 1);
    const uint32_t low = bits == 32 ? v : v & ((sign << 1) - 1);
    return static_cast<int32_t>(static_cast<int64_t>(low ^ sign) - static_cast<int64_t>(sign));
}
