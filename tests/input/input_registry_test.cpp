#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "container/aiff.h"
#include "container/wav.h"
#include "input/audio_input.h"
#include "input/input_test_support.h"
#include "support/audio_fixtures.h"

namespace {

TEST(InputRegistry, RowsAreWavThenAiffWithTwelveHeaderBytes) {
    ASSERT_EQ(input_formats.size(), 2u);
    EXPECT_EQ(input_formats[0].open, wav_open);
    EXPECT_EQ(input_formats[1].open, aiff_open);
    EXPECT_EQ(input_formats[0].writer, &wav_writer);
    EXPECT_EQ(input_formats[1].writer, &aiff_writer);
    EXPECT_EQ(&container_format(Container::wav), &input_formats[0]);
    EXPECT_EQ(&container_format(Container::aiff), &input_formats[1]);
    for (const InputFormat& row : input_formats) {
        EXPECT_EQ(row.header_bytes, 12);
        EXPECT_EQ(row.close, close_audio_file);
    }
}

TEST(InputRegistry, EachContainerFindsItsRowAndAnythingElseNone) {
    struct Case {
        const char* label;
        Bytes bytes;
        const InputFormat* row;
    };
    const Bytes wav = WavBuilder{}.int_samples({1}).bytes();
    const Bytes aiff = AiffBuilder{}.int_samples({1}).bytes();
    const Bytes aifc = AiffBuilder{}.aifc("sowt").int_samples({1}).bytes();
    Bytes big_endian_riff = wav;
    std::memcpy(big_endian_riff.data(), "RIFX", 4);
    const Case cases[] = {
        {"wav", wav, &input_formats[0]},
        {"aiff", aiff, &input_formats[1]},
        {"aifc", aifc, &input_formats[1]},
        {"big-endian RIFF", big_endian_riff, nullptr},
        {"eleven bytes", Bytes(wav.begin(), wav.begin() + 11), nullptr},
        {"empty", {}, nullptr},
        {"text", Bytes(100, 'a'), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        OpenedInput input = open_input(c.bytes);
        EXPECT_EQ(input.row, c.row);
        if (c.row == nullptr) {
            EXPECT_EQ(input.messages, "");
        }
    }
}

TEST(InputRegistry, CloseReleasesTheReaderStateButNotTheStream) {
    OpenedInput input = open_input(WavBuilder{}.int_samples({1, 2, 3}).bytes());
    ASSERT_TRUE(input.opened());
    ASSERT_EQ(read_all_frames(input, 2)[0].size(), 3u);
    EXPECT_FALSE(input.info.reader_state.scratch.empty());
    close_audio_file(input.info.reader_state);
    EXPECT_EQ(input.info.reader_state.scratch.capacity(), 0u);
    EXPECT_EQ(input.info.channels, 1);
    EXPECT_EQ(std::fseek(input.file.get(), 0, SEEK_SET), 0);
    unsigned char first[4];
    ASSERT_EQ(std::fread(first, 1, 4, input.file.get()), 4u);
    EXPECT_EQ(std::memcmp(first, "RIFF", 4), 0);
}

Bytes counting_bytes(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 7);
    return b;
}

TEST(SkipForward, SeeksFilesAndReadsThroughPipes) {
    const Bytes bytes = counting_bytes(10000);
    for (bool through_pipe : {false, true}) {
        SCOPED_TRACE(through_pipe ? "pipe" : "file");
        FileHandle stream = through_pipe ? pipe_stream(bytes) : memory_stream(bytes);
        EXPECT_TRUE(skip_forward(stream.get(), 0));
        EXPECT_TRUE(skip_forward(stream.get(), 3));
        EXPECT_TRUE(skip_forward(stream.get(), 5000));  // several 1024-byte pieces on a pipe
        unsigned char next = 0;
        ASSERT_EQ(std::fread(&next, 1, 1, stream.get()), 1u);
        EXPECT_EQ(next, bytes[5003]);
        EXPECT_TRUE(skip_forward(stream.get(), bytes.size() - 5004)) << "exactly to the end";
    }
}

TEST(SkipForward, FailsWhenAPipeEndsFirst) {
    FileHandle stream = pipe_stream(counting_bytes(3000));
    EXPECT_FALSE(skip_forward(stream.get(), 3001));
    FileHandle huge = pipe_stream(counting_bytes(10));
    EXPECT_FALSE(skip_forward(huge.get(), UINT64_MAX));
}

TEST(InputThroughPipe, WholeFileWithChunksBeforeFmtIsRead) {
    const std::vector<double> samples = sine_wave(440, 0.5, 44100, 20000, 2);
    const Bytes file = WavBuilder{}
                           .channels(2)
                           .chunk_before_fmt("LIST", Bytes(2501, 'x'))
                           .chunk_after_fmt("fact", {0, 0, 0, 0})
                           .samples(samples)
                           .chunk_after_data("LIST", Bytes(26, 'y'))
                           .bytes();
    OpenedInput input = open_input(file, {.from_stdin = true, .through_pipe = true});
    ASSERT_TRUE(input.opened()) << input.messages;
    EXPECT_EQ(input.messages, "");
    EXPECT_EQ(input.info.frame_count, 20000u);
    const auto frames = read_all_frames(input);
    ASSERT_EQ(frames[1].size(), 20000u);
    EXPECT_EQ(frames[1][12345], std::round(samples[2 * 12345 + 1] * 32768) / 32768);
}

TEST(InputThroughPipe, DataSizeZeroReadsToTheEndOfTheStream) {
    const std::vector<double> samples = noise(0.5, 30000, 1);
    OpenedInput input = open_input(WavBuilder{}.samples(samples).data_size(0).bytes(),
                                   {.from_stdin = true, .through_pipe = true});
    ASSERT_TRUE(input.opened()) << input.messages;
    EXPECT_EQ(input.info.frame_count, 0u);
    EXPECT_EQ(input.info.reader_state.frame_count, 0u);
    EXPECT_EQ(read_all_frames(input)[0].size(), 30000u);
}

TEST(InputThroughPipe, NamedPipeGivenAsAFileFindsDataAfterTheGainProbe) {
    // Not marked as standard input, so the gain probe runs and cannot seek
    // back: the chunk header it read must still be found.
    OpenedInput input = open_input(WavBuilder{}.chunk_after_fmt("LIST", {1, 2}).int_samples({7, 8, 9}).bytes(),
                                   {.through_pipe = true});
    ASSERT_TRUE(input.opened()) << input.messages;
    EXPECT_EQ(read_all_frames(input)[0], (std::vector<double>{7 / 32768.0, 8 / 32768.0, 9 / 32768.0}));

    OpenedInput direct = open_input(WavBuilder{}.int_samples({7, 8, 9}).bytes(), {.through_pipe = true});
    ASSERT_TRUE(direct.opened()) << direct.messages;
    EXPECT_EQ(read_all_frames(direct)[0].size(), 3u);
}

}  // namespace
