#include "output/output_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "container/wav.h"
#include "output/sample_encoder.h"
#include "support/audio_fixtures.h"
#include "support/temp_dir.h"

namespace {

Bytes slice(const Bytes& bytes, size_t from, size_t length) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(from + length));
}

std::string id_at(const Bytes& bytes, size_t at) {
    return std::string(reinterpret_cast<const char*>(&bytes[at]), 4);
}

// An input as the apply pass has it, opened by the readers with
// keep_header, and the output to be made of it.
struct Input {
    Bytes file;
    FileHandle stream;
    AudioInfo info;
    OutputDescription output;
};

Input opened_input(const Bytes& file) {
    Input input;
    input.file = file;
    input.stream = memory_stream(file);
    input.info.keep_header = true;
    testing::internal::CaptureStderr();
    const bool opened = open_audio_file(input.stream.get(), input.info) != nullptr;
    const std::string messages = testing::internal::GetCapturedStderr();
    if (!opened) ADD_FAILURE() << "the readers refused the input: " << messages;
    close_audio_file(input.info.reader_state);
    return input;
}

Input wav_input(const WavBuilder& builder) { return opened_input(builder.bytes()); }

void set_output(Input& input, SampleFormat format, int channels, int rate) {
    input.output.format = format;
    input.output.channels = channels;
    input.output.sample_rate = rate;
}

// Small whole numbers inside every output range (fractions for float output).
std::vector<std::vector<double>> block_values(int channels, int frames, SampleFormat format) {
    std::vector<std::vector<double>> values(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i) {
            double v = (i * 7 + c * 3) % 100 - 50;
            values[static_cast<size_t>(c)].push_back(format == SampleFormat::wav_float_32 ? v / 64.0 : v);
        }
    return values;
}

bool write_block(OutputFile& out, int channels, int frames) {
    auto values = block_values(channels, frames, out.description.format);
    std::vector<const double*> pointers;
    for (const auto& v : values) pointers.push_back(v.data());
    std::vector<unsigned char> buffer;
    auto interleaved = interleave_samples(pointers, buffer, channels, frames, out.description.format);
    return write_samples(out, interleaved, static_cast<uint32_t>(frames * channels)) == 1;
}

struct Written {
    bool closed = false;
    Bytes file;
};

// The apply pass's sequence: open, one block, close with the input stream.
// The header's copy leaves the input where the reader had it, for the samples.
Written write_output(const std::string& path, Input& input, int frames) {
    Written written;
    const off_t first_sample = ftello(input.stream.get());
    std::optional<OutputFile> out = open_output(path, input.output, input.info, input.stream.get(), 0600);
    if (!out) {
        ADD_FAILURE() << "open_output failed: " << std::strerror(errno);
        return written;
    }
    EXPECT_EQ(ftello(input.stream.get()), first_sample);
    EXPECT_TRUE(write_block(*out, input.output.channels, frames));
    written.closed = close_output(input.stream.get(), *out, input.info);
    written.file = read_file(path);
    return written;
}

// What write_block writes, interleaved: the samples an expected file holds.
std::vector<int32_t> interleaved_block(int channels, int frames) {
    const auto values = block_values(channels, frames, SampleFormat::aiff_signed_16);
    std::vector<int32_t> interleaved;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            interleaved.push_back(static_cast<int32_t>(values[static_cast<size_t>(c)][static_cast<size_t>(i)]));
    return interleaved;
}

// 0.5 and 0.25 as little-endian IEEE 754 doubles.
const Bytes half_bytes = {0, 0, 0, 0, 0, 0, 0xE0, 0x3F};
const Bytes quarter_bytes = {0, 0, 0, 0, 0, 0, 0xD0, 0x3F};

WavBuilder stereo_16bit_input(int frames) {
    return WavBuilder{}.channels(2).rate(44100).bits(16).samples(std::vector<double>(
        static_cast<size_t>(frames * 2), 0.25));
}

struct WavFormatCase {
    const char* name;
    SampleFormat format;
    uint32_t format_tag;
    uint32_t bits;
};

class WavHeaderFromPlainInput : public testing::TestWithParam<WavFormatCase> {};

TEST_P(WavHeaderFromPlainInput, FieldsAndSizesFollowTheOutputFormat) {
    const WavFormatCase& row = GetParam();
    TempDir dir;
    Input input = wav_input(stereo_16bit_input(10));
    set_output(input, row.format, 2, 44100);

    Written out = write_output(dir.file("out.wav"), input, 7);
    ASSERT_TRUE(out.closed);
    const uint32_t data_bytes = row.bits / 8 * 14;
    // Data that is not PCM has the fmt extension size (0 here) and a fact
    // chunk counting the frames.
    const bool pcm = row.format_tag == 1;
    const size_t data_at = pcm ? 36 : 36 + 2 + 12;
    ASSERT_EQ(out.file.size(), data_at + 8 + data_bytes);
    EXPECT_EQ(id_at(out.file, 0), "RIFF");
    EXPECT_EQ(get_le32(out.file, 16), pcm ? 16u : 18u);
    EXPECT_EQ(get_le32(out.file, 4), out.file.size() - 8);
    EXPECT_EQ(get_le16(out.file, 20), row.format_tag);
    EXPECT_EQ(get_le16(out.file, 22), 2u);
    EXPECT_EQ(get_le32(out.file, 24), 44100u);
    EXPECT_EQ(get_le32(out.file, 28), 2u * 44100u * row.bits / 8);
    EXPECT_EQ(get_le16(out.file, 32), 2u * row.bits / 8);
    EXPECT_EQ(get_le16(out.file, 34), row.bits);
    if (!pcm) {
        EXPECT_EQ(get_le16(out.file, 36), 0u) << "extension size";
        EXPECT_EQ(id_at(out.file, 38), "fact");
        EXPECT_EQ(get_le32(out.file, 42), 4u);
        EXPECT_EQ(get_le32(out.file, 46), 7u) << "frames written";
    }
    EXPECT_EQ(id_at(out.file, data_at), "data");
    EXPECT_EQ(get_le32(out.file, data_at + 4), data_bytes);
}

INSTANTIATE_TEST_SUITE_P(Formats, WavHeaderFromPlainInput,
                         testing::Values(WavFormatCase{"unsigned8", SampleFormat::wav_unsigned_8, 1, 8},
                                         WavFormatCase{"pcm16", SampleFormat::wav_signed_16, 1, 16},
                                         WavFormatCase{"pcm24", SampleFormat::wav_signed_24, 1, 24},
                                         WavFormatCase{"pcm32", SampleFormat::wav_signed_32, 1, 32},
                                         WavFormatCase{"float32", SampleFormat::wav_float_32, 3, 32}),
                         [](const testing::TestParamInfo<WavFormatCase>& info) { return std::string(info.param.name); });

// The subformat GUIDs of the extensible layout, in file byte order.
const Bytes pcm_guid = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                        0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
const Bytes float_guid = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                          0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

struct ExtensibleCase {
    const char* name;
    uint32_t mask;
    bool float_input;
    SampleFormat format;
    uint32_t bits;
    const Bytes& guid;
};

class ExtensibleInput : public testing::TestWithParam<ExtensibleCase> {};

// Every field of the 40-byte fmt body is the output's, but the speaker the
// channel mask names; what follows the fmt chunk is where it was.
TEST_P(ExtensibleInput, StaysExtensibleWithTheOutputsFieldsAndItsMask) {
    const ExtensibleCase& row = GetParam();
    TempDir dir;
    WavBuilder builder = WavBuilder{}.channels(1).rate(48000);
    if (row.float_input)
        builder.float_format().extensible(row.mask, true);
    else
        builder.bits(24).extensible(row.mask);
    Input input = wav_input(builder.samples({0.5, -0.5, 0.25}).chunk_after_data("LIST", Bytes(6, 'i')));
    ASSERT_EQ(get_le16(input.file, 20), 0xFFFEu);
    set_output(input, row.format, 1, 48000);

    Written out = write_output(dir.file("out.wav"), input, 5);
    ASSERT_TRUE(out.closed);
    const uint32_t bytes_per_sample = row.bits / 8;
    const uint32_t data_bytes = 5 * bytes_per_sample;
    // A float output gets a fact chunk right before the data.
    const bool float_output = row.guid == float_guid;
    const size_t data_at = float_output ? 72 : 60;
    const size_t data_end = data_at + 8 + data_bytes + data_bytes % 2;
    ASSERT_EQ(out.file.size(), data_end + 14);
    EXPECT_EQ(id_at(out.file, 12), "fmt ");
    EXPECT_EQ(get_le32(out.file, 16), 40u);
    EXPECT_EQ(get_le16(out.file, 20), 0xFFFEu) << "format tag";
    EXPECT_EQ(get_le16(out.file, 22), 1u) << "channels";
    EXPECT_EQ(get_le32(out.file, 24), 48000u) << "rate";
    EXPECT_EQ(get_le32(out.file, 28), 48000u * bytes_per_sample) << "bytes per second";
    EXPECT_EQ(get_le16(out.file, 32), bytes_per_sample) << "block align";
    EXPECT_EQ(get_le16(out.file, 34), row.bits) << "bits";
    EXPECT_EQ(get_le16(out.file, 36), 22u) << "extension size";
    EXPECT_EQ(get_le16(out.file, 38), row.bits) << "valid bits";
    EXPECT_EQ(get_le32(out.file, 40), row.mask) << "channel mask";
    EXPECT_EQ(slice(out.file, 44, 16), row.guid) << "subformat";
    if (float_output) {
        EXPECT_EQ(id_at(out.file, 60), "fact");
        EXPECT_EQ(get_le32(out.file, 68), 5u) << "frames written";
    }
    EXPECT_EQ(id_at(out.file, data_at), "data");
    EXPECT_EQ(get_le32(out.file, data_at + 4), data_bytes);
    EXPECT_EQ(id_at(out.file, data_end), "LIST");
    EXPECT_EQ(get_le32(out.file, 4), out.file.size() - 8);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ExtensibleInput,
    testing::Values(ExtensibleCase{"centre24To24", 0x4, false, SampleFormat::wav_signed_24, 24, pcm_guid},
                    ExtensibleCase{"lfe24To16", 0x8, false, SampleFormat::wav_signed_16, 16, pcm_guid},
                    ExtensibleCase{"lfe24ToFloat", 0x8, false, SampleFormat::wav_float_32, 32, float_guid},
                    ExtensibleCase{"centre24To8", 0x4, false, SampleFormat::wav_unsigned_8, 8, pcm_guid},
                    ExtensibleCase{"floatTo32", 0x4, true, SampleFormat::wav_signed_32, 32, pcm_guid},
                    ExtensibleCase{"surroundFloatToFloat", 0x200, true, SampleFormat::wav_float_32, 32,
                                   float_guid}),
    [](const testing::TestParamInfo<ExtensibleCase>& info) { return std::string(info.param.name); });

TEST(AiffOutput, FiftyFourByteHeaderAndNoInputChunks) {
    TempDir dir;
    Input input = wav_input(stereo_16bit_input(10).chunk_after_data("LIST", Bytes(26, 'x')));
    set_output(input, SampleFormat::aiff_signed_16, 2, 44100);

    Written out = write_output(dir.file("out.aiff"), input, 7);
    ASSERT_TRUE(out.closed);
    const uint32_t data_bytes = 2 * 14;
    ASSERT_EQ(out.file.size(), 54u + data_bytes);
    EXPECT_EQ(id_at(out.file, 0), "FORM");
    EXPECT_EQ(get_be32(out.file, 4), data_bytes + 46);
    EXPECT_EQ(id_at(out.file, 8), "AIFF");
    EXPECT_EQ(id_at(out.file, 12), "COMM");
    EXPECT_EQ(get_be32(out.file, 16), 18u);
    EXPECT_EQ(get_be16(out.file, 20), 2u);
    EXPECT_EQ(get_be32(out.file, 22), 7u);
    EXPECT_EQ(get_be16(out.file, 26), 16u);
    EXPECT_EQ(slice(out.file, 28, 10), (Bytes{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(id_at(out.file, 38), "SSND");
    EXPECT_EQ(get_be32(out.file, 42), data_bytes + 8);
    EXPECT_EQ(get_be32(out.file, 46), 0u);
    EXPECT_EQ(get_be32(out.file, 50), 0u);
    // Frame 0 holds -50 (left) and -47 (right), big-endian.
    EXPECT_EQ(slice(out.file, 54, 4), (Bytes{0xFF, 0xCE, 0xFF, 0xD1}));
}

TEST(AiffOutput, SampleRateAsEightyBitExtended) {
    struct Row {
        int rate;
        Bytes bytes;
    };
    const Row rows[] = {
        {44100, {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
        {48000, {0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}},
        {8000, {0x40, 0x0B, 0xFA, 0x00, 0, 0, 0, 0, 0, 0}},
        {96000, {0x40, 0x0F, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}},
        {0, {0x40, 0x1E, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Row& row : rows) {
        TempDir dir;
        OutputDescription description;
        description.format = SampleFormat::aiff_signed_16;
        description.channels = 1;
        description.sample_rate = row.rate;
        std::optional<OutputFile> out = open_output(dir.file("out.aiff"), description, AudioInfo{}, nullptr, 0600);
        ASSERT_TRUE(out);
        ASSERT_TRUE(close_output(nullptr, *out, AudioInfo{}));
        const Bytes header = read_file(dir.file("out.aiff"));
        ASSERT_EQ(header.size(), 54u);
        EXPECT_EQ(slice(header, 28, 10), row.bytes) << "rate " << row.rate;
    }
}

struct AiffChunksCase {
    const char* name;
    AiffBuilder input;
    AiffBuilder expected;  // without samples: the ones written are added
};

Bytes aiff_text(const char* text) { return ascii(text); }

// The chunks of the output in their order: the input's, with COMM made anew
// (ahead of SSND when it came after it), SSND holding the samples written
// from offset 0, and AIFF-C's version chunk gone with the form type.
class AiffChunks : public testing::TestWithParam<AiffChunksCase> {};

TEST_P(AiffChunks, AreCarriedInTheirPlacesByteForByte) {
    const AiffChunksCase& row = GetParam();
    TempDir dir;
    Input input = opened_input(AiffBuilder(row.input).channels(2).samples({0.1, 0.2, 0.3, 0.4, 0.5, 0.6}).bytes());
    set_output(input, SampleFormat::aiff_signed_16, 2, 44100);

    Written out = write_output(dir.file("out.aiff"), input, 9);
    ASSERT_TRUE(out.closed);
    const Bytes expected = AiffBuilder(row.expected).channels(2).int_samples(interleaved_block(2, 9)).bytes();
    EXPECT_EQ(out.file, expected);
}

const Bytes comment_chunk = {0, 1, 0xC9, 0x4A, 0x7B, 0x10, 0, 0, 0, 16, 'P', 'r', 'o', 'c', 'e', 's',
                             's', 'e', 'd', ' ', 'b', 'y', ' ', 'S', 'o', 'X'};
// Beyond one piece of the copy, and odd.
const Bytes application_chunk(150001, 0x5A);
const Bytes id3_chunk = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 13, 'T', 'I', 'T', '2', 0, 0, 0, 3, 0, 0, 0, 'a', 'b'};

INSTANTIATE_TEST_SUITE_P(
    Layouts, AiffChunks,
    testing::Values(
        AiffChunksCase{"commentBeforeCommon", AiffBuilder{}.chunk_before_comm("COMT", comment_chunk),
                       AiffBuilder{}.chunk_before_comm("COMT", comment_chunk)},
        AiffChunksCase{"tagsAroundTheSound",
                       AiffBuilder{}
                           .chunk_before_comm("NAME", aiff_text("Night Take"))
                           .chunk_after_comm("APPL", application_chunk)
                           .chunk_after_ssnd("ANNO", aiff_text("odd"))
                           .chunk_after_ssnd("ID3 ", id3_chunk),
                       AiffBuilder{}
                           .chunk_before_comm("NAME", aiff_text("Night Take"))
                           .chunk_after_comm("APPL", application_chunk)
                           .chunk_after_ssnd("ANNO", aiff_text("odd"))
                           .chunk_after_ssnd("ID3 ", id3_chunk)},
        AiffChunksCase{"soundBeforeCommon",
                       AiffBuilder{}
                           .ssnd_before_comm()
                           .chunk_before_comm("NAME", aiff_text("first"))
                           .chunk_after_comm("AUTH", aiff_text("after the common chunk"))
                           .chunk_after_ssnd("ID3 ", id3_chunk),
                       AiffBuilder{}
                           .chunk_before_comm("NAME", aiff_text("first"))
                           .chunk_after_ssnd("AUTH", aiff_text("after the common chunk"))
                           .chunk_after_ssnd("ID3 ", id3_chunk)},
        AiffChunksCase{"aifcNone", AiffBuilder{}.aifc("NONE").chunk_before_comm("(c) ", aiff_text("2014")),
                       AiffBuilder{}.chunk_before_comm("(c) ", aiff_text("2014"))},
        AiffChunksCase{"aifcLittleEndian", AiffBuilder{}.aifc("sowt").chunk_after_ssnd("ID3 ", id3_chunk),
                       AiffBuilder{}.chunk_after_ssnd("ID3 ", id3_chunk)},
        AiffChunksCase{"soundOffset", AiffBuilder{}.ssnd_offset(6).chunk_after_ssnd("MARK", Bytes{0, 0}),
                       AiffBuilder{}.chunk_after_ssnd("MARK", Bytes{0, 0})},
        AiffChunksCase{"eightBit", AiffBuilder{}.bits(8).chunk_before_comm("INST", Bytes(20, 1)),
                       AiffBuilder{}.chunk_before_comm("INST", Bytes(20, 1))}),
    [](const testing::TestParamInfo<AiffChunksCase>& info) { return std::string(info.param.name); });

TEST(GainChunk, InsertedAfterFmtOfAPlainHeader) {
    TempDir dir;
    Input input = wav_input(stereo_16bit_input(10));
    set_output(input, SampleFormat::wav_signed_16, 2, 44100);
    input.output.write_gain_chunk = true;
    input.output.stored_scale = 0.5;

    Written out = write_output(dir.file("out.wav"), input, 10);
    ASSERT_TRUE(out.closed);
    ASSERT_EQ(out.file.size(), 60u + 40u);
    EXPECT_EQ(slice(out.file, 12, 24), slice(input.file, 12, 24));
    EXPECT_EQ(id_at(out.file, 36), "gain");
    EXPECT_EQ(get_le32(out.file, 40), 8u);
    EXPECT_EQ(slice(out.file, 44, 8), half_bytes);
    EXPECT_EQ(id_at(out.file, 52), "data");
    EXPECT_EQ(get_le32(out.file, 56), 40u);
    EXPECT_EQ(get_le32(out.file, 4), out.file.size() - 8);
}

struct ExistingGainCase {
    const char* name;
    bool update_gain_chunk;
    bool write_gain_chunk;
    Bytes expected_value;
};

class ExistingGainChunk : public testing::TestWithParam<ExistingGainCase> {};

TEST_P(ExistingGainChunk, UpdatedInPlaceOnlyWhenAskedTo) {
    const ExistingGainCase& row = GetParam();
    TempDir dir;
    Input input = wav_input(stereo_16bit_input(10).gain_chunk(0.25));
    set_output(input, SampleFormat::wav_signed_16, 2, 44100);
    ASSERT_TRUE(input.info.has_gain_chunk);
    input.output.update_gain_chunk = row.update_gain_chunk;
    input.output.write_gain_chunk = row.write_gain_chunk;
    input.output.stored_scale = 0.5;

    Written out = write_output(dir.file("out.wav"), input, 10);
    ASSERT_TRUE(out.closed);
    ASSERT_EQ(out.file.size(), 60u + 40u);
    EXPECT_EQ(slice(out.file, 36, 8), slice(input.file, 36, 8));
    EXPECT_EQ(slice(out.file, 44, 8), row.expected_value);
    EXPECT_EQ(id_at(out.file, 52), "data");
    EXPECT_EQ(get_le32(out.file, 56), 40u);
}

INSTANTIATE_TEST_SUITE_P(
    Flags, ExistingGainChunk,
    testing::Values(ExistingGainCase{"update", true, false, half_bytes},
                    ExistingGainCase{"updateAndWrite", true, true, half_bytes},
                    ExistingGainCase{"neither", false, false, quarter_bytes},
                    ExistingGainCase{"writeOnly", false, true, quarter_bytes}),
    [](const testing::TestParamInfo<ExistingGainCase>& info) { return std::string(info.param.name); });

// A gain chunk away from fmt is updated where it stands, with a bext chunk
// patched on the way, and no second one is added: the header differs from
// the input's only in the value and the patched fields.
TEST(GainChunk, UpdatedWhereverItStandsAndNeverDoubled) {
    struct Row {
        const char* name;
        WavBuilder builder;
    };
    const Bytes bext(602, 0);
    const Row rows[] = {
        {"behind LIST after fmt", stereo_16bit_input(10).chunk_after_fmt("LIST", {1, 2, 3}).chunk_after_fmt("gain", quarter_bytes)},
        {"before fmt", stereo_16bit_input(10).chunk_before_fmt("gain", quarter_bytes).chunk_before_fmt("LIST", {1, 2, 3})},
        {"between bext and data", stereo_16bit_input(10).chunk_after_fmt("bext", bext).chunk_after_fmt("gain", quarter_bytes)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        Input input = wav_input(row.builder);
        ASSERT_TRUE(input.info.has_gain_chunk);
        const auto gain_at = static_cast<size_t>(input.info.layout.gain_chunk);
        const size_t data_at = static_cast<size_t>(input.info.layout.sound_chunk);
        set_output(input, SampleFormat::wav_signed_16, 2, 44100);
        input.output.update_gain_chunk = true;
        input.output.write_gain_chunk = true;
        input.output.stored_scale = 0.5;
        input.output.bext_loudness = BextLoudness{-23.0, 5.0, -1.0, -20.0, -21.0};
        input.output.raise_bext_version = true;

        Written out = write_output(dir.file("out.wav"), input, 10);
        ASSERT_TRUE(out.closed);
        ASSERT_EQ(out.file.size(), input.file.size());
        EXPECT_EQ(id_at(out.file, gain_at), "gain");
        EXPECT_EQ(slice(out.file, gain_at + 8, 8), half_bytes);
        EXPECT_EQ(id_at(out.file, data_at), "data");
        Bytes expected = slice(input.file, 0, data_at);
        std::copy(half_bytes.begin(), half_bytes.end(), expected.begin() + static_cast<std::ptrdiff_t>(gain_at + 8));
        Bytes header = slice(out.file, 0, data_at);
        for (size_t i = 0; i + 4 <= header.size(); ++i)
            if (id_at(header, i) == "bext") {
                // The version and loudness fields, which the bext tests cover.
                std::copy(expected.begin() + static_cast<std::ptrdiff_t>(i + 8 + 346), expected.begin() + static_cast<std::ptrdiff_t>(i + 8 + 348), header.begin() + static_cast<std::ptrdiff_t>(i + 8 + 346));
                std::copy(expected.begin() + static_cast<std::ptrdiff_t>(i + 8 + 412), expected.begin() + static_cast<std::ptrdiff_t>(i + 8 + 422), header.begin() + static_cast<std::ptrdiff_t>(i + 8 + 412));
                EXPECT_EQ(get_le16(out.file, i + 8 + 346), 2u) << "bext patched";
            }
        EXPECT_EQ(header, expected);
    }
}

// The chunks ahead of fmt are copied as they are, in pieces when large; text
// that looks like an id inside one is left alone; the fmt body beyond its
// 16 plain bytes stays, and the gain chunk goes behind its pad byte.
TEST(HeaderWalk, FindsFmtBehindOtherChunksAndInsertsAfterItsPad) {
    struct Row {
        const char* name;
        WavBuilder builder;
        size_t fmt_at;
        size_t gain_at;
    };
    Bytes decoy = {'f', 'm', 't', ' ', 16, 0, 0, 0, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    Bytes large(200001);
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<unsigned char>(i * 7);
    const Row rows[] = {
        {"decoyBeforeFmt", WavBuilder{}.channels(1).chunk_before_fmt("LIST", decoy).samples({0.5, -0.5}),
         12 + 8 + 20, 12 + 8 + 20 + 24},
        {"oddFmt", WavBuilder{}.channels(1).fmt_size(19).samples({0.5, -0.5}), 12, 12 + 8 + 20},
        {"largeChunkBeforeFmt", WavBuilder{}.channels(1).chunk_before_fmt("JUNK", large).samples({0.5, -0.5}),
         12 + 8 + 200002, 12 + 8 + 200002 + 24},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        Input input = wav_input(row.builder);
        set_output(input, SampleFormat::wav_unsigned_8, 1, 22050);
        input.output.write_gain_chunk = true;
        input.output.stored_scale = 0.5;
        const size_t kept_header = row.builder.data_offset();

        Written out = write_output(dir.file("out.wav"), input, 2);
        ASSERT_TRUE(out.closed);
        ASSERT_EQ(out.file.size(), kept_header + 16 + 2);
        EXPECT_TRUE(slice(out.file, 12, row.fmt_at - 12) == slice(input.file, 12, row.fmt_at - 12));
        EXPECT_EQ(slice(out.file, row.fmt_at + 24, row.gain_at - row.fmt_at - 24),
                  slice(input.file, row.fmt_at + 24, row.gain_at - row.fmt_at - 24));
        EXPECT_EQ(id_at(out.file, row.fmt_at), "fmt ");
        EXPECT_EQ(get_le16(out.file, row.fmt_at + 8), 1u);
        EXPECT_EQ(get_le32(out.file, row.fmt_at + 12), 22050u);
        EXPECT_EQ(get_le16(out.file, row.fmt_at + 22), 8u);
        EXPECT_EQ(id_at(out.file, row.gain_at), "gain");
        EXPECT_EQ(slice(out.file, row.gain_at + 8, 8), half_bytes);
        EXPECT_EQ(id_at(out.file, row.gain_at + 16), "data");
        EXPECT_EQ(get_le32(out.file, row.gain_at + 20), 2u);
    }
}

struct TrailingCase {
    const char* name;
    int input_bits;
    int input_frames;
    SampleFormat output_format;
    int output_bytes_per_sample;
    int output_frames;
    bool write_gain_chunk;
};

class TrailingChunks : public testing::TestWithParam<TrailingCase> {};

// A LIST chunk behind the data survives byte for byte; the old data's pad is
// dropped and the new data gets its own when its size is odd.
TEST_P(TrailingChunks, FollowTheNewDataAndCountInRiffSize) {
    const TrailingCase& row = GetParam();
    TempDir dir;
    const Bytes list_body = {'I', 'N', 'A', 'M', 1, 0, 0, 0, 'x'};
    Bytes list_chunk = {'L', 'I', 'S', 'T', 9, 0, 0, 0};
    list_chunk.insert(list_chunk.end(), list_body.begin(), list_body.end());
    list_chunk.push_back(0);

    Input input = wav_input(WavBuilder{}
                                .channels(1)
                                .bits(row.input_bits)
                                .samples(std::vector<double>(static_cast<size_t>(row.input_frames), 0.1))
                                .chunk_after_data("LIST", list_body));
    set_output(input, row.output_format, 1, 44100);
    input.output.write_gain_chunk = row.write_gain_chunk;

    Written out = write_output(dir.file("out.wav"), input, row.output_frames);
    ASSERT_TRUE(out.closed);
    const size_t header = row.write_gain_chunk ? 60 : 44;
    const size_t data_bytes = static_cast<size_t>(row.output_frames * row.output_bytes_per_sample);
    const size_t data_end = header + data_bytes + data_bytes % 2;
    ASSERT_EQ(out.file.size(), data_end + list_chunk.size());
    EXPECT_EQ(get_le32(out.file, header - 4), data_bytes);
    if (data_bytes % 2 != 0) {
        EXPECT_EQ(out.file[data_end - 1], 0);
    }
    EXPECT_EQ(slice(out.file, data_end, list_chunk.size()), list_chunk);
    EXPECT_EQ(get_le32(out.file, 4), out.file.size() - 8);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, TrailingChunks,
    testing::Values(TrailingCase{"evenToEven", 16, 4, SampleFormat::wav_signed_16, 2, 6, false},
                    TrailingCase{"oddInputPadDropped", 8, 3, SampleFormat::wav_unsigned_8, 1, 4, false},
                    TrailingCase{"oddOutputGetsPad", 8, 4, SampleFormat::wav_unsigned_8, 1, 5, false},
                    TrailingCase{"oddToOdd", 8, 3, SampleFormat::wav_unsigned_8, 1, 5, false},
                    TrailingCase{"widerOutput", 8, 3, SampleFormat::wav_signed_32, 4, 3, false},
                    TrailingCase{"withInsertedGainChunk", 16, 4, SampleFormat::wav_signed_24, 3, 3, true}),
    [](const testing::TestParamInfo<TrailingCase>& info) { return std::string(info.param.name); });

// The reader's side of the contract: the chunk positions it records and the
// data end are what the writer patches and copies from.
TEST(ReaderHandshake, FileOpenedWithKeepHeaderIsRewritten) {
    TempDir dir;
    const Bytes list_body = {'I', 'C', 'M', 'T', 2, 0, 0, 0, 'o', 'k'};
    Input input = opened_input(WavBuilder{}
                                   .channels(1)
                                   .bits(8)
                                   .gain_chunk(0.25)
                                   .int_samples({1, 2, 3})
                                   .chunk_after_data("LIST", list_body)
                                   .bytes());
    ASSERT_TRUE(input.info.has_gain_chunk);
    set_output(input, SampleFormat::wav_signed_16, 1, input.info.sample_rate);
    input.output.update_gain_chunk = true;
    input.output.stored_scale = 0.5;

    Written out = write_output(dir.file("out.wav"), input, 3);
    ASSERT_TRUE(out.closed);
    const Bytes& file = out.file;
    ASSERT_EQ(file.size(), 60u + 6u + 8u + list_body.size());
    EXPECT_EQ(get_le16(file, 34), 16u);
    EXPECT_EQ(slice(file, 44, 8), half_bytes);
    EXPECT_EQ(get_le32(file, 56), 6u);
    EXPECT_EQ(id_at(file, 66), "LIST");
    EXPECT_EQ(slice(file, 74, list_body.size()), list_body);
    EXPECT_EQ(get_le32(file, 4), file.size() - 8);
}

// A WAV output of an AIFF input gets a plain header, with the AIFF text
// chunks as LIST INFO before the data: NAME "x" is INAM "x" and its
// terminator, a list of 4 + 8 + 2 bytes.
TEST(CanonicalHeader, BuiltForAnInputOfAnotherContainer) {
    struct Row {
        const char* name;
        SampleFormat format;
        uint32_t format_tag;
        uint32_t bits;
        bool gain;
    };
    for (const Row& row : {Row{"pcm16", SampleFormat::wav_signed_16, 1, 16, false},
                           Row{"float32", SampleFormat::wav_float_32, 3, 32, false},
                           Row{"float32 with gain", SampleFormat::wav_float_32, 3, 32, true},
                           Row{"unsigned8 with gain", SampleFormat::wav_unsigned_8, 1, 8, true}}) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        Input input = opened_input(
            AiffBuilder{}.channels(2).rate(48000).chunk_before_comm("NAME", ascii("x")).samples({0.1, 0.2, 0.3, 0.4})
                .bytes());
        set_output(input, row.format, 2, 48000);
        input.output.write_gain_chunk = row.gain;
        input.output.stored_scale = 0.5;

        Written out = write_output(dir.file("out.wav"), input, 5);
        ASSERT_TRUE(out.closed);
        const uint32_t bits = row.bits;
        // Float: the fmt extension size and a fact chunk behind fmt and gain.
        const bool pcm = row.format_tag == 1;
        const size_t fmt_end = pcm ? 36 : 38;
        const size_t fact_at = fmt_end + (row.gain ? 16 : 0);
        const size_t list_at = fact_at + (pcm ? 0 : 12);
        const size_t header = list_at + 22 + 8;
        const uint32_t data_bytes = bits / 8 * 10;
        ASSERT_EQ(out.file.size(), header + data_bytes);
        EXPECT_EQ(id_at(out.file, 0), "RIFF");
        EXPECT_EQ(get_le32(out.file, 4), out.file.size() - 8);
        EXPECT_EQ(id_at(out.file, 8), "WAVE");
        EXPECT_EQ(id_at(out.file, 12), "fmt ");
        EXPECT_EQ(get_le32(out.file, 16), pcm ? 16u : 18u);
        EXPECT_EQ(get_le16(out.file, 20), row.format_tag);
        EXPECT_EQ(get_le16(out.file, 22), 2u);
        EXPECT_EQ(get_le32(out.file, 24), 48000u);
        EXPECT_EQ(get_le32(out.file, 28), 2u * 48000u * bits / 8);
        EXPECT_EQ(get_le16(out.file, 32), 2u * bits / 8);
        EXPECT_EQ(get_le16(out.file, 34), bits);
        if (!pcm) {
            EXPECT_EQ(get_le16(out.file, 36), 0u) << "extension size";
        }
        if (row.gain) {
            EXPECT_EQ(id_at(out.file, fmt_end), "gain");
            EXPECT_EQ(get_le32(out.file, fmt_end + 4), 8u);
            EXPECT_EQ(slice(out.file, fmt_end + 8, 8), half_bytes);
        }
        if (!pcm) {
            EXPECT_EQ(id_at(out.file, fact_at), "fact");
            EXPECT_EQ(get_le32(out.file, fact_at + 4), 4u);
            EXPECT_EQ(get_le32(out.file, fact_at + 8), 5u) << "frames written";
        }
        EXPECT_EQ(id_at(out.file, list_at), "LIST");
        EXPECT_EQ(get_le32(out.file, list_at + 4), 14u);
        EXPECT_EQ(slice(out.file, list_at + 8, 14), (Bytes{'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 2, 0, 0, 0, 'x', 0}));
        EXPECT_EQ(id_at(out.file, header - 8), "data");
        EXPECT_EQ(get_le32(out.file, header - 4), data_bytes);
    }
}

// Points fd 1 at another file for the life of the object.
class StandardOutputRedirect {
public:
    explicit StandardOutputRedirect(const std::string& path) {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDOUT_FILENO);
        close(fd);
    }
    ~StandardOutputRedirect() {
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }
    StandardOutputRedirect(const StandardOutputRedirect&) = delete;
    StandardOutputRedirect& operator=(const StandardOutputRedirect&) = delete;

private:
    int saved_ = -1;
};

struct StreamCase {
    const char* name;
    SampleFormat format;
    int channels;
    std::optional<uint32_t> frames;  // known before the first sample
    int frames_written;
    bool closes;
    size_t length;                   // of the stream
    uint32_t container_size;         // RIFF or FORM
    uint32_t sound_size;             // data or SSND
    uint32_t comm_frames;            // AIFF
};

class StandardOutput : public testing::TestWithParam<StreamCase> {};

// Standard output cannot be rewritten: the one header declares the final
// sizes when the frames are known (what streaming writers declare when not),
// carries the value to record, and nothing but a pad byte follows the
// samples. A stream shorter than it declared fails. Closing leaves fd 1 usable.
TEST_P(StandardOutput, DeclaresItsSizesAtOnceAndLeavesFdOneOpen) {
    const StreamCase& row = GetParam();
    TempDir dir;
    const std::string captured = dir.file("stdout");
    Input input = wav_input(stereo_16bit_input(10).chunk_after_data("LIST", Bytes(4, 'y')));
    set_output(input, row.format, row.channels, 44100);
    input.output.to_stdout = true;
    input.output.write_gain_chunk = true;
    input.output.stored_scale = 0.5;
    input.output.frames = row.frames;
    {
        StandardOutputRedirect redirect(captured);
        std::optional<OutputFile> out = open_output("unused", input.output, input.info, input.stream.get(), 0600);
        ASSERT_TRUE(out);
        ASSERT_TRUE(write_block(*out, row.channels, row.frames_written));
        EXPECT_EQ(close_output(input.stream.get(), *out, input.info), row.closes);
        EXPECT_EQ(write(STDOUT_FILENO, "!", 1), 1);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("unused")));
    Bytes file = read_file(captured);
    ASSERT_EQ(file.size(), row.length + 1);
    EXPECT_EQ(file.back(), '!');
    if (format_row(row.format).container == Container::wav) {
        EXPECT_EQ(get_le32(file, 4), row.container_size);
        EXPECT_EQ(slice(file, 44, 8), half_bytes);
        EXPECT_EQ(get_le32(file, 56), row.sound_size);
    } else {
        EXPECT_EQ(get_be32(file, 4), row.container_size);
        EXPECT_EQ(get_be32(file, 22), row.comm_frames);
        EXPECT_EQ(get_be32(file, 42), row.sound_size);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, StandardOutput,
    testing::Values(StreamCase{"wavKnown", SampleFormat::wav_signed_16, 2, 10, 10, true, 100, 92, 40, 0},
                    StreamCase{"wavOddKnownWithPad", SampleFormat::wav_unsigned_8, 1, 5, 5, true, 66, 58, 5, 0},
                    StreamCase{"wavUnknown", SampleFormat::wav_signed_16, 2, std::nullopt, 10, true, 100,
                               0xFFFFFFFFu, 0xFFFFFFFFu, 0},
                    StreamCase{"aiffKnown", SampleFormat::aiff_signed_16, 2, 10, 10, true, 94, 86, 48, 10},
                    StreamCase{"aiffUnknown", SampleFormat::aiff_signed_16, 2, std::nullopt, 10, true, 94, 46, 8,
                               0},
                    StreamCase{"shorterThanDeclared", SampleFormat::wav_signed_16, 2, 10, 9, false, 96, 92, 40,
                               0}),
    [](const testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

struct PromotionCase {
    const char* name;
    Bytes input;                      // 2 channels, 16 bits
    uint64_t largest_riff_size;       // past which the output is RF64
    std::vector<std::string> chunks;  // of the output, after "WAVE", up to data
    uint32_t ds64_size;               // 0: no ds64
};

std::ostream& operator<<(std::ostream& out, const PromotionCase& c) { return out << c.name; }

Bytes junk(size_t length, unsigned char fill) { return Bytes(length, fill); }

class RiffPromotion : public testing::TestWithParam<PromotionCase> {};

// A WAV output whose sizes, known at open, pass what RIFF can declare is
// RF64: a leading JUNK chunk of 28 bytes or more becomes ds64 with its size
// kept (its bytes after the 28 of ds64 as they were), else a 28-byte ds64
// goes right after "WAVE"; the data size field says 0xFFFFFFFF, ds64 holds
// the sizes. The limit is made small so that a small file shows it.
TEST_P(RiffPromotion, TurnsJunkIntoDs64OrInsertsIt) {
    const PromotionCase& row = GetParam();
    TempDir dir;
    const int frames = 10;
    const uint64_t data_bytes = 4 * frames;
    Input input = opened_input(row.input);
    set_output(input, SampleFormat::wav_signed_16, 2, 44100);
    input.output.frames = frames;
    const std::string path = dir.file("out.wav");
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    std::optional<OutputFile> out =
        open_output_on(fd, input.output, input.info, input.stream.get(), row.largest_riff_size);
    ASSERT_TRUE(out) << std::strerror(errno);
    ASSERT_TRUE(write_block(*out, 2, frames));
    ASSERT_TRUE(close_output(input.stream.get(), *out, input.info)) << std::strerror(errno);
    const Bytes file = read_file(path);

    std::vector<std::string> chunks;
    size_t data_at = 0;
    for (size_t at = 12; at + 8 <= file.size(); at += 8 + get_le32(file, at + 4) + (get_le32(file, at + 4) & 1u)) {
        chunks.push_back(id_at(file, at));
        if (chunks.back() == "data") {
            data_at = at;
            break;
        }
    }
    EXPECT_EQ(chunks, row.chunks);
    ASSERT_GT(data_at, 0u);
    ASSERT_EQ(file.size(), data_at + 8 + data_bytes);
    const auto le64 = [&](size_t at) { return get_le32(file, at) | uint64_t{get_le32(file, at + 4)} << 32; };
    EXPECT_EQ(id_at(file, 8), "WAVE");
    if (row.ds64_size == 0) {
        EXPECT_EQ(id_at(file, 0), "RIFF");
        EXPECT_EQ(get_le32(file, 4), file.size() - 8);
        EXPECT_EQ(get_le32(file, data_at + 4), data_bytes);
        EXPECT_EQ(slice(file, 12, data_at - 12), slice(row.input, 12, data_at - 12));
        return;
    }
    EXPECT_EQ(id_at(file, 0), "RF64");
    EXPECT_EQ(get_le32(file, 4), 0xFFFFFFFFu);
    EXPECT_EQ(get_le32(file, 16), row.ds64_size);
    EXPECT_EQ(le64(20), file.size() - 8);
    EXPECT_EQ(le64(28), data_bytes);
    EXPECT_EQ(le64(36), static_cast<uint64_t>(frames));
    EXPECT_EQ(get_le32(file, 44), 0u) << "table length";
    EXPECT_EQ(get_le32(file, data_at + 4), 0xFFFFFFFFu);
    // What follows ds64 up to the data is the input's from its first chunk
    // on, or from behind the JUNK that ds64 took the place of.
    const size_t ds64_end = 20 + row.ds64_size + (row.ds64_size & 1u);
    const bool junk_taken = id_at(row.input, 12) == "JUNK" && get_le32(row.input, 16) == row.ds64_size;
    const size_t input_from = junk_taken ? ds64_end : 12;
    if (id_at(row.input, 0) == "RIFF") {
        EXPECT_EQ(slice(file, ds64_end, data_at - ds64_end), slice(row.input, input_from, data_at - ds64_end));
    }
    if (junk_taken) {
        EXPECT_EQ(slice(file, 48, ds64_end - 48), slice(row.input, 48, ds64_end - 48));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Headers, RiffPromotion,
    testing::Values(
        PromotionCase{"junk28BecomesDs64", stereo_16bit_input(10).chunk_before_fmt("JUNK", junk(28, 0)).bytes(), 40,
                      {"ds64", "fmt ", "data"}, 28},
        PromotionCase{"longerJunkKeepsItsSize",
                      stereo_16bit_input(10).chunk_before_fmt("JUNK", junk(41, 'j')).chunk_after_fmt("LIST", junk(6, 'l'))
                          .bytes(),
                      40, {"ds64", "fmt ", "LIST", "data"}, 41},
        PromotionCase{"shortJunkStaysAndDs64IsInserted",
                      stereo_16bit_input(10).chunk_before_fmt("JUNK", junk(24, 0)).bytes(), 40,
                      {"ds64", "JUNK", "fmt ", "data"}, 28},
        PromotionCase{"junkNotFirstStays",
                      stereo_16bit_input(10).chunk_before_fmt("LIST", junk(4, 'l')).chunk_before_fmt("JUNK", junk(28, 0))
                          .bytes(),
                      40, {"ds64", "LIST", "JUNK", "fmt ", "data"}, 28},
        PromotionCase{"noJunkDs64IsInserted", stereo_16bit_input(10).bytes(), 40, {"ds64", "fmt ", "data"}, 28},
        PromotionCase{"plainHeaderForAiffInput", AiffBuilder{}.channels(2).samples(std::vector<double>(20, 0.25)).bytes(),
                      40, {"ds64", "fmt ", "data"}, 28},
        PromotionCase{"withinTheLimitStaysRiff", stereo_16bit_input(10).chunk_before_fmt("JUNK", junk(28, 0)).bytes(),
                      0xFFFFFFFFu, {"JUNK", "fmt ", "data"}, 0}),
    [](const testing::TestParamInfo<PromotionCase>& info) { return std::string(info.param.name); });

TEST(OpenOutput, CreatesExclusivelyWithTheGivenMode) {
    TempDir dir;
    Input input = wav_input(stereo_16bit_input(2));
    set_output(input, SampleFormat::wav_signed_16, 2, 44100);

    const std::string taken = dir.file("taken");
    write_file(taken, {1, 2, 3});
    errno = 0;
    EXPECT_FALSE(open_output(taken, input.output, input.info, input.stream.get(), 0600));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(read_file(taken), (Bytes{1, 2, 3}));

    EXPECT_FALSE(open_output(dir.file("missing/out.wav"), input.output, input.info, input.stream.get(), 0600));
    EXPECT_EQ(errno, ENOENT);

    mode_t old_mask = umask(022);
    std::optional<OutputFile> out =
        open_output(dir.file("new.wav"), input.output, input.info, input.stream.get(), 0640);
    umask(old_mask);
    ASSERT_TRUE(out);
    struct stat status;
    ASSERT_EQ(stat(dir.file("new.wav").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);
}

// No output is left behind when no header can be written for it.
TEST(OpenOutput, RefusesWhatItCannotWriteAndRemovesTheFile) {
    TempDir dir;
    const Bytes tagged = stereo_16bit_input(2).chunk_before_fmt("LIST", Bytes(300, 't')).bytes();
    Input read_only_format = opened_input(tagged);
    set_output(read_only_format, SampleFormat::aiff_signed_8, 2, 44100);
    // The layout describes another file than the stream now holds.
    Input changed = opened_input(tagged);
    set_output(changed, SampleFormat::wav_signed_16, 2, 44100);
    changed.stream = memory_stream(stereo_16bit_input(2).chunk_before_fmt("LIST", Bytes(302, 't')).bytes());
    // Cut inside the chunk before fmt.
    Input cut = opened_input(tagged);
    set_output(cut, SampleFormat::wav_signed_16, 2, 44100);
    cut.stream = memory_stream(slice(tagged, 0, 200));
    // More samples than the 32-bit sound size can count, in AIFF, which has
    // no 64-bit form (WAV becomes RF64).
    Input too_long = opened_input(tagged);
    set_output(too_long, SampleFormat::aiff_signed_16, 2, 44100);
    too_long.output.frames = 0x40000000u;
    struct Row {
        const char* name;
        Input* input;
        int error;
    };
    for (const Row& row : {Row{"read-only format", &read_only_format, EINVAL},
                           Row{"input changed", &changed, EINVAL}, Row{"input cut short", &cut, EIO},
                           Row{"too long", &too_long, EFBIG}}) {
        SCOPED_TRACE(row.name);
        errno = 0;
        EXPECT_FALSE(
            open_output(dir.file("out.wav"), row.input->output, row.input->info, row.input->stream.get(), 0600));
        EXPECT_EQ(errno, row.error);
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.wav")));
    }
}

// Full disks and size limits: the writes are buffered, so the failure may
// only show when the output is finished; either way close_output says so.
TEST(WriteFailure, ReportedByCloseOutput) {
    TempDir dir;
    {
        SCOPED_TRACE("standard output on a full device");
        Input input = wav_input(stereo_16bit_input(2));
        set_output(input, SampleFormat::wav_signed_16, 2, 44100);
        input.output.to_stdout = true;
        int full = open("/dev/full", O_WRONLY);
        if (full < 0) GTEST_SKIP() << "/dev/full is missing";
        std::fflush(stdout);
        int saved = dup(STDOUT_FILENO);
        dup2(full, STDOUT_FILENO);
        close(full);
        std::optional<OutputFile> out = open_output("", input.output, input.info, input.stream.get(), 0);
        bool closed = true;
        if (out) {
            write_block(*out, 2, 100);
            closed = close_output(nullptr, *out, input.info);
        }
        dup2(saved, STDOUT_FILENO);
        close(saved);
        ASSERT_TRUE(out);
        EXPECT_FALSE(closed);
    }
    {
        SCOPED_TRACE("file beyond the size limit");
        Input input = wav_input(stereo_16bit_input(2).chunk_after_data("LIST", Bytes(8, 'z')));
        set_output(input, SampleFormat::wav_signed_16, 2, 44100);
        std::optional<OutputFile> out =
            open_output(dir.file("limited.wav"), input.output, input.info, input.stream.get(), 0600);
        ASSERT_TRUE(out);
        struct rlimit old_limit;
        getrlimit(RLIMIT_FSIZE, &old_limit);
        struct rlimit limit = old_limit;
        limit.rlim_cur = 1000;
        auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &limit);
        write_block(*out, 2, 4096);
        bool closed = close_output(input.stream.get(), *out, input.info);
        setrlimit(RLIMIT_FSIZE, &old_limit);
        std::signal(SIGXFSZ, old_handler);
        EXPECT_FALSE(closed);
    }
    {
        SCOPED_TRACE("trailing chunks that cannot be read");
        Input input = wav_input(stereo_16bit_input(2).chunk_after_data("LIST", Bytes(8, 'z')));
        set_output(input, SampleFormat::wav_signed_16, 2, 44100);
        const std::string input_path = dir.file("input.wav");
        write_file(input_path, input.file);
        FileHandle write_only(std::fopen(input_path.c_str(), "ab"));
        std::optional<OutputFile> out =
            open_output(dir.file("copy.wav"), input.output, input.info, input.stream.get(), 0600);
        ASSERT_TRUE(out);
        write_block(*out, 2, 2);
        EXPECT_FALSE(close_output(write_only.get(), *out, input.info));
    }
}

TEST(StoredScale, LittleEndianDoubleBytes) {
    struct Row {
        double value;
        Bytes bytes;
    };
    const Row rows[] = {
        {1.0, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        {-0.5, {0, 0, 0, 0, 0, 0, 0xE0, 0xBF}},
        {0.1, {0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F}},
        {-3.0, {0, 0, 0, 0, 0, 0, 0x08, 0xC0}},
        {0.0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {-0.0, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Row& row : rows) {
        unsigned char bytes[8];
        encode_stored_scale(row.value, bytes);
        EXPECT_EQ(Bytes(bytes, bytes + 8), row.bytes) << row.value;
    }
}

}  // namespace
