#include "support/audio_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(AudioFixtures, CanonicalSixteenBitStereoHeaderByteForByte) {
    const Bytes file = WavBuilder{}.channels(2).rate(44100).int_samples({1, -1, 0x1234, -32768}).bytes();
    Bytes expected = ascii("RIFF");
    for (unsigned char b : {0x2C, 0x00, 0x00, 0x00}) expected.push_back(b);  // 36 + 8 data bytes
    for (unsigned char b : ascii("WAVEfmt ")) expected.push_back(b);
    for (unsigned char b : {0x10, 0x00, 0x00, 0x00,     // fmt size 16
                            0x01, 0x00, 0x02, 0x00,     // PCM, 2 channels
                            0x44, 0xAC, 0x00, 0x00,     // 44100
                            0x10, 0xB1, 0x02, 0x00,     // 176400 bytes per second
                            0x04, 0x00, 0x10, 0x00})    // block 4, 16 bits
        expected.push_back(b);
    for (unsigned char b : ascii("data")) expected.push_back(b);
    for (unsigned char b : {0x08, 0x00, 0x00, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0x34, 0x12, 0x00, 0x80})
        expected.push_back(b);
    EXPECT_EQ(file, expected);
    EXPECT_EQ(WavBuilder{}.channels(2).data_offset(), 44u);
}

TEST(AudioFixtures, OddChunksArePaddedAndSizesOverridden) {
    const Bytes file = WavBuilder{}
                           .chunk_before_fmt("LIST", {1, 2, 3})
                           .int_samples({5})
                           .data_size(0)
                           .riff_size(0xFFFFFFFF)
                           .bytes();
    EXPECT_EQ(get_le32(file, 4), 0xFFFFFFFFu);
    EXPECT_EQ(get_le32(file, 16), 3u);
    EXPECT_EQ(file[23], 0);  // pad byte
    EXPECT_EQ(Bytes(file.begin() + 24, file.begin() + 28), ascii("fmt "));
    EXPECT_EQ(get_le32(file, 24 + 8 + 16 + 4), 0u);
}

TEST(AudioFixtures, EightBitWavIsOffsetAndAiffIsTwosComplement) {
    const Bytes wav = WavBuilder{}.bits(8).int_samples({-128, 0, 127}).bytes();
    EXPECT_EQ(Bytes(wav.end() - 4, wav.end()), (Bytes{0x00, 0x80, 0xFF, 0x00}));
    const AiffBuilder aiff = AiffBuilder{}.bits(8).int_samples({-128, 0, 127});
    const Bytes a = aiff.bytes();
    EXPECT_EQ(Bytes(a.begin() + static_cast<long>(aiff.data_offset()), a.begin() + static_cast<long>(aiff.data_offset()) + 3),
              (Bytes{0x80, 0x00, 0x7F}));
}

TEST(AudioFixtures, ExtendedRateBytes) {
    EXPECT_EQ(extended_rate_bytes(44100), (Bytes{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(extended_rate_bytes(22050), (Bytes{0x40, 0x0D, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(extended_rate_bytes(8000), (Bytes{0x40, 0x0B, 0xFA, 0x00, 0, 0, 0, 0, 0, 0}));
}

TEST(AudioFixtures, AifcNoneCommMatchesWhatSoxWrites) {
    const Bytes file = AiffBuilder{}.aifc("NONE").int_samples({1}).bytes();
    // FORM header, FVER chunk (12 bytes), then COMM with a 38-byte body.
    EXPECT_EQ(Bytes(file.begin() + 24, file.begin() + 28), ascii("COMM"));
    EXPECT_EQ(get_be32(file, 28), 38u);
}

TEST(AudioFixtures, PipeStreamDeliversEverythingAndSurvivesAnEarlyClose) {
    const Bytes payload(200000, 0x5A);  // more than a pipe holds at once
    {
        FileHandle early = pipe_stream(payload);
        ASSERT_TRUE(early);
        unsigned char first = 0;
        ASSERT_EQ(std::fread(&first, 1, 1, early.get()), 1u);
    }
    FileHandle pipe = pipe_stream(payload);
    ASSERT_TRUE(pipe);
    Bytes got(payload.size() + 10);
    EXPECT_EQ(std::fread(got.data(), 1, got.size(), pipe.get()), payload.size());
    FileHandle memory = memory_stream(payload);
    EXPECT_EQ(std::fread(got.data(), 1, got.size(), memory.get()), payload.size());
}

}  // namespace
