#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <string>
#include <vector>

#include "input/audio_input.h"
#include "support/audio_fixtures.h"

namespace {

// A reader state over raw sample bytes, as an opener leaves it.
struct RawInput {
    FileHandle file;
    ReaderState state;
};

struct RawFormat {
    int channels = 1;
    int bits = 16;
    bool big_endian = false;
    bool signed_8bit = false;
    uint32_t frame_count = 0;
};

RawInput raw_input(const Bytes& bytes, RawFormat format, int64_t data_start = 0) {
    RawInput input;
    input.file = memory_stream(bytes);
    input.state.channels = static_cast<int16_t>(format.channels);
    input.state.bits_per_sample = static_cast<int16_t>(format.bits);
    input.state.big_endian = format.big_endian ? 1 : 0;
    input.state.signed_8bit = format.signed_8bit;
    input.state.frame_count = format.frame_count;
    input.state.data_start = data_start;
    input.state.file = input.file.get();
    std::fseek(input.state.file, static_cast<long>(data_start), SEEK_SET);
    return input;
}

// One call of the reader into fresh channel buffers.
struct Block {
    int frames = 0;
    std::vector<std::vector<double>> channels;
};

Block read_block(ReadFrames reader, ReaderState& state, int frames, bool seek = false, int64_t position = 0,
                 size_t channel_count = 0) {
    if (channel_count == 0) channel_count = static_cast<size_t>(state.channels);
    Block block;
    block.channels.assign(channel_count, std::vector<double>(static_cast<size_t>(frames), -99.0));
    std::vector<double*> pointers;
    for (auto& c : block.channels) pointers.push_back(c.data());
    block.frames = reader(state, pointers, frames, seek, position);
    for (auto& c : block.channels) c.resize(static_cast<size_t>(std::max(block.frames, 0)));
    return block;
}

Bytes le_floats(const std::vector<uint32_t>& bit_patterns) {
    Bytes b;
    for (uint32_t v : bit_patterns) put_le32(b, v);
    return b;
}

struct DecodeRow {
    const char* name;
    RawFormat format;
    ReadFrames reader;
    Bytes bytes;
    std::vector<double> expected;
};

const std::vector<DecodeRow>& decode_rows() {
    static const std::vector<DecodeRow> rows = {
        {"wav_8_bit_offset", {.bits = 8}, read_pcm_frames, {0x00, 0x80, 0xFF, 0x01}, {-1.0, 0.0, 127 / 128.0, -127 / 128.0}},
        {"aiff_8_bit_twos_complement", {.bits = 8, .big_endian = true, .signed_8bit = true}, read_pcm_frames,
         {0x80, 0x00, 0x7F, 0xFF}, {-1.0, 0.0, 127 / 128.0, -1 / 128.0}},
        {"16_bit_little_endian", {.bits = 16}, read_pcm_frames, {0x00, 0x80, 0xFF, 0x7F, 0x01, 0x00, 0xFF, 0xFF},
         {-1.0, 32767 / 32768.0, 1 / 32768.0, -1 / 32768.0}},
        {"16_bit_big_endian", {.bits = 16, .big_endian = true}, read_pcm_frames, {0x80, 0x00, 0x7F, 0xFF, 0x00, 0x01, 0xFF, 0xFE},
         {-1.0, 32767 / 32768.0, 1 / 32768.0, -2 / 32768.0}},
        {"24_bit_little_endian", {.bits = 24}, read_pcm_frames,
         {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00},
         {-1.0, 8388607 / 8388608.0, -1 / 8388608.0, 1 / 8388608.0}},
        {"32_bit_little_endian", {.bits = 32}, read_pcm_frames,
         {0x00, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00},
         {-1.0, 2147483647 / 2147483648.0, -1 / 2147483648.0, 1 / 2147483648.0}},
        // The byte order flag means nothing to float data: WAV floats are little-endian.
        {"float_unscaled", {.bits = 32, .big_endian = true}, read_float_frames,
         le_floats({0x3FC00000, 0x80000000, 0x3F800001, 0x00000001, 0xC0400000}),
         {1.5, -0.0, 1.0 + std::ldexp(1.0, -23), std::ldexp(1.0, -149), -3.0}},
    };
    return rows;
}

class SampleDecoding : public testing::TestWithParam<DecodeRow> {};

TEST_P(SampleDecoding, DeliversTheExactValues) {
    const DecodeRow& row = GetParam();
    RawInput input = raw_input(row.bytes, row.format);
    const Block block = read_block(row.reader, input.state, 16384);
    ASSERT_EQ(block.frames, static_cast<int>(row.expected.size()));
    for (size_t i = 0; i < row.expected.size(); ++i) {
        EXPECT_EQ(block.channels[0][i], row.expected[i]) << "sample " << i;
        EXPECT_EQ(std::signbit(block.channels[0][i]), std::signbit(row.expected[i])) << "sample " << i;
    }
    EXPECT_EQ(read_block(row.reader, input.state, 16384).frames, 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, SampleDecoding, testing::ValuesIn(decode_rows()),
                         [](const testing::TestParamInfo<DecodeRow>& info) { return std::string(info.param.name); });

TEST(SampleReaders, NonFiniteFloatsAreDeliveredAsZeroAndCounted) {
    RawInput input = raw_input(le_floats({0x7FC00000, 0x3F000000, 0x7F800000, 0xFF800000, 0x7F800001, 0x3E800000}),
                               {.channels = 2, .bits = 32});
    Block first = read_block(read_float_frames, input.state, 2);
    ASSERT_EQ(first.frames, 2);
    EXPECT_EQ(first.channels[0], (std::vector<double>{0.0, 0.0}));
    EXPECT_EQ(first.channels[1], (std::vector<double>{0.5, 0.0}));
    EXPECT_EQ(input.state.nonfinite_replaced, 3u);
    Block second = read_block(read_float_frames, input.state, 2);
    ASSERT_EQ(second.frames, 1);
    EXPECT_EQ(second.channels[0], (std::vector<double>{0.0}));
    EXPECT_EQ(second.channels[1], (std::vector<double>{0.25}));
    EXPECT_EQ(input.state.nonfinite_replaced, 4u);
}

TEST(SampleReaders, InterleavedChannelsAreSplitInOrder) {
    // 8-bit WAV: frames (L, R) = (0x81, 0x7F), (0x90, 0x70); three channels take the general path.
    RawInput stereo = raw_input({0x81, 0x7F, 0x90, 0x70}, {.channels = 2, .bits = 8});
    Block block = read_block(read_pcm_frames, stereo.state, 16384);
    ASSERT_EQ(block.frames, 2);
    EXPECT_EQ(block.channels[0], (std::vector<double>{1 / 128.0, 16 / 128.0}));
    EXPECT_EQ(block.channels[1], (std::vector<double>{-1 / 128.0, -16 / 128.0}));

    RawInput three = raw_input({0x80, 0x81, 0x82, 0x83, 0x84, 0x85}, {.channels = 3, .bits = 8});
    block = read_block(read_pcm_frames, three.state, 16384);
    ASSERT_EQ(block.frames, 2);
    EXPECT_EQ(block.channels[0], (std::vector<double>{0.0, 3 / 128.0}));
    EXPECT_EQ(block.channels[2], (std::vector<double>{2 / 128.0, 5 / 128.0}));
}

// 16-bit stereo frames whose left sample holds the frame's index.
Bytes indexed_stereo_frames(int frames, int stray_bytes = 0) {
    Bytes b;
    for (int i = 0; i < frames; ++i) {
        put_le16(b, static_cast<uint32_t>(i));
        put_le16(b, 0);
    }
    b.insert(b.end(), static_cast<size_t>(stray_bytes), 0x55);
    return b;
}

TEST(SampleReaders, DeclaredFrameCountStopsTheReaderBeforeTrailingBytes) {
    Bytes bytes = indexed_stereo_frames(5);
    for (unsigned char c : std::string("LIST\x04\0\0\0abcd")) bytes.push_back(c);
    RawInput input = raw_input(bytes, {.channels = 2, .frame_count = 3});
    EXPECT_EQ(read_block(read_pcm_frames, input.state, 2).frames, 2);
    EXPECT_EQ(read_block(read_pcm_frames, input.state, 2).frames, 1);
    EXPECT_EQ(read_block(read_pcm_frames, input.state, 2).frames, 0);
    EXPECT_EQ(input.state.frames_delivered, 3u);
}

TEST(SampleReaders, ReadToTheEndWhenNothingIsDeclaredOrTheDataIsCutShort) {
    for (uint32_t declared : {0u, 1000u}) {
        SCOPED_TRACE(declared);
        // 100 frames and 3 stray bytes of a partial frame.
        RawInput input = raw_input(indexed_stereo_frames(100, 3), {.channels = 2, .frame_count = declared});
        const Block block = read_block(read_pcm_frames, input.state, 16384);
        ASSERT_EQ(block.frames, 100);
        EXPECT_EQ(block.channels[0][99], 99 / 32768.0);
        EXPECT_EQ(read_block(read_pcm_frames, input.state, 16384).frames, 0);
        EXPECT_EQ(input.state.read_error, 0);
    }
}

// A failed read ends the data as the end of the file does; only read_error
// tells the caller that the rest of the file was never seen.
TEST(SampleReaders, AFailedReadIsRecordedApartFromTheEnd) {
    for (ReadFrames reader : {read_pcm_frames, read_float_frames}) {
        FileHandle write_only(std::fopen("/dev/null", "w"));
        ASSERT_TRUE(write_only);
        ReaderState state;
        state.channels = 1;
        state.bits_per_sample = reader == read_float_frames ? 32 : 16;
        state.file = write_only.get();
        EXPECT_EQ(read_block(reader, state, 16384).frames, 0);
        EXPECT_EQ(state.read_error, EBADF);
    }
}

TEST(SampleReaders, SeeksRoundToAFrameStartCountedFromTheFirstSampleByte) {
    struct SeekCase {
        const char* label;
        int bits;
        int64_t position;
        int expected_frame;
    };
    // Behind a 44-byte header: 16-bit stereo frames are 4 bytes, 24-bit stereo 6.
    const SeekCase cases[] = {
        {"16-bit stereo, position 1001 reads from 1000", 16, 1001, (1000 - 44) / 4},
        {"24-bit stereo, position 44 is frame 0", 24, 44, 0},
        {"24-bit stereo, position 100 reads from 98", 24, 100, 9},
        {"a position inside the header reads frame 0", 16, 10, 0},
    };
    for (const SeekCase& c : cases) {
        SCOPED_TRACE(c.label);
        const int width = c.bits / 8;
        Bytes bytes(44, 0xEE);
        for (int i = 0; i < 400; ++i) {
            for (int k = 0; k < width; ++k) bytes.push_back(static_cast<unsigned char>(i >> (8 * k)));
            for (int k = 0; k < width; ++k) bytes.push_back(0);
        }
        RawInput input = raw_input(bytes, {.channels = 2, .bits = c.bits}, 44);
        const Block block = read_block(read_pcm_frames, input.state, 2, true, c.position);
        ASSERT_EQ(block.frames, 2);
        EXPECT_EQ(block.channels[0][0], std::ldexp(c.expected_frame, 1 - c.bits));
        EXPECT_EQ(block.channels[0][1], std::ldexp(c.expected_frame + 1, 1 - c.bits));
        EXPECT_EQ(block.channels[1][0], 0.0);
    }
}

// What a read may deliver depends on where it begins, not on how much
// earlier reads delivered: the sampled analysis reads hundreds of blocks
// from positions spread over the data, more in all than the data holds.
TEST(SampleReaders, AfterASeekAReadDeliversWhatRemainsFromThere) {
    struct Step {
        int64_t frame;   // where the read begins
        int wanted;
        int expected;    // of the 100 declared frames, what remains from frame on
    };
    const Step steps[] = {{0, 60, 60}, {50, 60, 50}, {20, 60, 60}, {90, 60, 10}, {99, 1, 1}, {100, 16, 0}, {10, 5, 5}};
    for (ReadFrames reader : {read_pcm_frames, read_float_frames}) {
        const int bits = reader == read_float_frames ? 32 : 16;
        Bytes bytes(44, 0xEE);
        for (int i = 0; i < 100; ++i) {
            if (bits == 32) put_le32(bytes, std::bit_cast<uint32_t>(static_cast<float>(i)));
            else put_le16(bytes, static_cast<uint32_t>(i));
        }
        // Bytes of a trailing chunk, which must never be delivered.
        bytes.insert(bytes.end(), 64, 0x55);
        RawInput input = raw_input(bytes, {.bits = bits, .frame_count = 100}, 44);
        for (const Step& step : steps) {
            SCOPED_TRACE(testing::Message() << bits << "-bit, frame " << step.frame);
            const Block block = read_block(reader, input.state, step.wanted, true, 44 + step.frame * (bits / 8));
            ASSERT_EQ(block.frames, step.expected);
            if (step.expected > 0) {
                const double scale = bits == 32 ? 1.0 : 0x1p-15;
                EXPECT_EQ(block.channels[0][0], static_cast<double>(step.frame) * scale);
                EXPECT_EQ(block.channels[0].back(), static_cast<double>(step.frame + step.expected - 1) * scale);
            }
        }
    }
}

TEST(SampleReaders, PositionsBeyondTwoGibibytesAreNotTruncated) {
    RawInput input = raw_input(indexed_stereo_frames(4), {.channels = 2});
    // Past the end of the data: nothing is delivered, and nothing wraps back
    // to the start of the file.
    EXPECT_EQ(read_block(read_pcm_frames, input.state, 16, true, int64_t{1} << 32).frames, 0);
}

TEST(SampleReaders, StatesNoOpenerProducesEndTheReadWithAMessage) {
    struct GuardCase {
        int bits;
        bool big_endian;
        std::string message;
    };
    const GuardCase cases[] = {
        {24, true, "Big endian 24 bit PCM data is not currently supported, aborting.\n"},
        {32, true, "Big endian 32 bit PCM data is not currently supported, aborting.\n"},
        {12, false, "Internal error: attempt to read unsupported bitdepth 12\n"},
        {4, false, "Internal error: attempt to read unsupported bitdepth 4\n"},
    };
    for (const GuardCase& c : cases) {
        SCOPED_TRACE(c.bits);
        RawInput input = raw_input(Bytes(64, 0x11), {.bits = c.bits, .big_endian = c.big_endian});
        testing::internal::CaptureStderr();
        EXPECT_EQ(read_block(read_pcm_frames, input.state, 8).frames, 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    }
    RawInput stereo = raw_input(Bytes(64, 0x11), {.channels = 2});
    EXPECT_EQ(read_block(read_pcm_frames, stereo.state, 8, false, 0, 1).frames, 0) << "one buffer for two channels";
}

TEST(SampleReaders, AFrameSizeFromTheFileDoesNotSizeTheBuffer) {
    // 32767 channels of 32 bits: 16384 frames would need 2 GiB.
    const int channels = 32767;
    RawInput input = raw_input(Bytes(static_cast<size_t>(channels) * 4 * 3, 0), {.channels = channels, .bits = 32});
    int delivered = 0;
    // 64 frames ask for 8 MiB at once; the bound is a block of 16384 frames
    // of the most channels a file may have.
    for (int n; (n = read_block(read_pcm_frames, input.state, 64).frames) > 0;) {
        delivered += n;
        EXPECT_LE(input.state.scratch.size(), size_t{16384} * 64 * 4);
    }
    EXPECT_EQ(delivered, 3);
}

}  // namespace
