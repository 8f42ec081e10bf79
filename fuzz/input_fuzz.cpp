// Arbitrary bytes as an input file: opened through the registry as the
// analysis pass (with and without standard input's rules) and the apply pass
// (header copy kept) open them, then read to the end and sought about as the
// fast analysis does.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "input/audio_input.h"
#include "audio/file_handle.h"

namespace {

struct OpenRequest {
    bool keep_header;
    bool from_stdin;
};

constexpr OpenRequest requests[] = {
    {false, false},
    {true, false},
    {false, true},
};

// Every delivered frame lands inside its buffers, and the values are finite.
void check_block(const std::vector<std::vector<double>>& buffers, int frames) {
    for (const auto& channel : buffers)
        for (int i = 0; i < frames; ++i)
            if (!(channel[static_cast<size_t>(i)] >= -1e40 && channel[static_cast<size_t>(i)] <= 1e40)) __builtin_trap();
}

void read_through(AudioInfo& info, size_t input_size) {
    const size_t channels = static_cast<size_t>(info.channels);
    // Channel counts come from the file; keep the buffers of one call small.
    const int frames = static_cast<int>(std::clamp<size_t>(8192 / channels, 1, 4096));
    std::vector<std::vector<double>> buffers(channels, std::vector<double>(static_cast<size_t>(frames)));
    std::vector<double*> pointers;
    for (auto& b : buffers) pointers.push_back(b.data());

    // Each call that delivers frames consumes bytes, so the reads end.
    for (size_t calls = 0; calls <= input_size + 2; ++calls) {
        const int n = info.read(info.reader_state, pointers, frames, false, 0);
        if (n > frames) __builtin_trap();
        if (n == 0) break;
        if (n > 0) check_block(buffers, n);
    }
    const int64_t size = static_cast<int64_t>(input_size);
    const int64_t positions[] = {0, size / 3, size / 2, size - 1, size + 100, int64_t{1} << 40};
    for (int64_t position : positions) {
        const int n = info.read(info.reader_state, pointers, frames, true, position);
        if (n > frames) __builtin_trap();
        if (n > 0) check_block(buffers, n);
    }
}

}  // namespace

// The openers' warnings would flood the run. The sanitizers and libFuzzer
// report through their own handles, which stay as they are.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (std::FILE* quiet = std::fopen("/dev/null", "w")) stderr = quiet;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::vector<unsigned char> bytes(data, data + size);
    for (const OpenRequest& request : requests) {
        FileHandle file(fmemopen(bytes.data(), bytes.size(), "rb"));
        if (!file) return 0;
        AudioInfo info;
        info.keep_header = request.keep_header;
        info.from_stdin = request.from_stdin;
        const InputFormat* row = open_audio_file(file.get(), info);
        if (row == nullptr) continue;
        if (info.channels <= 0 || info.read == nullptr) __builtin_trap();
        // The writer reads the chunk headers the layout names.
        const KeptLayout& layout = info.layout;
        if (layout.kept && (layout.format_chunk < 12 || layout.format_chunk + 8 > static_cast<int64_t>(size) ||
                            layout.sound_chunk < 12 || layout.sound_chunk + 8 > static_cast<int64_t>(size)))
            __builtin_trap();
        // The gain value and the fact count it rewrites are inside the file.
        if (layout.kept && ((layout.gain_chunk >= 0 && layout.gain_chunk + 16 > static_cast<int64_t>(size)) ||
                            (layout.fact_chunk >= 0 && layout.fact_chunk + 12 > static_cast<int64_t>(size))))
            __builtin_trap();
        read_through(info, size);
        row->close(info.reader_state);
    }
    return 0;
}
