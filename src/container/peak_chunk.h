// The PEAK chunk (written by float-capable writers into WAV and AIFF): a
// version, a time stamp in seconds since 1970, and per channel the peak's
// value (a float, full scale 1.0) and the frame it is at. A rewrite makes it
// anew from the samples it writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <span>
#include <vector>

struct ChannelPeak {
    double value = 0.0;       // largest magnitude, full scale 1.0
    uint64_t position = 0;    // frame of its first occurrence
};

inline constexpr std::size_t peak_chunk_fixed = 8;   // version and time stamp

std::size_t peak_body_size(int channels);

// The body of a PEAK chunk for these peaks, little-endian for WAV or
// big-endian for AIFF. A position past 32 bits reads 0xFFFFFFFF.
std::vector<unsigned char> make_peak_body(std::span<const ChannelPeak> peaks, std::time_t now, bool big_endian);
