// Opening fixture bytes through the registry and reading them to the end, as
// the analysis and apply passes do, with the readers' messages captured.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "input/audio_input.h"
#include "support/audio_fixtures.h"

struct OpenRequest {
    bool keep_header = false;
    bool from_stdin = false;
    bool through_pipe = false;   // the bytes arrive through a pipe instead of a file
};

// One case of an opener's failure table: the file, how it arrives, the
// messages expected on standard error and whether it opens all the same.
struct FailureRow {
    const char* name;
    std::function<Bytes()> file;
    OpenRequest request;
    std::string messages;
    bool opens;
};

struct OpenedInput {
    FileHandle file;
    AudioInfo info;
    const InputFormat* row = nullptr;
    std::string messages;        // what the openers printed on standard error

    bool opened() const { return row != nullptr; }
};

inline OpenedInput open_input(const Bytes& bytes, OpenRequest request = {}) {
    OpenedInput result;
    result.file = request.through_pipe ? pipe_stream(bytes) : memory_stream(bytes);
    result.info.keep_header = request.keep_header;
    result.info.from_stdin = request.from_stdin;
    testing::internal::CaptureStderr();
    result.row = open_audio_file(result.file.get(), result.info);
    result.messages = testing::internal::GetCapturedStderr();
    return result;
}

// Every frame the installed reader delivers, per channel, in blocks of
// block_frames as the passes ask for them.
inline std::vector<std::vector<double>> read_all_frames(OpenedInput& input, int block_frames = 16384) {
    const int channels = input.info.channels;
    std::vector<std::vector<double>> all(static_cast<size_t>(channels));
    std::vector<std::vector<double>> block(static_cast<size_t>(channels), std::vector<double>(static_cast<size_t>(block_frames)));
    std::vector<double*> pointers;
    for (auto& b : block) pointers.push_back(b.data());
    for (int guard = 0; guard < 1000000; ++guard) {
        const int n = input.info.read(input.info.reader_state, pointers, block_frames, false, 0);
        if (n == 0) break;
        if (n < 0) continue;
        for (size_t c = 0; c < all.size(); ++c) all[c].insert(all[c].end(), block[c].begin(), block[c].begin() + n);
    }
    return all;
}

// Interleaved frames split per channel, for comparing with read_all_frames.
inline std::vector<std::vector<double>> per_channel(const std::vector<double>& interleaved, int channels) {
    std::vector<std::vector<double>> out(static_cast<size_t>(channels));
    for (size_t i = 0; i < interleaved.size(); ++i) out[i % static_cast<size_t>(channels)].push_back(interleaved[i]);
    return out;
}
