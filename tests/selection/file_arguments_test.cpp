#include <gtest/gtest.h>

#include <string>

#include "selection/file_selection.h"

namespace {

struct NameCase {
    const char* label;
    const char* path;
    const char* file_name;
};

constexpr NameCase name_cases[] = {
    {"bare_name", "a.wav", "a.wav"},
    {"one_folder", "music/a.wav", "a.wav"},
    {"nested_folders", "music/set1/*.wav", "*.wav"},
    {"dot_slash", "./a.wav", "a.wav"},
    {"root", "/a.wav", "a.wav"},
    {"trailing_slash_leaves_nothing", "music/", ""},
    // On Linux only "/" separates: backslash and colon are parts of names.
    {"backslash_is_part_of_the_name", "music\\a.wav", "music\\a.wav"},
    {"colon_is_part_of_the_name", "c:a.wav", "c:a.wav"},
    {"colon_after_slash", "dir/c:a.wav", "c:a.wav"},
    {"empty", "", ""},
};

class PathFileName : public testing::TestWithParam<NameCase> {};

TEST_P(PathFileName, IsThePartAfterTheLastSlash) {
    const NameCase& c = GetParam();
    EXPECT_EQ(path_file_name(c.path), c.file_name);
}

INSTANTIATE_TEST_SUITE_P(Cases, PathFileName, testing::ValuesIn(name_cases),
                         [](const testing::TestParamInfo<NameCase>& info) {
                             return std::string(info.param.label);
                         });

}  // namespace
