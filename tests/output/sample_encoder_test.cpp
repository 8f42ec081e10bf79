#include "output/sample_encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <string>
#include <vector>

#include "support/audio_fixtures.h"

namespace {

OutputFile output_to_tmpfile(int code, bool big_endian) {
    constexpr int bits_by_code[] = {0, 8, 16, 24, 32, 32, 16, 0};
    OutputFile out;
    out.format_code = code;
    out.file.reset(std::tmpfile());
    out.channels = 1;
    out.sample_rate = 44100;
    out.bits_per_sample = code >= 1 && code <= 6 ? bits_by_code[code] : 16;
    out.big_endian = big_endian;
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
Bytes encode(int code, bool big_endian, const std::vector<double>& values) {
    OutputFile out = output_to_tmpfile(code, big_endian);
    const double* channel = values.data();
    std::vector<unsigned char> buffer;
    auto interleaved = interleave_samples({&channel, 1}, buffer, 1, static_cast<int>(values.size()), code);
    EXPECT_EQ(write_samples(out, interleaved, static_cast<uint32_t>(values.size())), 1);
    EXPECT_EQ(out.samples_written, values.size());
    return written_bytes(out);
}

struct EncodingCase {
    const char* name;
    int code;
    bool big_endian;
    std::vector<double> values;
    Bytes bytes;
};

class SampleEncoding : public testing::TestWithParam<EncodingCase> {};

TEST_P(SampleEncoding, EdgeValuesGiveTheFormatsBytes) {
    const EncodingCase& row = GetParam();
    EXPECT_EQ(encode(row.code, row.big_endian, row.values), row.bytes);
}

const float smallest_subnormal = std::numeric_limits<float>::denorm_min();

INSTANTIATE_TEST_SUITE_P(
    Codes, SampleEncoding,
    testing::Values(
        EncodingCase{"unsigned8", 1, false, {-128, 0, 127, -1}, {0x00, 0x80, 0xFF, 0x7F}},
        EncodingCase{"le16", 2, false, {-2, 32767, -32768}, {0xFE, 0xFF, 0xFF, 0x7F, 0x00, 0x80}},
        EncodingCase{"aiff16", 6, true, {-2, 32767, -32768}, {0xFF, 0xFE, 0x7F, 0xFF, 0x80, 0x00}},
        EncodingCase{"le24", 3, false, {-8388608, 8388607, -1},
                     {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF}},
        EncodingCase{"le32", 4, false, {1, -2147483647, 2147483647},
                     {0x01, 0, 0, 0, 0x01, 0, 0, 0x80, 0xFF, 0xFF, 0xFF, 0x7F}},
        EncodingCase{"float", 5, false, {0.1, -0.0, 1.0, -0.5, -1.0},
                     {0xCD, 0xCC, 0xCC, 0x3D, 0, 0, 0, 0, 0, 0, 0x80, 0x3F, 0, 0, 0, 0xBF, 0, 0,
                      0x80, 0xBF}},
        EncodingCase{"floatSubnormal", 5, false, {smallest_subnormal, -smallest_subnormal},
                     {0x01, 0, 0, 0, 0x01, 0, 0, 0x80}},
        EncodingCase{"truncationTowardZero", 2, false, {1.9, -1.9}, {0x01, 0x00, 0xFF, 0xFF}}),
    [](const testing::TestParamInfo<EncodingCase>& info) { return std::string(info.param.name); });

TEST(InterleaveSamples, FramesInOrderWithChannelsSideBySide) {
    const std::vector<double> left = {10, 11, 12};
    const std::vector<double> right = {-20, -21, -22};
    const double* channels[] = {left.data(), right.data()};
    std::vector<unsigned char> buffer;
    auto interleaved = interleave_samples(channels, buffer, 2, 3, 4);
    ASSERT_EQ(interleaved.size(), 6 * sizeof(int32_t));
    int32_t elements[6];
    std::memcpy(elements, interleaved.data(), sizeof elements);
    EXPECT_EQ(std::vector<int32_t>(elements, elements + 6), (std::vector<int32_t>{10, -20, 11, -21, 12, -22}));
}

TEST(InterleaveSamples, RefusesWhatItCannotInterleave) {
    const std::vector<double> samples = {1, 2};
    const double* channels[] = {samples.data()};
    std::vector<unsigned char> buffer = {9, 9};
    struct Row {
        const char* name;
        int channels;
        int frames;
        int code;
    };
    for (const Row& row : {Row{"code 0", 1, 2, 0}, Row{"code 7", 1, 2, 7}, Row{"no channel", 0, 2, 2},
                           Row{"no frames", 1, 0, 2}, Row{"more channels than buffers", 2, 2, 2}}) {
        EXPECT_TRUE(interleave_samples(channels, buffer, row.channels, row.frames, row.code).empty())
            << row.name;
        EXPECT_EQ(buffer, (std::vector<unsigned char>{9, 9})) << row.name;
    }
}

TEST(WriteSamples, UnknownCodeWritesAndCountsNothing) {
    OutputFile out = output_to_tmpfile(7, false);
    const unsigned char buffer[4] = {};
    EXPECT_EQ(write_samples(out, buffer, 2), 0);
    EXPECT_EQ(out.samples_written, 0u);
    EXPECT_TRUE(written_bytes(out).empty());
}

TEST(WriteSamples, CountsEverySampleOfEveryBlock) {
    OutputFile out = output_to_tmpfile(2, false);
    out.channels = 2;
    std::vector<double> left(16384, 5.0), right(16384, -5.0);
    const double* channels[] = {left.data(), right.data()};
    std::vector<unsigned char> buffer;
    for (int block = 1; block <= 2; ++block) {
        auto interleaved = interleave_samples(channels, buffer, 2, 16384, 2);
        ASSERT_EQ(write_samples(out, interleaved, 32768), 1);
        EXPECT_EQ(out.samples_written, 32768u * static_cast<uint32_t>(block));
    }
    EXPECT_EQ(written_bytes(out).size(), 2u * 32768u * 2u);
}

// A failed write is reported, and the block still counts: the header written
// at close shows what was meant to be there.
TEST(WriteSamples, FailedWriteReturnsZeroAndMarksTheOutput) {
    OutputFile out = output_to_tmpfile(3, false);
    std::FILE* full = std::fopen("/dev/full", "wb");
    if (!full) GTEST_SKIP() << "/dev/full is missing";
    out.file.reset(full);
    std::setvbuf(full, nullptr, _IONBF, 0);
    const std::vector<double> samples(100, 7.0);
    const double* channel = samples.data();
    std::vector<unsigned char> buffer;
    auto interleaved = interleave_samples({&channel, 1}, buffer, 1, 100, 3);
    EXPECT_EQ(write_samples(out, interleaved, 100), 0);
    EXPECT_TRUE(out.write_failed);
    EXPECT_EQ(out.samples_written, 100u);
}

TEST(WriteSamples, RefusesACountBeyondTheBuffer) {
    OutputFile out = output_to_tmpfile(2, false);
    const unsigned char buffer[4] = {};
    EXPECT_EQ(write_samples(out, buffer, 3), 0);
    EXPECT_TRUE(written_bytes(out).empty());
}

}  // namespace
