/*
 * Builds the whole chunk body in one buffer sized from the channel count, then stores each 32-bit
 * field at its fixed offset in the byte order asked for.
 */
#include "container/peak_chunk.h"

#include <algorithm>
#include <bit>

#include "audio/byte_order.h"

std::size_t peak_body_size(int channels) { return peak_chunk_fixed + 8 * static_cast<std::size_t>(channels); }

std::vector<unsigned char> make_peak_body(std::span<const ChannelPeak> peaks, std::time_t now, bool big_endian) {
    std::vector<unsigned char> body(peak_body_size(static_cast<int>(peaks.size())));
    const auto store32 = [&](std::size_t at, uint32_t value) {
        if (big_endian)
            store_be32(body.data() + at, value);
        else
            store_le32(body.data() + at, value);
    };
    store32(0, 1);
    // Clamped before the cast: a failed clock's -1 becomes 0, not 0xFFFFFFFF.
    store32(4, static_cast<uint32_t>(std::max<std::time_t>(now, 0)));
    for (std::size_t c = 0; c < peaks.size(); ++c) {
        const auto value = static_cast<float>(peaks[c].value);
        // Channel 1 has its value at 16 and its position at 20.
        store32(8 + 8 * c, std::bit_cast<uint32_t>(value));
        store32(12 + 8 * c, static_cast<uint32_t>(std::min<uint64_t>(peaks[c].position, 0xFFFFFFFFu)));
    }
    return body;
}
