/*
 * Writes the bytes of an output's container, either made in memory or copied from the input, and
 * keeps count of them in a ChunkSink. Copies wait in the sink as one run; put_made sends that run
 * out first, so the bytes keep the order of the calls. A caller that ends with put_copied must
 * call flush_run, or the last run is never written.
 */
#include "container/chunk_copy.h"

#include <algorithm>
#include <cerrno>
#include <vector>

namespace {

// Chunks can be of any size (embedded pictures, long histories, regions
// reserved by recorders): they are copied through a buffer of this size.
constexpr std::size_t copy_piece = 64 * 1024;

}  // namespace

bool write_all(OutputFile& out, const unsigned char* bytes, std::size_t length) {
    if (length == 0 || std::fwrite(bytes, 1, length, out.file.get()) == length) return true;
    out.write_failed = true;
    return false;
}

uint64_t sample_bytes(const OutputFile& out) {
    return static_cast<uint64_t>(format_row(out.description.format).encoded_size) * out.samples_written;
}

bool read_input(std::FILE* input, int64_t at, unsigned char* into, std::size_t n) {
    if (fseeko(input, at, SEEK_SET) != 0) return false;
    if (std::fread(into, 1, n, input) == n) return true;
    // A short read at the end of the input sets no errno, so EIO stands in for it; a real read
    // error keeps its own code.
    if (!std::ferror(input)) errno = EIO;
    return false;
}

std::optional<int64_t> input_length(std::FILE* input) {
    if (fseeko(input, 0, SEEK_END) != 0) return std::nullopt;
    const off_t end = ftello(input);
    if (end < 0) return std::nullopt;
    return end;
}

bool copy_input_bytes(std::FILE* input, OutputFile& out, int64_t from, uint64_t length) {
    if (fseeko(input, from, SEEK_SET) != 0) return false;
    std::vector<unsigned char> piece(static_cast<std::size_t>(std::min<uint64_t>(length, copy_piece)));
    for (uint64_t remaining = length; remaining > 0;) {
        const auto want = static_cast<std::size_t>(std::min<uint64_t>(remaining, piece.size()));
        if (std::fread(piece.data(), 1, want, input) != want) {
            if (!std::ferror(input)) errno = EIO;
            return false;
        }
        if (!write_all(out, piece.data(), want)) return false;
        remaining -= want;
    }
    return true;
}

bool flush_run(ChunkSink& sink) {
    if (sink.run_length == 0) return true;
    // A counting sink reads and writes nothing here, yet length still grows, so a counting pass
    // and a writing pass arrive at the same offsets.
    const bool ok = sink.count_only || copy_input_bytes(sink.input, sink.out, sink.run_from, sink.run_length);
    sink.length += sink.run_length;
    sink.run_length = 0;
    return ok;
}

bool put_made(ChunkSink& sink, const unsigned char* bytes, std::size_t n) {
    if (!flush_run(sink)) return false;
    sink.length += n;
    return sink.count_only || write_all(sink.out, bytes, n);
}

bool put_copied(ChunkSink& sink, int64_t from, int64_t to) {
    if (to < from) {
        errno = EINVAL;
        return false;
    }
    if (to == from) return true;
    const auto length = static_cast<uint64_t>(to - from);
    // Bytes 12 to 20 followed by 20 to 28 become one run from 12 of length 16.
    if (sink.run_length > 0 && sink.run_from + static_cast<int64_t>(sink.run_length) == from) {
        sink.run_length += length;
        return true;
    }
    if (!flush_run(sink)) return false;
    sink.run_from = from;
    sink.run_length = length;
    return true;
}
