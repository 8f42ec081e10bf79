// How the ReplayGain pass reads a file: blocks of 16384 frames, and with -s
// a large file only at up to 200 places spread over it.
#pragma once

#include <cstdint>

inline constexpr int analysis_block_frames = 16384;
// Files with no more sample data than this are always read in full.
inline constexpr uint64_t fast_mode_threshold = 8192000;
inline constexpr int fast_mode_blocks = 200;

// The byte position of the k-th sampled block of a file of data_bytes of
// sample data: from 1/12 to 11/12 of its size estimated with a canonical
// 44-byte header.
inline int64_t sampled_block_position(uint64_t data_bytes, int k) {
    const uint64_t step = (data_bytes + 44) / 1200;
    return static_cast<int64_t>(step * static_cast<uint64_t>(100 + 5 * k));
}
