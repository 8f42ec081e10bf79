/*
 * Reads the parameters of an existing levl chunk, works out how large its replacement will be and
 * builds that replacement from a measured envelope. Room for the chunk is set aside before its
 * points are known, so levl_body_size and make_levl_body must agree to the byte for the same
 * parameters, channels and frames. Both rely on the checks of read_levl_parameters: the
 * subtraction of 8, the division by block_size and the copy of the old header are not guarded
 * again.
 */
#include "container/levl_chunk.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "audio/byte_order.h"

namespace {

// Offsets within the body, thus 8 less than those counted from the chunk's id. The version at 0 is
// left as it was.
constexpr std::size_t format_at = 4;
constexpr std::size_t points_per_value_at = 8;
constexpr std::size_t block_size_at = 12;
constexpr std::size_t channels_at = 16;
constexpr std::size_t blocks_at = 20;
constexpr std::size_t peak_of_peaks_at = 24;
constexpr std::size_t offset_at = 28;
constexpr std::size_t timestamp_at = 32;
constexpr std::size_t timestamp_length = 28;

// Full scale is about half the range, so 1.0 gives 128 in 8 bits and 32768 in 16. Louder samples
// are capped: 2.0 in 8 bits would be 256 and is stored as 255.
uint32_t point_value(float magnitude, uint32_t format) {
    const double full_scale = format == 1 ? 128.0 : 32768.0;
    const double largest = format == 1 ? 255.0 : 65535.0;
    return static_cast<uint32_t>(std::min(std::floor(static_cast<double>(magnitude) * full_scale), largest));
}

}  // namespace

std::optional<LevlParameters> read_levl_parameters(std::span<const unsigned char> body) {
    if (body.size() < levl_header_body) return std::nullopt;
    LevlParameters parameters;
    parameters.format = load_le32(body.data() + format_at);
    parameters.points_per_value = load_le32(body.data() + points_per_value_at);
    parameters.block_size = load_le32(body.data() + block_size_at);
    parameters.offset_to_points = load_le32(body.data() + offset_at);
    if ((parameters.format != 1 && parameters.format != 2) ||
        (parameters.points_per_value != 1 && parameters.points_per_value != 2) || parameters.block_size == 0 ||
        parameters.offset_to_points < 8 + levl_header_body || parameters.offset_to_points - 8 > body.size())
        return std::nullopt;
    return parameters;
}

std::size_t levl_body_size(const LevlParameters& parameters, int channels, uint64_t frames) {
    // Rounds up so that a partial last block counts: 1000 frames in blocks of 256 give 1255 / 256
    // = 4 blocks. The format number doubles as the bytes per point, so stereo with two 16-bit
    // points per value takes 4 * 2 * 2 * 2 = 32 bytes after the header.
    const uint64_t blocks = (frames + parameters.block_size - 1) / parameters.block_size;
    return parameters.offset_to_points - 8 +
           static_cast<std::size_t>(blocks * static_cast<uint64_t>(channels) * parameters.points_per_value *
                                    parameters.format);
}

std::vector<unsigned char> make_levl_body(std::span<const unsigned char> old_body, const LevlParameters& parameters,
                                          const PeakEnvelope& envelope, std::time_t now) {
    const std::size_t header = parameters.offset_to_points - 8;
    std::vector<unsigned char> body(old_body.begin(), old_body.begin() + static_cast<std::ptrdiff_t>(header));
    const std::size_t values = envelope.positive.size();
    const auto channels = static_cast<uint32_t>(envelope.channels);
    store_le32(body.data() + channels_at, channels);
    store_le32(body.data() + blocks_at, channels > 0 ? static_cast<uint32_t>(values / channels) : 0);
    // A frame number that does not fit 32 bits is stored as the unknown position.
    store_le32(body.data() + peak_of_peaks_at,
               static_cast<uint32_t>(std::min<uint64_t>(envelope.peak_of_peaks_frame, levl_unknown_position)));
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[128] = {};
    std::snprintf(stamp, sizeof stamp, "%04d:%02d:%02d:%02d:%02d:%02d:000", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    // The stamp has 23 characters for a four-digit year; clearing all 28 bytes first leaves no
    // remnant of the old one.
    std::fill_n(body.begin() + timestamp_at, timestamp_length, 0);
    std::copy_n(stamp, std::min<std::size_t>(std::strlen(stamp), timestamp_length),
                body.begin() + timestamp_at);
    body.reserve(header + values * parameters.points_per_value * parameters.format);
    const auto put = [&](uint32_t point) {
        body.push_back(static_cast<unsigned char>(point & 0xFF));
        if (parameters.format == 2) body.push_back(static_cast<unsigned char>(point >> 8));
    };
    // Both vectors are walked by one index in block-major order, so negative must be as long as
    // positive.
    for (std::size_t i = 0; i < values; ++i) {
        const uint32_t positive = point_value(envelope.positive[i], parameters.format);
        const uint32_t negative = point_value(envelope.negative[i], parameters.format);
        if (parameters.points_per_value == 1) {
            put(std::max(positive, negative));
        } else {
            put(positive);
            put(negative);
        }
    }
    return body;
}
