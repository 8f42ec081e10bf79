/*
 * Finds the reader for an open audio file and holds the stream helpers such readers need.
 * open_audio_file tries the rows of format_rows in turn on the first bytes of the file and returns
 * the row that both identifies and opens it; container_format reaches the same rows by index.
 * Input may be a pipe as well as a regular file, so bytes_to_end and skip_forward ask
 * is_seekable_input before they rely on a seek.
 */
#include "input/audio_input.h"

#include <array>
#include <cstdint>
#include <sys/stat.h>

#include "container/aiff.h"
#include "container/wav.h"
#include "input/input_stream.h"
#include "run/console.h"
#include "run/display_name.h"

namespace {

// Identified in this order, which is also the order of Container; each row's
// opener reads on after the first header_bytes of the file.
constexpr std::array<InputFormat, 2> format_rows = {{
    {Container::wav, wav_identify, 12, wav_open, close_audio_file, &wav_writer},
    {Container::aiff, aiff_identify, 12, aiff_open, close_audio_file, &aiff_writer},
}};

// Evaluated at compile time: a row out of step with the Container values stops the build, since
// container_format would otherwise return another format's row.
static_assert(
    [] {
        for (std::size_t i = 0; i < format_rows.size(); ++i)
            if (static_cast<std::size_t>(format_rows[i].container) != i) return false;
        return true;
    }(),
    "container_format indexes the registry by the container");

}  // namespace

const std::span<const InputFormat> input_formats{format_rows};

const InputFormat& container_format(Container container) {
    return format_rows[static_cast<std::size_t>(container)];
}

// The peeked bytes are consumed, not pushed back: each opener continues right
// after its format's fixed 12-byte file header, and bytes read for one row
// stay in the buffer for the rows after it.
const InputFormat* open_audio_file(std::FILE* file, AudioInfo& info) {
    std::vector<unsigned char> peeked;
    size_t filled = 0;
    for (const InputFormat& row : input_formats) {
        const size_t wanted = static_cast<size_t>(row.header_bytes);
        if (wanted >= peeked.size()) peeked.resize(wanted);
        if (wanted > filled) {
            filled += std::fread(peeked.data() + filled, 1, peeked.size() - filled, file);
            // A file too short for this row's header may still suit a later row that needs fewer
            // bytes, so the search goes on.
            if (filled < wanted) continue;
        }
        const std::span<const unsigned char> bytes(peeked.data(), filled);
        if (row.identify(bytes) != 0 && row.open(file, info, bytes) != 0) return &row;
    }
    return nullptr;
}

bool is_seekable_input(std::FILE* file) {
    const int descriptor = fileno(file);
    // Memory streams have no descriptor, and they seek like files.
    if (descriptor < 0) return ftello(file) >= 0;
    struct stat status {};
    return fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
}

std::optional<uint64_t> bytes_to_end(std::FILE* file) {
    if (!is_seekable_input(file)) return std::nullopt;
    const off_t here = ftello(file);
    if (here < 0 || fseeko(file, 0, SEEK_END) != 0) return std::nullopt;
    const off_t end = ftello(file);
    // Seeks back before looking at end, so that a failed ftello still leaves the stream where the
    // caller had it. A position past the end counts as 0 bytes left.
    if (fseeko(file, here, SEEK_SET) != 0 || end < 0) return std::nullopt;
    return end > here ? static_cast<uint64_t>(end - here) : 0;
}

void report_declared_lengths(const AudioInfo& info, const std::string& path) {
    if (info.missing_data_bytes > 0)
        console_printf("Warning: %s is %llu bytes shorter than its header says (cut short, or still "
                       "being written); only the samples it holds are used.\n",
                       display_name(path).c_str(), static_cast<unsigned long long>(info.missing_data_bytes));
    if (info.declared_frames > info.frame_count)
        console_printf("Warning: %s declares %u sample frames, but its sound data holds %llu; only "
                       "those are used.\n",
                       display_name(path).c_str(), info.declared_frames, static_cast<unsigned long long>(info.frame_count));
}

void close_audio_file(ReaderState& state) {
    state.scratch.clear();
    // clear alone would keep the capacity. The stream is only forgotten here, not closed.
    state.scratch.shrink_to_fit();
    state.file = nullptr;
}

bool skip_forward(std::FILE* file, uint64_t n) {
    if (n == 0) return true;
    // Larger counts do not fit a signed 64-bit offset; they, pipes and failed seeks fall through
    // to reading. A seek may pass the end of the file and still succeed, whereas reading returns
    // false when the bytes run out.
    constexpr uint64_t largest_seek = static_cast<uint64_t>(INT64_MAX);
    if (n <= largest_seek && is_seekable_input(file) &&
        fseeko(file, static_cast<off_t>(n), SEEK_CUR) == 0)
        return true;
    unsigned char discard[1024];
    while (n > 0) {
        const size_t piece = n < sizeof discard ? static_cast<size_t>(n) : sizeof discard;
        const size_t got = std::fread(discard, 1, piece, file);
        if (got == 0) return false;
        n -= got;
    }
    return true;
}
