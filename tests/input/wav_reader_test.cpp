#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>

#include "input/audio_input.h"
#include "input/input_test_support.h"
#include "support/audio_fixtures.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

const std::string eof_header = "Warning: Unexpected EOF in reading WAV header (1)\n";
const std::string no_fmt = "Warning: Failed to find fmt chunk in reading WAV header\n";
const std::string no_data = "Warning: Failed to find data chunk in reading WAV header\n";
const std::string unrecognised_fmt = "Warning: Unrecognised format chunk in WAV header\n";
const std::string invalid_fmt = "Warning: INVALID format chunk in wav header.\n Trying to read anyway (may not work)...\n";
const std::string eof_fmt_body = "Warning: Unexpected EOF in reading WAV header\n";
const std::string eof_gain_probe = "Warning: Unexpected EOF in reading WAV header (3)\n";
std::string too_many_speakers(const char* mask, int speakers, int channels) {
    return std::string("ERROR: Wav file's channel mask ") + mask + " names more speakers (" + std::to_string(speakers) +
           ") than the file has channels (" + std::to_string(channels) + ")\n";
}
const std::string unknown_subformat =
    "ERROR: Wav file is unsupported type (must be standard PCM\n or type 3 floating point PCM)(2)\n";
const std::string unknown_tag = "ERROR: Wav file is unsupported type (must be standard PCM\n or type 3 floating point PCM)\n";
const std::string bad_alignment =
    "Warning: WAV 'block alignment' value is incorrect, ignoring.\nThe software that created this file is incorrect.\n";
const std::string bad_subformat =
    "ERROR: Wav file is unsupported subformat (must be 8, 16, 24 or 32 bit PCM\nor floating point PCM)\n";

const std::string no_ds64 = "Warning: Failed to find ds64 chunk in reading RF64 header\n";
const std::string bad_ds64 = "Warning: Unrecognised ds64 chunk in RF64 header\n";

Bytes riff_header_only(const char* riff_id) {
    Bytes b = ascii(riff_id);
    put_le32(b, 4);
    for (unsigned char c : ascii("WAVE")) b.push_back(c);
    return b;
}

// A canonical 16-bit mono file with a few samples: 44-byte header.
WavBuilder plain() { return WavBuilder{}.int_samples({1, 2, 3, 4}); }

// An RF64 file whose ds64 chunk has the given body, then a plain fmt and data.
Bytes rf64_with_ds64_body(const Bytes& body) {
    const Bytes riff = plain().bytes();
    Bytes b = ascii("RF64");
    put_le32(b, 0xFFFFFFFFu);
    for (unsigned char c : ascii("WAVEds64")) b.push_back(c);
    put_le32(b, static_cast<uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    b.insert(b.end(), riff.begin() + 12, riff.end());
    return b;
}

Bytes with_subformat_byte(Bytes file, unsigned char first_byte) {
    file[20 + 24] = first_byte;  // fmt body starts at 20; the GUID at body offset 24
    return file;
}

const std::vector<FailureRow>& failure_rows() {
    static const std::vector<FailureRow> rows = {
        {"shorter_than_12_bytes", [] { return ascii("RIFF\x04\x00\x00\x00WAV"); }, {}, "", false},
        {"riff_and_wave_only", [] { return riff_header_only("RIFF"); }, {}, eof_header + no_fmt, false},
        {"rf64_without_ds64", [] { return riff_header_only("RF64"); }, {}, no_ds64, false},
        {"bw64_with_fmt_first", [] { Bytes b = plain().bytes(); std::memcpy(b.data(), "BW64", 4); return b; }, {},
         no_ds64, false},
        {"ds64_of_24_bytes", [] { return rf64_with_ds64_body(Bytes(24, 0)); }, {}, bad_ds64, false},
        {"ds64_table_longer_than_its_chunk",
         [] {
             Bytes body(24, 0);
             put_le32(body, 2);
             body.resize(body.size() + 12, 0);
             return rf64_with_ds64_body(body);
         },
         {}, bad_ds64, false},
        {"ds64_cut_short", [] { return plain().rf64().truncate(12 + 8 + 20).bytes(); }, {}, bad_ds64, false},
        {"chunk_before_fmt_runs_past_end_of_file",
         [] { return plain().chunk_before_fmt("LIST", Bytes(100, 1)).truncate(12 + 8 + 50).bytes(); }, {},
         eof_header + no_fmt, false},
        {"chunk_before_fmt_runs_past_end_of_pipe",
         [] { return plain().chunk_before_fmt("LIST", Bytes(3000, 1)).truncate(12 + 8 + 2000).bytes(); },
         {.through_pipe = true}, no_fmt, false},
        {"fmt_body_of_14_bytes", [] { return plain().fmt_size(14).bytes(); }, {}, unrecognised_fmt, false},
        {"fmt_body_cut_short", [] { return plain().truncate(12 + 8 + 10).bytes(); }, {}, eof_fmt_body, false},
        {"fmt_body_of_20_bytes", [] { return plain().fmt_size(20).bytes(); }, {}, invalid_fmt, true},
        {"fmt_body_of_odd_size_with_pad_byte", [] { return plain().fmt_size(17).bytes(); }, {}, invalid_fmt, true},
        {"fmt_body_of_60_bytes", [] { return plain().extensible(0x4).fmt_size(60).bytes(); }, {}, invalid_fmt, true},
        {"fmt_body_of_61_bytes_on_pipe", [] { return plain().extensible(0x4).fmt_size(61).bytes(); },
         {.from_stdin = true, .through_pipe = true}, invalid_fmt, true},
        {"fmt_body_of_60_bytes_cut_short_on_pipe", [] { return plain().fmt_size(60).truncate(12 + 8 + 50).bytes(); },
         {.from_stdin = true, .through_pipe = true}, invalid_fmt + eof_fmt_body, false},
        {"file_ends_after_fmt", [] { return plain().truncate(12 + 8 + 16).bytes(); }, {},
         eof_gain_probe + eof_header + no_data, false},
        {"file_ends_after_chunk_following_fmt",
         [] { return plain().chunk_after_fmt("LIST", Bytes(4, 1)).truncate(12 + 24 + 12).bytes(); }, {},
         eof_header + no_data, false},
        {"chunk_after_fmt_runs_past_end_of_pipe",
         [] { return plain().chunk_after_fmt("LIST", Bytes(3000, 1)).truncate(12 + 24 + 8 + 2000).bytes(); },
         {.from_stdin = true, .through_pipe = true}, no_data, false},
        {"extensible_mask_of_six_speakers", [] { return plain().extensible(0x3F).bytes(); }, {},
         too_many_speakers("0x3F", 6, 1), false},
        {"extensible_mask_of_three_speakers", [] { return plain().extensible(0x7).bytes(); }, {},
         too_many_speakers("0x7", 3, 1), false},
        {"stereo_mask_of_three_speakers", [] { return WavBuilder{}.channels(2).extensible(0x7).int_samples({1, 2, 3, 4, 5, 6, 7, 8}).bytes(); },
         {}, too_many_speakers("0x7", 3, 2), false},
        {"six_channels_mask_of_seven_speakers",
         [] { return WavBuilder{}.channels(6).extensible(0x23F).int_samples(std::vector<int32_t>(24, 5)).bytes(); }, {},
         too_many_speakers("0x23F", 7, 6), false},
        {"mono_mask_of_two_speakers_as_ever", [] { return plain().extensible(0x3).bytes(); }, {}, "", true},
        {"six_channels_mask_of_four_speakers",
         [] { return WavBuilder{}.channels(6).extensible(0xF).int_samples(std::vector<int32_t>(24, 5)).bytes(); }, {},
         "", true},
        {"extensible_unknown_subformat", [] { return with_subformat_byte(plain().extensible(0x4).bytes(), 0x02); }, {},
         unknown_subformat, false},
        {"extensible_fmt_of_18_bytes", [] { return plain().extensible(0x4).fmt_size(18).bytes(); }, {},
         unknown_subformat, false},
        {"extensible_fmt_of_24_bytes", [] { return plain().extensible(0x4).fmt_size(24).bytes(); }, {},
         invalid_fmt + unknown_subformat, false},
        {"tag_2_adpcm", [] { return plain().format_tag(2).bytes(); }, {}, unknown_tag, false},
        {"block_alignment_2_for_16_bit_stereo", [] { return WavBuilder{}.channels(2).block_align(2).int_samples({1, 2, 3, 4, 5, 6, 7, 8}).bytes(); }, {},
         bad_alignment, true},
        {"float_of_64_bits", [] { return WavBuilder{}.float_format().bits(64).samples({0.5}).bytes(); }, {},
         bad_alignment + bad_subformat, false},
        {"float_of_16_bits", [] { return WavBuilder{}.float_format().bits(16).block_align(4).bytes(); }, {},
         bad_subformat, false},
        {"pcm_of_12_bits", [] { return WavBuilder{}.bits(12).block_align(1).bytes(); }, {}, bad_subformat, false},
        {"pcm_of_20_bits", [] { return WavBuilder{}.bits(20).bytes(); }, {}, bad_alignment + bad_subformat, false},
        {"zero_channels", [] { return WavBuilder{}.channels(0).bytes(); }, {},
         "ERROR: Wav file has an unusable channel count (0)\n", false},
        // A block align that does not match the channels is a writer's slip:
        // frames are as the channels and the sample size make them.
        {"six_channels_block_alignment_for_two",
         [] { return WavBuilder{}.channels(6).block_align(4).int_samples(std::vector<int32_t>(24, 7)).bytes(); }, {},
         bad_alignment, true},
        // Five bytes past the last whole frame of 12 are not a frame.
        {"six_channels_data_not_whole_frames",
         [] {
             Bytes data(4 * 12 + 5, 0x10);
             return WavBuilder{}.channels(6).raw_data(data).bytes();
         },
         {}, "", true},
        {"sixty_five_channels_opens_for_the_analysis_to_refuse",
         [] { return WavBuilder{}.channels(65).int_samples(std::vector<int32_t>(4 * 65, 3)).bytes(); }, {}, "", true},
    };
    return rows;
}

class WavFailureTable : public testing::TestWithParam<FailureRow> {};

TEST_P(WavFailureTable, PrintsItsMessagesAndOpensOrRefuses) {
    const FailureRow& row = GetParam();
    OpenedInput input = open_input(row.file(), row.request);
    EXPECT_EQ(input.messages, row.messages);
    EXPECT_EQ(input.opened(), row.opens);
    if (row.opens) {
        EXPECT_EQ(input.row, &input_formats[0]);
        EXPECT_EQ(read_all_frames(input)[0].size(), 4u);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, WavFailureTable, testing::ValuesIn(failure_rows()),
                         [](const testing::TestParamInfo<FailureRow>& info) { return std::string(info.param.name); });

struct FormatRow {
    const char* name;
    std::function<WavBuilder()> builder;
    SampleFormat sample_format;
    int bits;
    int channels;
    ReadFrames reader;
};

const std::vector<FormatRow>& format_rows() {
    using enum SampleFormat;
    static const std::vector<FormatRow> rows = {
        {"pcm_8_bit_mono", [] { return WavBuilder{}.bits(8); }, wav_unsigned_8, 8, 1, read_pcm_frames},
        {"pcm_16_bit_stereo", [] { return WavBuilder{}.channels(2); }, wav_signed_16, 16, 2, read_pcm_frames},
        {"pcm_24_bit_mono", [] { return WavBuilder{}.bits(24); }, wav_signed_24, 24, 1, read_pcm_frames},
        {"pcm_32_bit_stereo", [] { return WavBuilder{}.bits(32).channels(2); }, wav_signed_32, 32, 2, read_pcm_frames},
        {"float_tag_3_of_18_bytes", [] { return WavBuilder{}.float_format().channels(2); }, wav_float_32, 32, 2, read_float_frames},
        {"extensible_24_bit_front_centre", [] { return WavBuilder{}.bits(24).extensible(0x4); }, wav_signed_24, 24, 1,
         read_pcm_frames},
        {"extensible_32_bit_stereo", [] { return WavBuilder{}.bits(32).channels(2).extensible(0x3); }, wav_signed_32, 32, 2,
         read_pcm_frames},
        {"extensible_float_front_centre", [] { return WavBuilder{}.extensible(0x4, true); }, wav_float_32, 32, 1,
         read_float_frames},
        {"extensible_16_bit_lfe", [] { return WavBuilder{}.extensible(0x8); }, wav_signed_16, 16, 1, read_pcm_frames},
        {"extensible_side_pair", [] { return WavBuilder{}.channels(2).extensible(0x600); }, wav_signed_16, 16, 2, read_pcm_frames},
        {"extensible_no_mask", [] { return WavBuilder{}.extensible(0); }, wav_signed_16, 16, 1, read_pcm_frames},
        {"pcm_8_bit_six_channels", [] { return WavBuilder{}.bits(8).channels(6); }, wav_unsigned_8, 8, 6, read_pcm_frames},
        {"pcm_24_bit_three_channels", [] { return WavBuilder{}.bits(24).channels(3); }, wav_signed_24, 24, 3,
         read_pcm_frames},
        {"extensible_float_5_1", [] { return WavBuilder{}.channels(6).extensible(0x3F, true); }, wav_float_32, 32, 6,
         read_float_frames},
        {"extensible_32_bit_three_channels_no_mask", [] { return WavBuilder{}.bits(32).channels(3).extensible(0); },
         wav_signed_32, 32, 3, read_pcm_frames},
    };
    return rows;
}

class WavFormats : public testing::TestWithParam<FormatRow> {};

TEST_P(WavFormats, OpenWithTheirSampleFormatAndDeliverTheirSamples) {
    const FormatRow& row = GetParam();
    const std::vector<double> samples = {-1.0, -0.5, 0.25, 0.5, 0.75, -0.125};
    const WavBuilder builder = row.builder().rate(48000).samples(samples);
    OpenedInput input = open_input(builder.bytes());
    ASSERT_TRUE(input.opened()) << input.messages;
    EXPECT_EQ(input.messages, "");
    EXPECT_EQ(input.info.sample_format, row.sample_format);
    EXPECT_EQ(input.info.bits_per_sample, row.bits);
    EXPECT_EQ(input.info.channels, row.channels);
    EXPECT_EQ(input.info.sample_rate, 48000);
    EXPECT_FALSE(input.info.big_endian);
    EXPECT_EQ(input.info.read, row.reader);
    EXPECT_EQ(input.info.frame_count, samples.size() / static_cast<size_t>(row.channels));
    EXPECT_EQ(input.info.reader_state.frame_count, input.info.frame_count);
    EXPECT_EQ(ftello(input.file.get()), static_cast<off_t>(builder.data_offset()));
    EXPECT_EQ(read_all_frames(input), per_channel(samples, row.channels));
}

INSTANTIATE_TEST_SUITE_P(Rows, WavFormats, testing::ValuesIn(format_rows()),
                         [](const testing::TestParamInfo<FormatRow>& info) { return std::string(info.param.name); });

TEST(WavReader, PassesOverChunksBeforeAndAfterFmtIncludingOddOnesAndAData) {
    const std::vector<int32_t> samples = {100, -100, 200, -200};
    const Bytes file = WavBuilder{}
                           .chunk_before_fmt("JUNK", Bytes(28, 0))
                           .chunk_before_fmt("LIST", {'a', 'b', 'c', 'd', 'e'})
                           .chunk_before_fmt("data", Bytes(6, 9))
                           .chunk_after_fmt("fact", {4, 0, 0, 0})
                           .chunk_after_fmt("odd ", {1})
                           .chunk_after_data("LIST", Bytes(26, 'x'))
                           .int_samples(samples)
                           .bytes();
    OpenedInput input = open_input(file);
    ASSERT_TRUE(input.opened()) << input.messages;
    EXPECT_EQ(input.messages, "");
    EXPECT_FALSE(input.info.has_gain_chunk);
    EXPECT_EQ(read_all_frames(input)[0], (std::vector<double>{100 / 32768.0, -100 / 32768.0, 200 / 32768.0, -200 / 32768.0}));
}

TEST(WavReader, GainChunkRightAfterFmtIsDecodedExactly) {
    for (double scale : {1.0, 0.5, 0.0, -0.75, 1.2345678901234567, 0.000123, 3.5e-300, 65504.25}) {
        SCOPED_TRACE(scale);
        OpenedInput input = open_input(plain().gain_chunk(scale).bytes());
        ASSERT_TRUE(input.opened()) << input.messages;
        EXPECT_TRUE(input.info.has_gain_chunk);
        EXPECT_EQ(std::bit_cast<uint64_t>(input.info.stored_scale), std::bit_cast<uint64_t>(scale));
        EXPECT_EQ(read_all_frames(input)[0].size(), 4u);
    }
}

// 0.5 as a little-endian IEEE 754 double: sign 0, exponent 1022, no fraction.
const Bytes half_scale = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x3F};

TEST(WavReader, GainChunkIsRecognisedWhereverItStandsBeforeTheData) {
    struct Case {
        const char* label;
        WavBuilder builder;
        size_t gain_at;  // offset of the gain chunk's header
    };
    // RIFF header 12, fmt 8 + 16, LIST 8 + 2.
    const Case cases[] = {
        {"right after fmt", plain().gain_chunk(0.5), 36},
        {"after an odd fmt and its pad", plain().fmt_size(17).gain_chunk(0.5), 38},
        {"behind a LIST after fmt", plain().chunk_after_fmt("LIST", {1, 2}).chunk_after_fmt("gain", half_scale), 46},
        {"before fmt", plain().chunk_before_fmt("gain", half_scale), 12},
        {"in an RF64 file", plain().rf64().chunk_after_fmt("LIST", {1, 2}).chunk_after_fmt("gain", half_scale),
         12 + 36 + 24 + 10},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.label);
        OpenedInput input = open_input(row.builder.bytes(), {.keep_header = true});
        ASSERT_TRUE(input.opened()) << input.messages;
        EXPECT_TRUE(input.info.has_gain_chunk);
        EXPECT_EQ(input.info.stored_scale, 0.5);
        EXPECT_EQ(input.info.layout.gain_chunk, static_cast<int64_t>(row.gain_at));
        EXPECT_EQ(read_all_frames(input)[0].size(), 4u);
    }
}

TEST(WavReader, GainChunkOfTheWrongSizeOrOnStandardInputIsNotOurs) {
    OpenedInput short_body = open_input(plain().chunk_after_fmt("gain", {1, 2, 3, 4}).bytes());
    ASSERT_TRUE(short_body.opened());
    EXPECT_FALSE(short_body.info.has_gain_chunk);

    for (bool through_pipe : {false, true}) {
        OpenedInput from_stdin = open_input(plain().gain_chunk(0.5).bytes(), {.from_stdin = true, .through_pipe = through_pipe});
        ASSERT_TRUE(from_stdin.opened());
        EXPECT_FALSE(from_stdin.info.has_gain_chunk);
        EXPECT_EQ(read_all_frames(from_stdin)[0].size(), 4u);
    }
}

TEST(WavReader, ASecondGainChunkMakesTheFileDamaged) {
    OpenedInput twice = open_input(plain().gain_chunk(0.5).chunk_after_fmt("LIST", {1, 2}).chunk_after_fmt("gain", half_scale).bytes());
    EXPECT_FALSE(twice.opened());
    EXPECT_EQ(twice.messages, "Warning: A second gain chunk in WAV header: the file is damaged\n");
}

TEST(WavReader, KeepsTheLayoutOfItsChunksAndTheEndOfTheData) {
    const WavBuilder builder = WavBuilder{}
                                   .channels(2)
                                   .chunk_before_fmt("LIST", {1, 2, 3})
                                   .gain_chunk(0.25)
                                   .int_samples({1, 2, 3, 4, 5, 6})
                                   .chunk_after_data("LIST", Bytes(26, 'x'));
    const Bytes file = builder.bytes();
    const size_t first = builder.data_offset();

    OpenedInput kept = open_input(file, {.keep_header = true});
    ASSERT_TRUE(kept.opened());
    const KeptLayout& layout = kept.info.layout;
    EXPECT_TRUE(layout.kept);
    EXPECT_EQ(layout.container, Container::wav);
    // RIFF header 12, LIST 8 + 3 + pad.
    EXPECT_EQ(layout.format_chunk, 24);
    EXPECT_EQ(layout.format_size, 16u);
    EXPECT_FALSE(layout.extensible);
    EXPECT_EQ(layout.gain_chunk, 48);
    EXPECT_EQ(layout.sound_chunk, static_cast<int64_t>(first - 8));
    EXPECT_EQ(layout.sound_size, 12u);
    EXPECT_EQ(layout.first_sample_byte, static_cast<int64_t>(first));
    EXPECT_EQ(layout.sound_end, static_cast<int64_t>(first + 12));
    EXPECT_EQ(ftello(kept.file.get()), static_cast<off_t>(first));
    EXPECT_EQ(read_all_frames(kept)[1], (std::vector<double>{2 / 32768.0, 4 / 32768.0, 6 / 32768.0}));

    const Bytes extensible = WavBuilder{}.bits(24).extensible(0x8).samples({0.5}).bytes();
    OpenedInput extensible_input = open_input(extensible, {.keep_header = true});
    ASSERT_TRUE(extensible_input.opened());
    EXPECT_TRUE(extensible_input.info.layout.extensible);
    EXPECT_EQ(extensible_input.info.layout.format_size, 40u);
    EXPECT_EQ(extensible_input.info.layout.gain_chunk, -1);

    OpenedInput analysed = open_input(file);
    ASSERT_TRUE(analysed.opened());
    EXPECT_FALSE(analysed.info.layout.kept);
}

TEST(WavReader, DataSizeZeroCountsFramesFromTheFileLength) {
    // 10 stereo 16-bit frames and 2 stray bytes behind them.
    Bytes data(42, 0x11);
    const WavBuilder builder = WavBuilder{}.channels(2).raw_data(data).data_size(0);
    const Bytes file = builder.bytes();
    OpenedInput input = open_input(file, {.keep_header = true});
    ASSERT_TRUE(input.opened()) << input.messages;
    EXPECT_EQ(input.info.frame_count, 10u);
    EXPECT_EQ(input.info.layout.sound_end, static_cast<int64_t>(file.size()));
    EXPECT_EQ(ftello(input.file.get()), static_cast<off_t>(builder.data_offset()));
    EXPECT_EQ(read_all_frames(input)[0].size(), 10u);
}

// A data size beyond the end of a regular file (a cut copy, or a streaming
// writer's placeholder such as 0xFFFFFFFF or 0x7FFFF000) is recorded as the
// bytes missing, and the count is what the file holds. Through a pipe nothing
// tells the length, so nothing is missing and the declared count stands.
TEST(WavReader, DataSizesBeyondTheFileAreRecordedAsMissingBytes) {
    const std::vector<double> samples = sine_wave(1000, 0.5, 44100, 3000, 2);
    const uint32_t held = 3000 * 4;
    for (uint32_t declared : {0xFFFFFFFFu, 0x7FFFF000u, held + 1002u, held, 0u}) {
        for (bool through_pipe : {false, true}) {
            SCOPED_TRACE(testing::Message() << declared << (through_pipe ? " through a pipe" : " in a file"));
            OpenedInput input = open_input(
                WavBuilder{}.channels(2).samples(samples).riff_size(declared).data_size(declared).bytes(),
                {.through_pipe = through_pipe});
            ASSERT_TRUE(input.opened()) << input.messages;
            EXPECT_EQ(input.messages, "");
            const bool cut = !through_pipe && declared > held;
            EXPECT_EQ(input.info.missing_data_bytes, cut ? declared - held : 0u);
            EXPECT_EQ(input.info.frame_count, through_pipe ? declared / 4 : 3000u);
            EXPECT_EQ(input.info.declared_frames, 0u);
            EXPECT_EQ(read_all_frames(input)[0].size(), 3000u);
        }
    }
}

// RF64 and BW64 deliver what the same RIFF file does, in a file, through a
// pipe and on standard input; sizes of 0xFFFFFFFF come from ds64, its table
// included (a reader that skipped 4 GiB there would find no fmt).
TEST(WavReader, Rf64AndBw64ReadAsTheirRiffFile) {
    const std::vector<double> samples = sine_wave(1000, 0.5, 44100, 3000, 2);
    const WavBuilder riff = WavBuilder{}.channels(2).samples(samples).chunk_before_fmt("LIST", Bytes(11, 'x'))
                                .chunk_after_data("LIST", Bytes(26, 'y'));
    OpenedInput plain_input = open_input(riff.bytes());
    ASSERT_TRUE(plain_input.opened()) << plain_input.messages;
    const std::vector<std::vector<double>> expected = read_all_frames(plain_input);

    struct Case {
        const char* label;
        WavBuilder file;
    };
    const std::vector<Case> cases = {
        {"RF64", WavBuilder{riff}.rf64()},
        {"BW64", WavBuilder{riff}.rf64("BW64")},
        {"RF64 with a table", WavBuilder{riff}.rf64().size_in_ds64("LIST")},
    };
    for (const Case& c : cases) {
        for (const OpenRequest request : {OpenRequest{.keep_header = true}, OpenRequest{.through_pipe = true},
                                          OpenRequest{.from_stdin = true, .through_pipe = true}}) {
            SCOPED_TRACE(testing::Message() << c.label << (request.through_pipe ? " through a pipe" : " in a file")
                                            << (request.from_stdin ? " on stdin" : ""));
            OpenedInput input = open_input(c.file.bytes(), request);
            ASSERT_TRUE(input.opened()) << input.messages;
            EXPECT_EQ(input.messages, "");
            EXPECT_EQ(input.info.frame_count, 3000u);
            EXPECT_EQ(input.info.missing_data_bytes, 0u);
            if (request.keep_header) {
                EXPECT_TRUE(input.info.layout.rf64);
                EXPECT_EQ(input.info.layout.first_sample_byte, static_cast<int64_t>(c.file.data_offset()));
                EXPECT_EQ(input.info.layout.sound_size, 3000u * 4);
                EXPECT_EQ(input.info.layout.sound_end, static_cast<int64_t>(c.file.data_offset() + 3000 * 4));
            }
            EXPECT_EQ(read_all_frames(input), expected);
        }
    }
}

// ds64 sizes past 4 GiB: a regular file records what it lacks, a pipe keeps
// the declared count (64 bits wide), and a ds64 data size of 0, as a
// streaming writer leaves it, reads to the end.
TEST(WavReader, Ds64DataSizesBeyondTheFileAndZero) {
    const std::vector<double> samples = sine_wave(1000, 0.5, 44100, 3000, 2);
    const uint64_t held = 3000 * 4;
    const uint64_t six_gib = uint64_t{6} << 30;
    for (uint64_t declared : {six_gib, uint64_t{0}}) {
        for (bool through_pipe : {false, true}) {
            SCOPED_TRACE(testing::Message() << declared << (through_pipe ? " through a pipe" : " in a file"));
            OpenedInput input =
                open_input(WavBuilder{}.channels(2).samples(samples).rf64().ds64_data_size(declared).bytes(),
                           {.through_pipe = through_pipe});
            ASSERT_TRUE(input.opened()) << input.messages;
            const bool cut = !through_pipe && declared > held;
            EXPECT_EQ(input.info.missing_data_bytes, cut ? declared - held : 0u);
            EXPECT_EQ(input.info.frame_count, through_pipe ? declared / 4 : 3000u);
            EXPECT_EQ(read_all_frames(input)[0].size(), 3000u);
        }
    }
}

// Values that every format holds exactly: multiples of 1/128 within range.
std::vector<double> exact_samples(size_t frames, int channels) {
    std::vector<double> out;
    for (size_t i = 0; i < frames * static_cast<size_t>(channels); ++i)
        out.push_back(static_cast<double>(static_cast<int>((i * 37) % 255) - 128) / 128.0);
    return out;
}

struct PeerCase {
    const char* label;
    std::vector<std::string> argv;  // "IN" and "OUT" are replaced by the paths
    int channels;
    SampleFormat sample_format;
};

TEST(WavReaderPeers, FilesWrittenBySoxAndFfmpegDeliverTheirSamples) {
    using enum SampleFormat;
    const bool have_sox = command_available("sox");
    const bool have_ffmpeg = command_available("ffmpeg");
    if (!have_sox && !have_ffmpeg) GTEST_SKIP() << "neither sox nor ffmpeg is installed";
    const std::vector<PeerCase> cases = {
        {"sox u8", {"sox", "-D", "IN", "-b", "8", "OUT"}, 2, wav_unsigned_8},
        {"sox s16", {"sox", "-D", "IN", "-b", "16", "OUT"}, 2, wav_signed_16},
        {"sox s24 mono (mask 0x4)", {"sox", "-D", "IN", "-b", "24", "OUT", "remix", "1"}, 1, wav_signed_24},
        {"sox s32 stereo", {"sox", "-D", "IN", "-b", "32", "OUT"}, 2, wav_signed_32},
        {"sox float", {"sox", "-D", "IN", "-e", "floating-point", "-b", "32", "OUT"}, 2, wav_float_32},
        {"ffmpeg u8", {"ffmpeg", "-v", "error", "-y", "-i", "IN", "-c:a", "pcm_u8", "OUT"}, 2, wav_unsigned_8},
        {"ffmpeg s24", {"ffmpeg", "-v", "error", "-y", "-i", "IN", "-c:a", "pcm_s24le", "OUT"}, 2, wav_signed_24},
        {"ffmpeg s32 mono (mask 0x4)",
         {"ffmpeg", "-v", "error", "-y", "-i", "IN", "-af", "pan=mono|c0=c0", "-c:a", "pcm_s32le", "OUT"}, 1, wav_signed_32},
        {"ffmpeg f32 stereo", {"ffmpeg", "-v", "error", "-y", "-i", "IN", "-c:a", "pcm_f32le", "OUT"}, 2, wav_float_32},
        {"ffmpeg lfe of 5.1 (mask 0x8)",
         {"ffmpeg", "-v", "error", "-y", "-i", "IN", "-af", "pan=LFE|c0=c0", "-c:a", "pcm_s16le", "OUT"}, 1, wav_signed_16},
        {"ffmpeg to a pipe", {"ffmpeg", "-v", "error", "-y", "-i", "IN", "-f", "wav", "-c:a", "pcm_s16le", "pipe:1"}, 2, wav_signed_16},
    };
    TempDir dir;
    const std::vector<double> stereo = exact_samples(4000, 2);
    const std::string source = dir.file("source.wav");
    write_file(source, WavBuilder{}.channels(2).samples(stereo).bytes());
    const std::vector<std::vector<double>> by_channel = per_channel(stereo, 2);

    for (const PeerCase& peer : cases) {
        SCOPED_TRACE(peer.label);
        if (!command_available(peer.argv[0])) continue;
        const std::string output = dir.file("peer.wav");
        std::vector<std::string> argv = peer.argv;
        for (auto& a : argv) {
            if (a == "IN") a = source;
            if (a == "OUT") a = output;
        }
        const RunResult run = run_command(argv);
        ASSERT_EQ(run.exit_status, 0) << run.err;
        const Bytes file = argv.back() == "pipe:1" ? Bytes(run.out.begin(), run.out.end()) : read_file(output);
        OpenedInput input = open_input(file);
        ASSERT_TRUE(input.opened()) << input.messages;
        EXPECT_EQ(input.messages, "");
        EXPECT_EQ(input.info.sample_format, peer.sample_format);
        EXPECT_EQ(input.info.channels, peer.channels);
        const auto frames = read_all_frames(input);
        ASSERT_EQ(frames.size(), static_cast<size_t>(peer.channels));
        EXPECT_EQ(frames[0], by_channel[0]);
        if (peer.channels == 2) {
            EXPECT_EQ(frames[1], by_channel[1]);
        }
    }
}

}  // namespace
