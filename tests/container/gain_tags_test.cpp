// Gain tags brought along with a gain applied: each value moves by the gain
// (gains lose it, peaks are multiplied by its scale, R128 gains count it in
// 1/256 dB) and keeps the text form it had.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "container/gain_tags.h"

namespace {

GainTagChange change_of(double db) { return {db, std::pow(10.0, db / 20.0)}; }

struct ValueCase {
    const char* name;
    const char* value;
    double applied_db;
    const char* expected;   // nullptr: not adjusted
};

const ValueCase value_cases[] = {
    // -3.20 dB with +10.67 dB applied asks for 10.67 dB less.
    {"REPLAYGAIN_TRACK_GAIN", "-3.20 dB", 10.67, "-13.87 dB"},
    {"replaygain_album_gain", "+1.50 dB", 1.5, "+0.00 dB"},
    {"REPLAYGAIN_TRACK_GAIN", "+2.00 dB", 5.0, "-3.00 dB"},
    {"REPLAYGAIN_TRACK_GAIN", "2.5 dB", -1.0, "3.5 dB"},
    {"REPLAYGAIN_ALBUM_GAIN", "-6.000000 dB", -6.0, "+0.000000 dB"},
    // 0.5 scaled by +6.0206 dB (2x) is 1.0.
    {"REPLAYGAIN_TRACK_PEAK", "0.500000", 20.0 * std::log10(2.0), "1.000000"},
    {"REPLAYGAIN_ALBUM_PEAK", "0.988554", -20.0 * std::log10(2.0), "0.494277"},
    // Q7.8: 256 steps a dB, -1.5 dB applied adds 384.
    {"R128_TRACK_GAIN", "-1234", -1.5, "-850"},
    {"R128_ALBUM_GAIN", "0", 2.0, "-512"},
    {"R128_ALBUM_GAIN", "-32000", 10.0, "-32768"},
    {"REPLAYGAIN_REFERENCE_LOUDNESS", "89.0 dB", 3.0, nullptr},
    {"TITLE", "-3.20 dB", 3.0, nullptr},
    {"REPLAYGAIN_TRACK_GAIN", "n/a", 3.0, nullptr},
};

TEST(GainTags, ValuesMoveByTheGainInTheirOwnForm) {
    for (const ValueCase& c : value_cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        const std::optional<std::string> adjusted = adjusted_gain_tag_value(c.name, c.value, change_of(c.applied_db));
        if (!c.expected) {
            EXPECT_FALSE(adjusted);
        } else {
            ASSERT_TRUE(adjusted);
            EXPECT_EQ(*adjusted, c.expected);
        }
    }
}

TEST(GainTags, TextLinesOfOtherTagsStayByteForByte) {
    const std::string text = "TITLE=Take 1\r\nREPLAYGAIN_TRACK_GAIN=-3.20 dB\nREPLAYGAIN_TRACK_PEAK=0.250000\nnote";
    std::vector<std::string> adjusted;
    const std::optional<std::string> result = adjust_gain_tags_in_text(text, change_of(20.0 * std::log10(2.0)), adjusted);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, "TITLE=Take 1\r\nREPLAYGAIN_TRACK_GAIN=-9.22 dB\nREPLAYGAIN_TRACK_PEAK=0.500000\nnote");
    EXPECT_EQ(adjusted, (std::vector<std::string>{"REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_TRACK_PEAK"}));

    std::vector<std::string> none;
    EXPECT_FALSE(adjust_gain_tags_in_text("TITLE=x\nARTIST=y", change_of(3.0), none));
    EXPECT_TRUE(none.empty());
}

}  // namespace
