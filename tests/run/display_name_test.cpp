#include "run/display_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct NameCase {
    const char* what;
    std::string name;
    std::string shown;
};

class DisplayName : public testing::TestWithParam<NameCase> {};

TEST_P(DisplayName, ShowsEveryUnsafeByteAsItsCode) {
    EXPECT_EQ(display_name(GetParam().name), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Names, DisplayName,
    testing::Values(
        NameCase{"plain", "album/FL.wav", "album/FL.wav"},
        NameCase{"utf8_kept", "B\xC3\xA4r/\xE2\x80\x94 take \xF0\x9F\x8E\xB5.wav",
                 "B\xC3\xA4r/\xE2\x80\x94 take \xF0\x9F\x8E\xB5.wav"},
        NameCase{"escape_sequence", "\x1B[2Jx.wav", "\\x1B[2Jx.wav"},
        NameCase{"newline_and_tab", "a\nb\tc.wav", "a\\x0Ab\\x09c.wav"},
        NameCase{"delete", std::string("d\x7F", 2), "d\\x7F"},
        NameCase{"nul", std::string("a\0b", 3), "a\\x00b"},
        NameCase{"backslash", "a\\x41.wav", "a\\\\x41.wav"},
        NameCase{"lone_ff", "take\xFF.wav", "take\\xFF.wav"},
        NameCase{"latin1_byte", "caf\xE9.wav", "caf\\xE9.wav"},
        NameCase{"truncated_sequence", "x\xE2\x80", "x\\xE2\\x80"},
        NameCase{"overlong_slash", "\xC0\xAF", "\\xC0\\xAF"},
        NameCase{"surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        NameCase{"past_unicode", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        NameCase{"c1_command_introducer", "\xC2\x9B" "2J", "\\xC2\\x9B2J"},
        NameCase{"no_break_space_kept", "a\xC2\xA0" "b", "a\xC2\xA0" "b"}),
    [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.what); });

}  // namespace
