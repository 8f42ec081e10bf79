// Both analysis passes, the ReplayGain one and the loudness modes', as a
// user runs them: every file they analyse has its figures in the report,
// every file they skip or refuse has its reason, a rate the engine cannot
// take is named with the file, and the -m amendment is warned of where it
// takes the album's peak beyond full scale.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/report_parsing.h"
#include "support/audio_fixtures.h"
#include "support/json_value.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

using namespace e2e;

namespace {

// The file objects of the report written to path.
std::vector<JsonValue> report_files(const std::string& path) {
    const Bytes bytes = read_file(path);
    std::vector<JsonValue> files;
    for (const std::string& line : lines_of(std::string(bytes.begin(), bytes.end()))) {
        const std::optional<JsonValue> object = parse_json(line);
        EXPECT_TRUE(object.has_value()) << line;
        if (object && (*object)["type"].string == "file") files.push_back(*object);
    }
    return files;
}

const JsonValue* file_named(const std::vector<JsonValue>& files, const std::string& path) {
    for (const JsonValue& file : files)
        if (file["path"].string == path) return &file;
    return nullptr;
}

TEST(EngineSetUp, ARateOfZeroIsRefusedWithTheFileAndItsRate) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> files;   // in album order, the last declares a rate of 0
        std::string message;
    };
    const std::string rg_message =
        " Error Initializing Gain Analysis (non-standard samplerate?): zero.wav has a sample rate of 0 Hz.\n";
    const std::string r128_message =
        " Not able to measure zero.wav: its sample rate of 0 Hz is outside 8000Hz to 192000Hz.\n";
    const Case cases[] = {
        // A fresh engine has no rate, not a rate of 0.
        {"fresh engine", {}, {"zero.wav"}, rg_message},
        {"engine set up for another rate", {"-j", "1"}, {"a.wav", "zero.wav"}, rg_message},
        {"loudness mode", {"--loudness", "r128"}, {"zero.wav"}, r128_message},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file("a.wav"), WavBuilder{}.samples(noise(0.2, 44100)).bytes());
        write_file(dir.file("zero.wav"), WavBuilder{}.rate(0).samples(noise(0.2, 44100, 1, 2)).bytes());
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--report", "report.jsonl"});
        args.insert(args.end(), c.files.begin(), c.files.end());
        const RunResult run = run_quelvanes(args, in_folder(dir.path()));
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_TRUE(contains(run.err, c.message)) << run.err;
        EXPECT_FALSE(contains(run.err, "Error processing samples")) << run.err;
        const std::vector<JsonValue> files = report_files(dir.file("report.jsonl"));
        const JsonValue* zero = file_named(files, "zero.wav");
        ASSERT_NE(zero, nullptr);
        EXPECT_EQ((*zero)["status"].string, "failed");
        EXPECT_EQ((*zero)["reason"].string, "unsupported sample rate (0 Hz)");
    }
}

}  // namespace
