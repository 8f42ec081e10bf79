#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "input/audio_input.h"
#include "input/input_test_support.h"
#include "support/audio_fixtures.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

const std::string eof_chunk = "Warning: Unexpected EOF in AIFF chunk\n";
const std::string no_comm = "Warning: No common chunk found in AIFF file\n";
const std::string no_ssnd = "Warning: No SSND chunk found in AIFF file\n";
const std::string short_comm = "Warning: Truncated common chunk in AIFF header\n";
const std::string eof_comm = "Warning: Unexpected EOF in reading AIFF header\n";
const std::string short_aifc = "Warning: AIFF-C header truncated.\n";
const std::string corrupt_ssnd = "Warning: Corrupted SSND chunk in AIFF header\n";
const std::string eof_ssnd = "Warning: Unexpected EOF reading AIFF header\n";
const std::string unsupported =
    "Warning: Quelvane does not support this type of AIFF/AIFC file\n Must be 8 or 16 bit PCM.\n";

AiffBuilder plain() { return AiffBuilder{}.int_samples({1, 2, 3, 4}); }

// Offset just after the COMM body of plain(): FORM header and an 18-byte COMM.
constexpr size_t after_comm = 12 + 8 + 18;

Bytes bare_form() {
    Bytes b = ascii("FORM");
    put_be32(b, 4);
    for (unsigned char c : ascii("AIFF")) b.push_back(c);
    return b;
}

const std::vector<FailureRow>& failure_rows() {
    static const std::vector<FailureRow> rows = {
        {"bare_form_header", bare_form, {}, eof_chunk + no_comm, false},
        {"chunk_before_comm_runs_past_end_of_pipe",
         [] {
             Bytes b = plain().chunk_before_comm("NAME", Bytes(3000, 'n')).bytes();
             b.resize(12 + 8 + 1000);
             return b;
         },
         {.through_pipe = true}, no_comm, false},
        {"comm_of_16_bytes", [] { return plain().comm_size(16).bytes(); }, {}, short_comm, false},
        {"comm_cut_short",
         [] {
             Bytes b = plain().bytes();
             b.resize(12 + 8 + 10);
             return b;
         },
         {}, eof_comm, false},
        {"comm_tail_cut_short_on_pipe",
         [] {
             Bytes b = plain().comm_size(400).bytes();
             b.resize(12 + 8 + 100);
             return b;
         },
         {.through_pipe = true}, eof_comm, false},
        {"aifc_comm_of_18_bytes", [] { return plain().aifc().comm_size(18).bytes(); }, {}, short_aifc, false},
        {"aifc_compressed_fl32", [] { return plain().aifc("fl32").bytes(); }, {},
         "Warning: Can't handle compressed AIFF-C (fl32)\n", false},
        {"aifc_compressed_ulaw", [] { return plain().aifc("ulaw").bytes(); }, {},
         "Warning: Can't handle compressed AIFF-C (ulaw)\n", false},
        {"file_ends_after_comm", [] { return plain().no_ssnd().bytes(); }, {}, eof_chunk + no_ssnd, false},
        {"chunk_after_comm_runs_past_end_of_pipe",
         [] {
             Bytes b = plain().chunk_after_comm("ANNO", Bytes(3000, 'a')).bytes();
             b.resize(after_comm + 8 + 1000);
             return b;
         },
         {.through_pipe = true}, no_ssnd, false},
        {"ssnd_before_comm", [] { return plain().ssnd_before_comm().bytes(); }, {}, "", true},
        {"ssnd_before_comm_on_pipe", [] { return plain().ssnd_before_comm().bytes(); }, {.through_pipe = true},
         "Warning: AIFF sound data before the common chunk can only be read from a file, not from a pipe\n", false},
        {"ssnd_body_of_6_bytes",
         [] {
             Bytes b = plain().no_ssnd().bytes();
             for (unsigned char c : ascii("SSND")) b.push_back(c);
             put_be32(b, 6);
             b.insert(b.end(), 6, 0);
             return b;
         },
         {}, corrupt_ssnd, false},
        {"ssnd_offset_and_block_size_missing",
         [] {
             Bytes b = plain().bytes();
             b.resize(after_comm + 8 + 5);
             return b;
         },
         {}, eof_ssnd, false},
        {"block_size_4096", [] { return plain().block_size(4096).bytes(); }, {}, unsupported, false},
        {"pcm_24_bit", [] { return AiffBuilder{}.bits(24).int_samples({1}).bytes(); }, {}, unsupported, false},
        {"zero_channels", [] { return AiffBuilder{}.channels(0).bytes(); }, {}, "Warning: AIFF file has no channels\n", false},
        {"negative_channels", [] { return AiffBuilder{}.channels(-2).bytes(); }, {}, "Warning: AIFF file has no channels\n",
         false},
        {"name_chunk_of_5_bytes_before_comm", [] { return plain().chunk_before_comm("NAME", ascii("abcde")).bytes(); }, {},
         "", true},
        {"comm_of_odd_size", [] { return plain().aifc().comm_size(23).bytes(); }, {}, "", true},
        {"comm_of_odd_size_on_pipe", [] { return plain().aifc().comm_size(23).bytes(); }, {.through_pipe = true}, "", true},
        {"aifc_comm_of_38_bytes", [] { return plain().aifc("NONE").bytes(); }, {}, "", true},
        {"aifc_comm_of_400_bytes_on_pipe", [] { return plain().aifc("sowt").comm_size(400).bytes(); },
         {.through_pipe = true}, "", true},
    };
    return rows;
}

class AiffFailureTable : public testing::TestWithParam<FailureRow> {};

TEST_P(AiffFailureTable, PrintsItsMessagesAndOpensOrRefuses) {
    const FailureRow& row = GetParam();
    OpenedInput input = open_input(row.file(), row.request);
    EXPECT_EQ(input.messages, row.messages);
    EXPECT_EQ(input.opened(), row.opens);
    if (row.opens) {
        EXPECT_EQ(input.row, &input_formats[1]);
        EXPECT_EQ(read_all_frames(input)[0], (std::vector<double>{1 / 32768.0, 2 / 32768.0, 3 / 32768.0, 4 / 32768.0}));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, AiffFailureTable, testing::ValuesIn(failure_rows()),
                         [](const testing::TestParamInfo<FailureRow>& info) { return std::string(info.param.name); });

TEST(AiffReader, SampleRateBytesDecode) {
    struct RateCase {
        Bytes bytes;
        int rate;
    };
    const RateCase cases[] = {
        {{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, 44100},
        {{0x40, 0x0D, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, 22050},
        {{0x40, 0x0B, 0xFA, 0x00, 0, 0, 0, 0, 0, 0}, 8000},
        {{0x40, 0x0F, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}, 96000},
        {{0xC0, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, 44100},               // the sign bit is ignored
        {{0x40, 0x0E, 0xAC, 0x44, 0x80, 0, 0, 0, 0, 0}, 44100},            // a fraction is truncated
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
        {{0x7F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}, 0},                      // infinity
        {{0x7F, 0xFF, 0xC0, 0, 0, 0, 0, 0, 0, 1}, 0},                      // not a number
        {{0x40, 0x1E, 0x80, 0, 0, 0, 0, 0, 0, 0}, 0},                      // 2^31 does not fit an int
        {{0x40, 0x1D, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 0}, 2147483647},    // the largest that does
    };
    for (const RateCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        OpenedInput input = open_input(plain().rate_bytes(c.bytes).bytes());
        ASSERT_TRUE(input.opened()) << input.messages;
        EXPECT_EQ(input.info.sample_rate, c.rate);
    }
}

struct FormatRow {
    const char* name;
    std::function<AiffBuilder()> builder;
    SampleFormat sample_format;
    int bits;
    bool big_endian;
};

const std::vector<FormatRow>& format_rows() {
    using enum SampleFormat;
    static const std::vector<FormatRow> rows = {
        {"aiff_16_bit", [] { return AiffBuilder{}; }, aiff_signed_16, 16, true},
        {"aiff_8_bit", [] { return AiffBuilder{}.bits(8); }, aiff_signed_8, 8, true},
        {"aifc_none_8_bit", [] { return AiffBuilder{}.aifc("NONE").bits(8); }, aifc_signed_8, 8, true},
        {"aifc_none_16_bit", [] { return AiffBuilder{}.aifc("NONE"); }, aifc_signed_16, 16, true},
        {"aifc_sowt_16_bit", [] { return AiffBuilder{}.aifc("sowt"); }, aiff_signed_16_little_endian, 16, false},
        {"aifc_sowt_8_bit", [] { return AiffBuilder{}.aifc("sowt").bits(8); }, aifc_signed_8, 8, false},
    };
    return rows;
}

class AiffFormats : public testing::TestWithParam<FormatRow> {};

TEST_P(AiffFormats, OpenWithTheirSampleFormatAndByteOrderAndDeliverTheirSamples) {
    const FormatRow& row = GetParam();
    const std::vector<double> samples = {-1.0, 0.0, 0.5, -0.25, 127 / 128.0, -1 / 128.0};
    const AiffBuilder builder = row.builder().channels(2).rate(22050).samples(samples);
    OpenedInput input = open_input(builder.bytes(), {.keep_header = true});
    ASSERT_TRUE(input.opened()) << input.messages;
    EXPECT_EQ(input.messages, "");
    EXPECT_EQ(input.info.sample_format, row.sample_format);
    EXPECT_EQ(input.info.bits_per_sample, row.bits);
    EXPECT_EQ(input.info.big_endian, row.big_endian);
    EXPECT_EQ(input.info.reader_state.big_endian, row.big_endian ? 1 : 0);
    EXPECT_TRUE(input.info.reader_state.signed_8bit);
    EXPECT_EQ(input.info.channels, 2);
    EXPECT_EQ(input.info.sample_rate, 22050);
    EXPECT_EQ(input.info.frame_count, 3u);
    EXPECT_EQ(input.info.read, read_pcm_frames);
    EXPECT_FALSE(input.info.has_gain_chunk);
    EXPECT_TRUE(input.info.layout.kept);
    EXPECT_EQ(input.info.layout.container, Container::aiff);
    EXPECT_EQ(ftello(input.file.get()), static_cast<off_t>(builder.data_offset()));
    EXPECT_EQ(read_all_frames(input), per_channel(samples, 2));
}

INSTANTIATE_TEST_SUITE_P(Rows, AiffFormats, testing::ValuesIn(format_rows()),
                         [](const testing::TestParamInfo<FormatRow>& info) { return std::string(info.param.name); });

TEST(AiffReader, SsndOffsetPutsTheFirstSampleBehindItsFiller) {
    const Bytes file = plain().ssnd_offset(8).bytes();
    // The SSND size field ends at after_comm + 8; the first sample is 16 bytes on.
    EXPECT_EQ(get_be16(file, after_comm + 8 + 16), 1u);
    OpenedInput input = open_input(file);
    ASSERT_TRUE(input.opened()) << input.messages;
    EXPECT_EQ(ftello(input.file.get()), static_cast<off_t>(after_comm + 8 + 16));
    EXPECT_EQ(read_all_frames(input)[0][0], 1 / 32768.0);
}

TEST(AiffReader, AnOffsetPastTheEndOpensAndDeliversNothing) {
    Bytes file = plain().no_ssnd().bytes();
    for (unsigned char c : ascii("SSND")) file.push_back(c);
    put_be32(file, 100);
    put_be32(file, 5000);
    put_be32(file, 0);
    for (bool through_pipe : {false, true}) {
        OpenedInput input = open_input(file, {.through_pipe = through_pipe});
        ASSERT_TRUE(input.opened()) << input.messages;
        EXPECT_TRUE(read_all_frames(input)[0].empty());
    }
}

// COMM's frame count is checked against the SSND chunk that holds the
// samples: an ID3 chunk behind it is never read as audio, whichever chunk
// comes first and however the bytes arrive.
TEST(AiffReader, FramesAreBoundedByTheSoundChunk) {
    struct BoundCase {
        const char* label;
        uint32_t comm_frames;  // 0: the true count
        bool ssnd_first;
        bool through_pipe;
        uint32_t expected_declared;
    };
    const BoundCase cases[] = {
        {"COMM claims 200 more", 204, false, false, 204},
        {"COMM claims 200 more, SSND first", 204, true, false, 204},
        {"COMM claims 200 more, through a pipe", 204, false, true, 204},
        {"COMM claims the truth, SSND first", 0, true, false, 0},
        {"COMM claims 0, as a streaming writer leaves it", 0xFFFFFFFF, false, false, 0},
    };
    for (const BoundCase& c : cases) {
        SCOPED_TRACE(c.label);
        AiffBuilder builder = plain().chunk_after_ssnd("ID3 ", Bytes(300, 0x7F));
        if (c.comm_frames == 0xFFFFFFFF) builder.frames(0);
        else if (c.comm_frames != 0) builder.frames(c.comm_frames);
        if (c.ssnd_first) builder.ssnd_before_comm();
        OpenedInput input = open_input(builder.bytes(), {.through_pipe = c.through_pipe});
        ASSERT_TRUE(input.opened()) << input.messages;
        EXPECT_EQ(input.messages, "") << "the pass that opened the file tells of it";
        EXPECT_EQ(input.info.frame_count, 4u);
        EXPECT_EQ(input.info.declared_frames, c.expected_declared);
        EXPECT_EQ(input.info.missing_data_bytes, 0u);
        EXPECT_EQ(read_all_frames(input)[0], (std::vector<double>{1 / 32768.0, 2 / 32768.0, 3 / 32768.0, 4 / 32768.0}));
    }
}

TEST(AiffReader, AnEmptySoundChunkDeliversNothingOfTheChunksBehindIt) {
    OpenedInput input = open_input(AiffBuilder{}.int_samples({}).chunk_after_ssnd("ID3 ", Bytes(64, 0x7F)).bytes());
    ASSERT_TRUE(input.opened()) << input.messages;
    EXPECT_EQ(input.info.frame_count, 0u);
    EXPECT_TRUE(read_all_frames(input)[0].empty());
}

TEST(AiffReader, ASoundChunkCutShortIsRecordedAsMissingBytes) {
    Bytes file = plain().int_samples({1, 2, 3, 4, 5, 6}).bytes();
    file.resize(file.size() - 5);  // 2.5 of the 6 samples' bytes are gone
    OpenedInput input = open_input(file);
    ASSERT_TRUE(input.opened()) << input.messages;
    EXPECT_EQ(input.info.missing_data_bytes, 5u);
    EXPECT_EQ(input.info.frame_count, 3u);
    EXPECT_EQ(input.info.declared_frames, 0u);
    EXPECT_EQ(read_all_frames(input)[0], (std::vector<double>{1 / 32768.0, 2 / 32768.0, 3 / 32768.0}));
}

TEST(AiffReader, DeclaredFramesStopTheReaderBeforeTrailingBytes) {
    Bytes file = plain().frames(2).bytes();
    for (unsigned char c : ascii("ANNO\0\0\0\4abcd")) file.push_back(c);
    OpenedInput input = open_input(file);
    ASSERT_TRUE(input.opened()) << input.messages;
    EXPECT_EQ(read_all_frames(input)[0], (std::vector<double>{1 / 32768.0, 2 / 32768.0}));
}

// Values that 8- and 16-bit samples hold exactly.
std::vector<double> exact_samples(size_t frames, int channels) {
    std::vector<double> out;
    for (size_t i = 0; i < frames * static_cast<size_t>(channels); ++i)
        out.push_back(static_cast<double>(static_cast<int>((i * 53) % 255) - 128) / 128.0);
    return out;
}

TEST(AiffReaderPeers, FilesWrittenBySoxAndFfmpegDeliverTheirSamples) {
    using enum SampleFormat;
    struct PeerCase {
        const char* label;
        std::vector<std::string> argv;  // "IN" and "OUT" are replaced by the paths
        SampleFormat sample_format;
        bool big_endian;
    };
    const std::vector<PeerCase> cases = {
        {"sox aiff 16", {"sox", "-D", "IN", "-b", "16", "OUT.aiff"}, aiff_signed_16, true},
        {"sox aiff 8", {"sox", "-D", "IN", "-b", "8", "OUT.aiff"}, aiff_signed_8, true},
        {"sox aifc none", {"sox", "-D", "IN", "-b", "16", "OUT.aifc"}, aifc_signed_16, true},
        {"ffmpeg aiff 16", {"ffmpeg", "-v", "error", "-y", "-i", "IN", "-c:a", "pcm_s16be", "OUT.aiff"}, aiff_signed_16, true},
        {"ffmpeg aiff 8", {"ffmpeg", "-v", "error", "-y", "-i", "IN", "-c:a", "pcm_s8", "OUT.aiff"}, aiff_signed_8, true},
        {"ffmpeg aifc sowt", {"ffmpeg", "-v", "error", "-y", "-i", "IN", "-c:a", "pcm_s16le", "-f", "aiff", "OUT.aiff"},
         aiff_signed_16_little_endian, false},
    };
    if (!command_available("sox") && !command_available("ffmpeg")) GTEST_SKIP() << "neither sox nor ffmpeg is installed";
    TempDir dir;
    const std::vector<double> stereo = exact_samples(3000, 2);
    const std::string source = dir.file("source.wav");
    write_file(source, WavBuilder{}.channels(2).rate(22050).samples(stereo).bytes());
    for (const PeerCase& peer : cases) {
        SCOPED_TRACE(peer.label);
        if (!command_available(peer.argv[0])) continue;
        std::vector<std::string> argv = peer.argv;
        std::string output;
        for (auto& a : argv) {
            if (a == "IN") a = source;
            if (a.rfind("OUT", 0) == 0) a = output = dir.file("peer" + a.substr(3));
        }
        const RunResult run = run_command(argv);
        ASSERT_EQ(run.exit_status, 0) << run.err;
        OpenedInput input = open_input(read_file(output));
        ASSERT_TRUE(input.opened()) << input.messages;
        EXPECT_EQ(input.messages, "");
        EXPECT_EQ(input.info.sample_format, peer.sample_format);
        EXPECT_EQ(input.info.big_endian, peer.big_endian);
        EXPECT_EQ(input.info.sample_rate, 22050);
        EXPECT_EQ(read_all_frames(input), per_channel(stereo, 2));
    }
}

}  // namespace
