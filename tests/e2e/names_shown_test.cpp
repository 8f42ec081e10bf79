// File names that could break a table row or command the terminal: on the
// console and in the log their control bytes and bytes that are not UTF-8
// are shown as \xHH; the report and the post-run command's environment keep
// the exact bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/report_parsing.h"
#include "support/audio_fixtures.h"
#include "support/background_run.h"
#include "support/json_value.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

using namespace e2e;

namespace {

struct ShownName {
    std::string name;    // as stored in the folder
    std::string shown;   // as the console and the log show it
};

const std::vector<ShownName> awkward_names = {
    {"clear\x1B[2Jscreen.wav", "clear\\x1B[2Jscreen.wav"},
    {"two\nlines.wav", "two\\x0Alines.wav"},
    {"latin\xFF.wav", "latin\\xFF.wav"},
    {"back\\slash.wav", "back\\\\slash.wav"},
};

bool has_raw_byte(const std::string& text, unsigned char byte) {
    return text.find(static_cast<char>(byte)) != std::string::npos;
}

class AwkwardNames : public testing::Test {
protected:
    void SetUp() override {
        for (const ShownName& name : awkward_names)
            write_file(dir.file(name.name),
                       WavBuilder{}.samples(sine_wave(440.0, 0.3, 44100, 44100)).bytes());
    }
    std::vector<std::string> arguments(std::vector<std::string> options) const {
        for (const ShownName& name : awkward_names) options.push_back(name.name);
        return options;
    }
    TempDir dir;
};

TEST_F(AwkwardNames, ConsoleAndLogShowThemEscapedOneRowAFile) {
    const RunResult run = run_quelvanes(arguments({"-y", "-f", "run.log"}), in_folder(dir.path()));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const std::string log = text_of(dir.file("run.log"));
    for (const std::string* text : {&run.err, &log}) {
        EXPECT_FALSE(has_raw_byte(*text, 0x1B));
        EXPECT_FALSE(has_raw_byte(*text, 0xFF));
        for (const ShownName& name : awkward_names) {
            EXPECT_TRUE(contains(*text, "| " + name.shown + "\n")) << name.shown;
            EXPECT_TRUE(contains(*text, " Applying Gain of ")) << name.shown;
            EXPECT_TRUE(contains(*text, "to file: " + name.shown + "\n")) << name.shown;
        }
    }
    EXPECT_EQ(table_rows(run.err).size(), awkward_names.size());
}

TEST_F(AwkwardNames, TheReportAndTheCommandKeepTheExactBytes) {
    // -e takes the rest of the command line, so it comes after the files.
    std::vector<std::string> args = arguments({"--report", "run.jsonl"});
    for (const char* word : {"-e", "/bin/sh", "-c", "printf '%s\\0' \"$INPUT_FILE\" >> names"}) args.push_back(word);
    const RunResult run = run_quelvanes(args, in_folder(dir.path()));
    ASSERT_EQ(run.exit_status, 0) << run.err;

    std::vector<std::string> reported;
    for (const std::string& line : lines_of(text_of(dir.file("run.jsonl")))) {
        const std::optional<JsonValue> object = parse_json(line);
        ASSERT_TRUE(object) << line;
        if ((*object)["type"].string != "file") continue;
        const JsonValue& path = (*object)["path"];
        reported.push_back((*object)["path_escaped_bytes"].boolean ? *bytes_of_characters(path.string)
                                                                   : path.string);
    }
    std::vector<std::string> expected;
    for (const ShownName& name : awkward_names) expected.push_back(name.name);
    EXPECT_EQ(reported, expected);

    const std::string names = text_of(dir.file("names"));
    std::string joined;
    for (const ShownName& name : awkward_names) joined += name.name + '\0';
    EXPECT_EQ(names, joined);
}

}  // namespace
