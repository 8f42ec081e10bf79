// The format table against the rules of the formats themselves: the sizes,
// ranges and shifts follow from the bit count, the tags from the container.
#include "audio/sample_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

// Each row is checked against values worked out from its own bit count, coding and container, so a
// row added to the table is covered without a change here. The trace gives the number of the enum
// value, which tells the failing row.
TEST(SampleFormatTable, RowsFollowFromBitsCodingAndContainer) {
    for (const SampleFormatRow& row : sample_formats) {
        SCOPED_TRACE("format " + std::to_string(static_cast<int>(row.format)));
        const int bits = row.bits_per_sample;
        // The size counts the bytes one sample takes when stored, so a 24-bit row holds 3 and not
        // a padded 4.
        EXPECT_EQ(row.encoded_size * 8, bits);
        if (row.coding == SampleCoding::ieee_float) {
            EXPECT_EQ(bits, 32);
            EXPECT_EQ(row.shift, 0);
            EXPECT_EQ(row.clamp_low, -1);
            EXPECT_EQ(row.clamp_high, 1);
        } else {
            // The shift is the distance between the 32-bit scale and the row's width: 16 for 16
            // bits, 8 for 24 and 0 for 32.
            EXPECT_EQ(row.shift, 32 - bits) << "the quantiser works on the 2^31 scale";
            // Worked out in 64 bits because a 32-bit row needs 2^31, which an int32_t cannot hold.
            // With 16 bits half is 32768 and the range -32768 to 32767; an unsigned 8-bit row has
            // the signed range too, -128 to 127.
            const int64_t half = int64_t{1} << (bits - 1);
            EXPECT_EQ(row.clamp_high, half - 1);
            // 32-bit output keeps a range symmetric around 0.
            EXPECT_EQ(row.clamp_low, bits == 32 ? -(half - 1) : -half);
        }
        // Only 8-bit WAV stores its samples unsigned.
        EXPECT_EQ(row.coding == SampleCoding::unsigned_integer, row.container == Container::wav && bits == 8);
        // In a WAV file, format tag 1 is integer PCM and 3 is IEEE float. AIFF has no such field,
        // so its rows hold 0, and only there may a row be big-endian.
        if (row.container == Container::wav) {
            EXPECT_EQ(row.wav_tag, row.coding == SampleCoding::ieee_float ? 3 : 1);
            EXPECT_FALSE(row.big_endian);
        } else {
            EXPECT_EQ(row.wav_tag, 0);
        }
        // The format a row is written as must be writable itself, so one step through written_as
        // is enough to reach an output format.
        EXPECT_TRUE(can_write(row.written_as));
    }
}

TEST(OutputFormatFor, RequestedFormatElseWavKeptAndAiffAsSixteenBitAiff) {
    using enum SampleFormat;
    struct Row {
        std::optional<SampleFormat> requested;
        SampleFormat input;
        SampleFormat expected;
    };
    const Row rows[] = {
        {std::nullopt, wav_unsigned_8, wav_unsigned_8},
        {std::nullopt, wav_signed_16, wav_signed_16},
        {std::nullopt, wav_signed_24, wav_signed_24},
        {std::nullopt, wav_signed_32, wav_signed_32},
        {std::nullopt, wav_float_32, wav_float_32},
        {std::nullopt, aiff_signed_16, aiff_signed_16},
        {std::nullopt, aiff_signed_8, aiff_signed_16},
        {std::nullopt, aiff_signed_16_little_endian, aiff_signed_16},
        {std::nullopt, aifc_signed_8, aiff_signed_16},
        {std::nullopt, aifc_signed_16, aiff_signed_16},
        {wav_signed_24, wav_unsigned_8, wav_signed_24},
        {wav_float_32, aiff_signed_8, wav_float_32},
        {aiff_signed_16, wav_float_32, aiff_signed_16},
    };
    for (const Row& row : rows) {
        // The message shows -1 where no format was requested.
        EXPECT_EQ(output_format_for(row.requested, row.input), row.expected)
            << "input " << static_cast<int>(row.input) << ", requested "
            << (row.requested ? static_cast<int>(*row.requested) : -1);
    }
}

// The -b values of the usage text and the report's names: container, coding
// and bits spelled out, AIFF-C apart from AIFF.
TEST(SampleFormatTable, BitsOptionsAndReportNames) {
    using enum SampleFormat;
    // A bits_option of 0 marks a format that no option value selects.
    struct Row {
        SampleFormat format;
        int bits_option;
        const char* report_name;
    };
    const Row rows[] = {
        {wav_unsigned_8, 1, "wav-pcm8"},        {wav_signed_16, 2, "wav-pcm16"},
        {wav_signed_24, 3, "wav-pcm24"},        {wav_signed_32, 4, "wav-pcm32"},
        {wav_float_32, 5, "wav-float32"},       {aiff_signed_16, 6, "aiff-pcm16"},
        {aiff_signed_8, 0, "aiff-pcm8"},        {aiff_signed_16_little_endian, 0, "aifc-sowt16"},
        {aifc_signed_8, 0, "aifc-pcm8"},        {aifc_signed_16, 0, "aifc-pcm16"},
    };
    // A format added to the table needs a row here as well, or the test ends at this line.
    ASSERT_EQ(std::size(rows), std::size(sample_formats));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.report_name);
        EXPECT_EQ(format_row(row.format).report_name, std::string(row.report_name));
        EXPECT_EQ(format_row(row.format).bits_option, row.bits_option);
        // Four rows share 0, so the way back from option to format is checked for the other six.
        if (row.bits_option != 0) {
            EXPECT_EQ(format_for_bits_option(row.bits_option), row.format);
        }
    }
    // 0 stands in the table as the mark for no option, and looking it up must not find the first
    // row that holds it. 7 lies just past the last option.
    for (int unknown : {0, 7, -1}) EXPECT_EQ(format_for_bits_option(unknown), std::nullopt) << unknown;
}

}  // namespace
