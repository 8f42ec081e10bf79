#include "output/sample_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <string>
#include <vector>

#include "support/audio_fixtures.h"

namespace {

OutputFile output_to_tmpfile(SampleFormat format) {
    OutputFile out;
    out.description.format = format;
    out.description.channels = 1;
    out.description.sample_rate = 44100;
    out.file.reset(std::tmpfile());
    return out;
}

Bytes written_bytes(OutputFile& out) {
    std::fflush(out.file.get());
    std::rewind(out.file.get());
    Bytes bytes;
    for (int c; (c = std::fgetc(out.file.get())) != EOF;) bytes.push_back(static_cast<unsigned char>(c));
    return bytes;
}

// One channel of values through both steps, as the apply pass runs them.
Bytes encode(SampleFormat format, const std::vector<double>& values) {
    OutputFile out = output_to_tmpfile(format);
    const double* channel = values.data();
    std::vector<unsigned char> buffer;
    auto interleaved = interleave_samples({&channel, 1}, buffer, 1, static_cast<int>(values.size()), format);
    EXPECT_EQ(write_samples(out, interleaved, static_cast<uint32_t>(values.size())), 1);
    EXPECT_EQ(out.samples_written, values.size());
    return written_bytes(out);
}

struct EncodingCase {
    const char* name;
    SampleFormat format;
    std::vector<double> values;
    Bytes bytes;
};

class SampleEncoding : public testing::TestWithParam<EncodingCase> {};

TEST_P(SampleEncoding, EdgeValuesGiveTheFormatsBytes) {
    const EncodingCase& row = GetParam();
    EXPECT_EQ(encode(row.format, row.values), row.bytes);
}

const float smallest_subnormal = std::numeric_limits<float>::denorm_min();

INSTANTIATE_TEST_SUITE_P(
    Formats, SampleEncoding,
    testing::Values(
        EncodingCase{"unsigned8", SampleFormat::wav_unsigned_8, {-128, 0, 127, -1}, {0x00, 0x80, 0xFF, 0x7F}},
        EncodingCase{"le16", SampleFormat::wav_signed_16, {-2, 32767, -32768}, {0xFE, 0xFF, 0xFF, 0x7F, 0x00, 0x80}},
        EncodingCase{"aiff16", SampleFormat::aiff_signed_16, {-2, 32767, -32768},
                     {0xFF, 0xFE, 0x7F, 0xFF, 0x80, 0x00}},
        EncodingCase{"le24", SampleFormat::wav_signed_24, {-8388608, 8388607, -1},
                     {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF}},
        EncodingCase{"le32", SampleFormat::wav_signed_32, {1, -2147483647, 2147483647},
                     {0x01, 0, 0, 0, 0x01, 0, 0, 0x80, 0xFF, 0xFF, 0xFF, 0x7F}},
        EncodingCase{"float", SampleFormat::wav_float_32, {0.1, -0.0, 1.0, -0.5, -1.0},
                     {0xCD, 0xCC, 0xCC, 0x3D, 0, 0, 0, 0, 0, 0, 0x80, 0x3F, 0, 0, 0, 0xBF, 0, 0,
                      0x80, 0xBF}},
        EncodingCase{"floatSubnormal", SampleFormat::wav_float_32, {smallest_subnormal, -smallest_subnormal},
                     {0x01, 0, 0, 0, 0x01, 0, 0, 0x80}},
        EncodingCase{"truncationTowardZero", SampleFormat::wav_signed_16, {1.9, -1.9}, {0x01, 0x00, 0xFF, 0xFF}}),
    [](const testing::TestParamInfo<EncodingCase>& info) { return std::string(info.param.name); });

TEST(InterleaveSamples, FramesInOrderWithChannelsSideBySide) {
    const std::vector<double> left = {10, 11, 12};
    const std::vector<double> right = {-20, -21, -22};
    const double* channels[] = {left.data(), right.data()};
    std::vector<unsigned char> buffer;
    auto interleaved = interleave_samples(channels, buffer, 2, 3, SampleFormat::wav_signed_32);
    ASSERT_EQ(interleaved.size(), 6 * sizeof(int32_t));
    int32_t elements[6];
    std::memcpy(elements, interleaved.data(), sizeof elements);
    EXPECT_EQ(std::vector<int32_t>(elements, elements + 6), (std::vector<int32_t>{10, -20, 11, -21, 12, -22}));
}

// Every format, with more channels than two: frame i of channel c lands at
// element i * channels + c, encoded as that channel's mono output encodes it.
TEST(InterleaveSamples, ManyChannelsInEveryFormatAsTheirMonoOutputs) {
    for (const SampleFormatRow& row : sample_formats) {
        if (!can_write(row.format)) continue;
        for (const int channels : {3, 6, 64}) {
            SCOPED_TRACE("format " + std::to_string(static_cast<int>(row.format)) + ", " +
                         std::to_string(channels) + " channels");
            constexpr int frames = 601;  // longer than the runs the interleaver works in, and not a multiple of them
            // Whole values spread over the format's range (full-scale
            // fractions for float), different in every channel and frame.
            const double low = static_cast<double>(row.clamp_low);
            const double span = static_cast<double>(row.clamp_high) - low;
            std::vector<std::vector<double>> values(static_cast<size_t>(channels));
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < frames; ++i) {
                    const double fraction = std::fmod(0.618034 * (c * frames + i + 1), 1.0);
                    values[static_cast<size_t>(c)].push_back(is_float(row.format) ? 2.0 * fraction - 1.0
                                                                                  : std::floor(low + fraction * span));
                }
            std::vector<const double*> pointers;
            for (const auto& channel : values) pointers.push_back(channel.data());

            OutputFile out = output_to_tmpfile(row.format);
            out.description.channels = channels;
            std::vector<unsigned char> buffer;
            const auto interleaved = interleave_samples(pointers, buffer, channels, frames, row.format);
            const auto count = static_cast<uint32_t>(channels * frames);
            ASSERT_EQ(write_samples(out, interleaved, count), 1);
            const Bytes file = written_bytes(out);
            const auto size = static_cast<size_t>(row.encoded_size);
            ASSERT_EQ(file.size(), count * size);
            for (int c = 0; c < channels; ++c) {
                const Bytes mono = encode(row.format, values[static_cast<size_t>(c)]);
                for (int i = 0; i < frames; ++i) {
                    const auto at = (static_cast<size_t>(i) * static_cast<size_t>(channels) + static_cast<size_t>(c)) * size;
                    ASSERT_TRUE(std::equal(mono.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(i) * size),
                                           mono.begin() + static_cast<std::ptrdiff_t>((static_cast<size_t>(i) + 1) * size),
                                           file.begin() + static_cast<std::ptrdiff_t>(at)))
                        << "channel " << c << ", frame " << i;
                }
            }
        }
    }
}

TEST(InterleaveSamples, RefusesWhatItCannotInterleave) {
    const std::vector<double> samples = {1, 2};
    const double* channels[] = {samples.data()};
    std::vector<unsigned char> buffer = {9, 9};
    struct Row {
        const char* name;
        int channels;
        int frames;
        SampleFormat format;
    };
    using enum SampleFormat;
    for (const Row& row : {Row{"read-only 8-bit AIFF", 1, 2, aiff_signed_8},
                           Row{"read-only little-endian AIFF", 1, 2, aiff_signed_16_little_endian},
                           Row{"no channel", 0, 2, wav_signed_16}, Row{"no frames", 1, 0, wav_signed_16},
                           Row{"more channels than buffers", 2, 2, wav_signed_16}}) {
        EXPECT_TRUE(interleave_samples(channels, buffer, row.channels, row.frames, row.format).empty())
            << row.name;
        EXPECT_EQ(buffer, (std::vector<unsigned char>{9, 9})) << row.name;
    }
}

TEST(WriteSamples, ReadOnlyFormatWritesAndCountsNothing) {
    OutputFile out = output_to_tmpfile(SampleFormat::aiff_signed_8);
    const unsigned char buffer[4] = {};
    EXPECT_EQ(write_samples(out, buffer, 2), 0);
    EXPECT_EQ(out.samples_written, 0u);
    EXPECT_TRUE(written_bytes(out).empty());
}

TEST(WriteSamples, CountsEverySampleOfEveryBlock) {
    OutputFile out = output_to_tmpfile(SampleFormat::wav_signed_16);
    out.description.channels = 2;
    std::vector<double> left(16384, 5.0), right(16384, -5.0);
    const double* channels[] = {left.data(), right.data()};
    std::vector<unsigned char> buffer;
    for (int block = 1; block <= 2; ++block) {
        auto interleaved = interleave_samples(channels, buffer, 2, 16384, SampleFormat::wav_signed_16);
        ASSERT_EQ(write_samples(out, interleaved, 32768), 1);
        EXPECT_EQ(out.samples_written, 32768u * static_cast<uint32_t>(block));
    }
    EXPECT_EQ(written_bytes(out).size(), 2u * 32768u * 2u);
}

// A failed write is reported, and the block still counts: the header written
// at close shows what was meant to be there.
TEST(WriteSamples, FailedWriteReturnsZeroAndMarksTheOutput) {
    OutputFile out = output_to_tmpfile(SampleFormat::wav_signed_24);
    std::FILE* full = std::fopen("/dev/full", "wb");
    if (!full) GTEST_SKIP() << "/dev/full is missing";
    out.file.reset(full);
    std::setvbuf(full, nullptr, _IONBF, 0);
    const std::vector<double> samples(100, 7.0);
    const double* channel = samples.data();
    std::vector<unsigned char> buffer;
    auto interleaved = interleave_samples({&channel, 1}, buffer, 1, 100, SampleFormat::wav_signed_24);
    EXPECT_EQ(write_samples(out, interleaved, 100), 0);
    EXPECT_TRUE(out.write_failed);
    EXPECT_EQ(out.samples_written, 100u);
}

TEST(WriteSamples, RefusesACountBeyondTheBuffer) {
    OutputFile out = output_to_tmpfile(SampleFormat::wav_signed_16);
    const unsigned char buffer[4] = {};
    EXPECT_EQ(write_samples(out, buffer, 3), 0);
    EXPECT_TRUE(written_bytes(out).empty());
}

}  // namespace
