#include <cstring>

#include "audio/byte_order.h"
#include "input/input_stream.h"

ChunkHeader parse_chunk_header(const unsigned char bytes[8], bool big_endian) {
    ChunkHeader header;
    std::memcpy(header.id, bytes, 4);
    header.size = big_endian ? load_be32(bytes + 4) : load_le32(bytes + 4);
    return header;
}

uint64_t InputCursor::body_size(const ChunkHeader& chunk) {
    constexpr uint32_t size_in_ds64 = 0xFFFFFFFFu;
    if (!ds64 || chunk.size != size_in_ds64) return chunk.size;
    if (chunk.is("data")) return ds64->data_size;
    for (auto entry = ds64->table.begin(); entry != ds64->table.end(); ++entry) {
        if (std::memcmp(entry->id, chunk.id, 4) != 0) continue;
        const uint64_t size = entry->size;
        ds64->table.erase(entry);
        return size;
    }
    return chunk.size;
}

bool read_chunk_header(InputCursor& in, ChunkHeader& header, bool big_endian) {
    unsigned char bytes[8];
    if (in.read(bytes, 8) < 8) return false;
    header = parse_chunk_header(bytes, big_endian);
    return true;
}

ChunkSearch find_chunk(InputCursor& in, const char* id, bool big_endian, ChunkHeader& chunk,
                       const ChunkHeader* first) {
    if (first) {
        chunk = *first;
    } else if (!read_chunk_header(in, chunk, big_endian)) {
        return ChunkSearch::no_header;
    }
    for (;;) {
        if (chunk.is(id)) return ChunkSearch::found;
        if (!in.skip(padded(in.body_size(chunk)))) return ChunkSearch::skip_failed;
        if (!read_chunk_header(in, chunk, big_endian)) return ChunkSearch::no_header;
    }
}
