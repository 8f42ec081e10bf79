// The peak envelope chunk of broadcast WAV files (`levl`): a header of 120
// bytes after the chunk's id and size (version, point format, points per
// value, frames per block, channels, blocks, the frame of the peak of peaks,
// the offset of the points from the chunk's start, a time stamp, reserved
// bytes), then per block and channel the largest positive sample and, with
// two points per value, the largest magnitude of a negative one, as 8-bit
// (format 1) or 16-bit (format 2) unsigned values at full scale 128 or
// 32768. A rewrite computes it again from the samples it writes, with the
// input chunk's own parameters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <vector>

inline constexpr std::size_t levl_header_body = 120;
inline constexpr uint32_t levl_unknown_position = 0xFFFFFFFFu;

struct LevlParameters {
    uint32_t format = 2;             // 1: 8-bit points, 2: 16-bit points
    uint32_t points_per_value = 2;   // 1: the larger magnitude; 2: positive, then negative
    uint32_t block_size = 256;       // frames per block
    uint32_t offset_to_points = 128; // from the start of the chunk's id
};

// The parameters of a levl chunk body; nullopt when they are not ones this
// program can compute (unknown format, no frames per block, points inside
// the header).
std::optional<LevlParameters> read_levl_parameters(std::span<const unsigned char> body);

// The envelope of the written samples: per block and channel the largest
// positive sample and the largest magnitude of a negative one, full scale 1.0.
struct PeakEnvelope {
    int channels = 0;
    std::vector<float> positive;   // block-major: block b, channel c at b * channels + c
    std::vector<float> negative;
    uint64_t peak_of_peaks_frame = levl_unknown_position;
};

// Bytes of the body for frames frames of channels channels.
std::size_t levl_body_size(const LevlParameters& parameters, int channels, uint64_t frames);

// The new body: the old body's header with the new counts, position and time
// stamp (its version, its reserved bytes and anything between the header and
// the points kept), then the points of envelope.
std::vector<unsigned char> make_levl_body(std::span<const unsigned char> old_body, const LevlParameters& parameters,
                                          const PeakEnvelope& envelope, std::time_t now);
