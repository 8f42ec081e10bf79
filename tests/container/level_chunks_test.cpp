// The chunks that describe the level of the samples, made from the samples
// written: PEAK (value and first position per channel) and the levl peak
// envelope with the parameters of the input's chunk.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "container/levl_chunk.h"
#include "container/peak_chunk.h"
#include "container/written_levels.h"
#include "support/audio_fixtures.h"

namespace {

// Each byte is widened to uint32_t before its shift; as a plain int, a byte of 0x80 or more
// shifted by 24 would run into the sign bit.
uint32_t le32(const Bytes& b, std::size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}
uint32_t be32(const Bytes& b, std::size_t at) {
    return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// Feeds interleaved-by-channel samples in blocks of block frames.
WrittenLevels levels_of(SampleFormat format, const std::vector<std::vector<double>>& channels, int block,
                        std::optional<uint32_t> envelope_block = std::nullopt) {
    WrittenLevels levels = start_written_levels(format, static_cast<int>(channels.size()), envelope_block);
    // The first channel sets the length for all, so the others must have at least as many samples.
    const int frames = static_cast<int>(channels[0].size());
    for (int at = 0; at < frames; at += block) {
        // The pointers borrow from channels and are moved on by whole blocks. The last block may
        // be short: 12 frames in blocks of 7 are fed as 7 and then 5.
        std::vector<const double*> pointers;
        for (const auto& c : channels) pointers.push_back(c.data() + at);
        add_written_block(levels, pointers, std::min(block, frames - at));
    }
    return levels;
}

TEST(WrittenLevels, PeakPerChannelAtItsFirstFrameWhateverTheBlocks) {
    // 16-bit values: -20000 at frame 5 (and again at 9) in channel 0, 16384 at frame 2 in channel 1.
    std::vector<double> left(12, 100.0), right(12, -50.0);
    // Frames 5 and 9 have the same magnitude, so the later one must not replace the earlier.
    // Blocks of 12 put both into one call, blocks of 4 or 7 into different ones, and the position
    // must count from the start of the samples each time.
    left[5] = -20000.0;
    left[9] = 20000.0;
    right[2] = 16384.0;
    for (int block : {1, 4, 7, 12}) {
        SCOPED_TRACE(block);
        const WrittenLevels levels = levels_of(SampleFormat::wav_signed_16, {left, right}, block);
        EXPECT_DOUBLE_EQ(levels.peaks[0].value, 20000.0 / 32768.0);
        EXPECT_EQ(levels.peaks[0].position, 5u);
        EXPECT_DOUBLE_EQ(levels.peaks[1].value, 0.5);
        EXPECT_EQ(levels.peaks[1].position, 2u);
        EXPECT_EQ(levels.frames, 12u);
    }
    // Float samples are at full scale 1.0.
    const WrittenLevels floats = levels_of(SampleFormat::wav_float_32, {{0.1, -0.75, 0.5}}, 2);
    EXPECT_DOUBLE_EQ(floats.peaks[0].value, 0.75);
    EXPECT_EQ(floats.peaks[0].position, 1u);
}

TEST(PeakChunk, BodyInTheContainersByteOrder) {
    // The second position is 2^32, one more than the 32-bit field can hold. It must be stored as
    // the largest value, 0xFFFFFFFF, and not wrap round to 0.
    const ChannelPeak peaks[] = {{0.25, 7}, {1.0, 0x1'0000'0000ull}};
    for (bool big_endian : {false, true}) {
        SCOPED_TRACE(big_endian);
        const Bytes body = make_peak_body(peaks, 1'700'000'000, big_endian);
        ASSERT_EQ(body.size(), peak_body_size(2));
        const auto read = [&](std::size_t at) { return big_endian ? be32(body, at) : le32(body, at); };
        // A version and a time stamp come first, four bytes each, then a float value and a
        // position for each channel. Two channels thus end at byte 24.
        EXPECT_EQ(read(0), 1u);
        EXPECT_EQ(read(4), 1'700'000'000u);
        EXPECT_EQ(std::bit_cast<float>(read(8)), 0.25f);
        EXPECT_EQ(read(12), 7u);
        EXPECT_EQ(std::bit_cast<float>(read(16)), 1.0f);
        EXPECT_EQ(read(20), 0xFFFFFFFFu);
    }
}

// Builds an input chunk body. The offset counts from the start of the chunk with its 8-byte
// header, so with 128 the points begin at body byte 120. Six bytes of old points follow, and 0xEE
// fills whatever the fields leave, to show later which bytes were kept.
Bytes levl_body(uint32_t format, uint32_t points_per_value, uint32_t block_size, uint32_t offset = 128) {
    Bytes body(offset - 8 + 6, 0xEE);
    // The three 9s stand where the channel count, block count and peak frame go. They are stale on
    // purpose: the new body must replace them with 2, 3 and 4.
    const uint32_t fields[] = {1, format, points_per_value, block_size, 9, 9, 9, offset};
    for (std::size_t i = 0; i < 8; ++i)
        for (int b = 0; b < 4; ++b) body[4 * i + b] = static_cast<unsigned char>(fields[i] >> (8 * b));
    return body;
}

struct EnvelopeCase {
    const char* name;
    uint32_t format;
    uint32_t points_per_value;
    std::vector<uint32_t> points;   // block-major, channel, then positive before negative
};

TEST(LevlChunk, EnvelopeOfTheWrittenSamplesWithTheChunksParameters) {
    // Two channels of 16-bit values, five frames, blocks of two frames.
    const std::vector<double> left = {1000.0, -3000.0, 32767.0, 0.0, -32768.0};
    // In the first block the left channel reaches 1000 and -3000 and the right 255 and -256,
    // giving the points 1000, 3000, 255, 256. The third block holds a single frame. In 8 bits the
    // values are divided by 256 and cut off, so 1000 becomes 3, 255 becomes 0 and -32768 becomes
    // 128.
    const std::vector<double> right = {-256.0, 255.0, 512.0, -511.0, 0.0};
    const EnvelopeCase cases[] = {
        {"16-bit points, positive and negative", 2, 2,
         {1000, 3000, 255, 256, 32767, 0, 512, 511, 0, 32768, 0, 0}},
        {"16-bit points, the larger", 2, 1, {3000, 256, 32767, 512, 32768, 0}},
        // 8-bit points at full scale 128.
        {"8-bit points, positive and negative", 1, 2, {3, 11, 0, 1, 127, 0, 2, 1, 0, 128, 0, 0}},
    };
    for (const EnvelopeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes old_body = levl_body(c.format, c.points_per_value, 2);
        const std::optional<LevlParameters> parameters = read_levl_parameters(old_body);
        ASSERT_TRUE(parameters);
        // The samples arrive in blocks of 1, 3 or 5 frames while the envelope counts in twos, so a
        // half-filled envelope block has to carry over from one call to the next.
        for (int block : {1, 3, 5}) {
            SCOPED_TRACE(block);
            const WrittenLevels levels =
                levels_of(SampleFormat::wav_signed_16, {left, right}, block, parameters->block_size);
            const Bytes body = make_levl_body(old_body, *parameters, levels.envelope, 0);
            // For 16-bit points of both signs this is 120 bytes and 3 blocks x 2 channels x 2
            // points x 2 bytes, 144 in all.
            ASSERT_EQ(body.size(), levl_body_size(*parameters, 2, 5));
            EXPECT_EQ(le32(body, 0), 1u);               // version kept
            EXPECT_EQ(le32(body, 16), 2u);              // channels
            EXPECT_EQ(le32(body, 20), 3u);              // blocks
            EXPECT_EQ(le32(body, 24), 4u);              // frame of the peak of peaks (-32768)
            EXPECT_EQ(le32(body, 28), 128u);
            // The time stamp's form: yyyy:mm:dd:hh:mm:ss:uuu.
            const std::string stamp(reinterpret_cast<const char*>(body.data() + 32), 23);
            EXPECT_EQ(stamp.size(), 23u);
            for (std::size_t at : {4u, 7u, 10u, 13u, 16u, 19u}) EXPECT_EQ(stamp[at], ':') << stamp;
            EXPECT_EQ(body[60], 0xEE);                  // reserved bytes kept
            std::vector<uint32_t> points;
            // The format number is also the size of a point in bytes, 1 or 2, and so serves as the
            // step.
            for (std::size_t at = 120; at < body.size(); at += c.format)
                points.push_back(c.format == 2 ? body[at] | body[at + 1] << 8 : body[at]);
            EXPECT_EQ(points, c.points);
        }
    }
}

TEST(LevlChunk, ParametersItCannotComputeWith) {
    // In turn: an unknown point format, three points per value, blocks of no frames, points that
    // would begin inside the header, and a body too short to hold the header.
    EXPECT_FALSE(read_levl_parameters(levl_body(3, 2, 256)));
    EXPECT_FALSE(read_levl_parameters(levl_body(2, 3, 256)));
    EXPECT_FALSE(read_levl_parameters(levl_body(2, 2, 0)));
    EXPECT_FALSE(read_levl_parameters(levl_body(2, 2, 256, 100)));
    EXPECT_FALSE(read_levl_parameters(Bytes(60, 0)));
    // Bytes between the header and the points are kept.
    const std::optional<LevlParameters> wide = read_levl_parameters(levl_body(2, 2, 256, 132));
    ASSERT_TRUE(wide);
    // Offset 132 leaves 124 bytes ahead of the points. 300 frames in blocks of 256 make 2 blocks,
    // each with 2 points of 2 bytes for the one channel.
    EXPECT_EQ(levl_body_size(*wide, 1, 300), 124u + 2 * 2 * 2);
}

}  // namespace
