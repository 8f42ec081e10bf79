// Stream helpers of the openers and readers. InputCursor counts its reading
// position rather than asking the stream, so that openers know the offset of
// the first sample byte on pipes too, where the stream cannot tell it.
#pragma once

#include <cstdint>
#include <cstdio>

#include "input/audio_input.h"

struct InputCursor {
    std::FILE* file = nullptr;
    int64_t offset = 0;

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
};

// True when the stream is a regular file, so seeking and telling are safe;
// pipes and devices are only ever read forward.
bool is_seekable_input(std::FILE* file);
