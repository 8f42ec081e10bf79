// The bytes of an output's container as they are made or copied from the
// input. Both containers' header writers and their trailing-chunk copies go
// through a ChunkSink, so that chunks are copied in bounded pieces and a
// header can be made once only counted, to learn its length before the
// sizes it declares are known.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "container/container_writer.h"
#include "input/input_stream.h"  // padded, ChunkHeader

struct ChunkSink {
    OutputFile& out;
    std::FILE* input;
    bool count_only;
    uint64_t length = 0;     // bytes made or copied so far
    int64_t run_from = 0;    // input bytes waiting to be copied
    uint64_t run_length = 0;
};

// The output offset the next byte put goes to.
inline uint64_t next_offset(const ChunkSink& sink) { return sink.length + sink.run_length; }

// Bytes made by the writer. Copies waiting go out first.
bool put_made(ChunkSink& sink, const unsigned char* bytes, std::size_t n);

// The input bytes from offset from up to offset to. Adjacent input bytes are
// gathered into one run and copied when something else comes (or at
// flush_run). false with errno EINVAL when to lies before from.
bool put_copied(ChunkSink& sink, int64_t from, int64_t to);

// Copies the run waiting; every header ends with it.
bool flush_run(ChunkSink& sink);

// n bytes of the input from offset at; false with errno EIO when the input
// ends first.
bool read_input(std::FILE* input, int64_t at, unsigned char* into, std::size_t n);

// The input's length, or nullopt when it cannot be told.
std::optional<int64_t> input_length(std::FILE* input);

// Appends length bytes of the input from offset from to the output, in
// bounded pieces; errno EIO when the input ends first.
bool copy_input_bytes(std::FILE* input, OutputFile& out, int64_t from, uint64_t length);

// Calls visit(header, body offset) for each chunk of the input from offset
// 12 to its end, passing over the sound chunk (from the offset of its
// header to sound_end); stops at a chunk that does not fit.
template <typename Visit>
void for_each_kept_chunk(std::FILE* input, int64_t sound_chunk, int64_t sound_end, bool big_endian, Visit visit) {
    const std::optional<int64_t> end = input_length(input);
    if (!end) return;
    for (int64_t at = 12; at + 8 <= *end;) {
        // The sound chunk's body holds no chunks, even where a walk that
        // went astray would land in it.
        if (at >= sound_chunk && at < sound_end) {
            at = sound_end;
            continue;
        }
        unsigned char bytes[8];
        if (!read_input(input, at, bytes, sizeof bytes)) return;
        const ChunkHeader chunk = parse_chunk_header(bytes, big_endian);
        if (at + 8 + static_cast<int64_t>(chunk.size) > *end) return;
        visit(chunk, at + 8);
        at += 8 + static_cast<int64_t>(chunk.padded_size());
    }
}

inline void store_id(unsigned char* at, const char* id) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(id[i]);
}
