// Stream helpers of the openers and readers. InputCursor counts its reading
// position rather than asking the stream, so that openers know the offset of
// the first sample byte on pipes too, where the stream cannot tell it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "input/audio_input.h"

struct ChunkHeader;

// The 64-bit sizes an RF64 or BW64 file gives in its ds64 chunk, for the
// chunks whose 32-bit size field says 0xFFFFFFFF.
struct Ds64Sizes {
    uint64_t riff_size = 0;
    uint64_t data_size = 0;
    uint64_t sample_count = 0;
    struct Entry {
        unsigned char id[4] = {};
        uint64_t size = 0;
    };
    std::vector<Entry> table;   // chunks other than data, in file order; taken as they are met
};

struct InputCursor {
    std::FILE* file = nullptr;
    int64_t offset = 0;
    Ds64Sizes* ds64 = nullptr;  // set once an RF64 file's ds64 chunk has been read

    // Bytes that arrived (fewer than n only at the end of the stream).
    size_t read(unsigned char* into, size_t n) {
        const size_t got = std::fread(into, 1, n, file);
        offset += static_cast<int64_t>(got);
        return got;
    }

    bool skip(uint64_t n) {
        const bool skipped = skip_forward(file, n);
        // A failed skip leaves the stream at its end; nothing after it is read.
        if (skipped) offset += static_cast<int64_t>(n);
        return skipped;
    }

    // The chunk's body size: the 32-bit field, or in an RF64 file the 64-bit
    // size that ds64 gives for it when the field says 0xFFFFFFFF.
    uint64_t body_size(const ChunkHeader& chunk);
};

// True when the stream is a regular file, so seeking and telling are safe;
// pipes and devices are only ever read forward.
bool is_seekable_input(std::FILE* file);

// Bytes from the stream's position to its end when it is a regular file;
// nothing for pipes and devices, whose length is not known. The position
// is kept.
std::optional<uint64_t> bytes_to_end(std::FILE* file);

// A body of body_size bytes and, after an odd-sized one, its pad byte: every
// chunk of both containers is padded to an even length.
inline uint64_t padded(uint64_t body_size) { return body_size + (body_size & 1u); }

// A chunk header of either container: a 4-byte id and a 4-byte body size,
// little-endian in RIFF and big-endian in AIFF.
struct ChunkHeader {
    unsigned char id[4] = {};
    uint32_t size = 0;
    bool is(const char* name) const { return std::memcmp(id, name, 4) == 0; }
    // The body and, after an odd-sized one, its pad byte.
    uint64_t padded_size() const { return padded(size); }
};

ChunkHeader parse_chunk_header(const unsigned char bytes[8], bool big_endian);

// false when fewer than 8 bytes arrived.
bool read_chunk_header(InputCursor& in, ChunkHeader& header, bool big_endian);

enum class ChunkSearch {
    found,        // chunk holds the header; the stream stands at its body
    no_header,    // the stream ended where a chunk header was expected
    skip_failed,  // the stream ended inside a chunk being passed over
};

// Passes over chunks until one with the given id, starting with the header
// in first when one was already read.
ChunkSearch find_chunk(InputCursor& in, const char* id, bool big_endian, ChunkHeader& chunk,
                       const ChunkHeader* first = nullptr);
