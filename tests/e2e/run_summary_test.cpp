// The summary at the end of a run: its counts follow from what each album of
// the run is made to be, and agree with the report's summary object.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/audio_fixtures.h"
#include "support/json_value.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

Bytes loud_wav(uint32_t seed) { return WavBuilder{}.samples(noise(0.5, 22050, 1, seed)).bytes(); }
// A WAV cut inside its fmt chunk: it cannot be analysed.
Bytes damaged_wav() { return WavBuilder{}.samples(noise(0.5, 1000)).truncate(30).bytes(); }

void put(const std::string& path, const Bytes& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    write_file(path, bytes);
}

// One album of each outcome, walked in this order:
//   1_same       a track brought to the reference before: needs no change
//                (first, as a DC offset met in an earlier album asks every
//                later one for a rewrite);
//   2_loud       two loud tracks and a cover: rewritten (analysed), the cover skipped;
//   3_damaged    a track and a damaged one: refused under -y, one file failed;
//   4_processed  a track processed before (gain chunk): skipped, so no figures.
void make_library(const TempDir& dir) {
    put(dir.file("lib/2_loud/1.wav"), loud_wav(1));
    put(dir.file("lib/2_loud/2.wav"), loud_wav(2));
    put(dir.file("lib/2_loud/cover.jpg"), {0xFF, 0xD8, 0xFF, 0xE0});
    put(dir.file("lib/1_same/1.wav"), loud_wav(3));
    ASSERT_EQ(run_quelvanes({"-y", dir.file("lib/1_same/1.wav")}).exit_status, 0);
    put(dir.file("lib/3_damaged/1.wav"), loud_wav(4));
    put(dir.file("lib/3_damaged/2.wav"), damaged_wav());
    put(dir.file("lib/4_processed/1.wav"), WavBuilder{}.gain_chunk(0.5).samples(noise(0.5, 22050, 1, 5)).bytes());
}

JsonValue report_summary(const std::string& path) {
    const Bytes bytes = read_file(path);
    const std::string text(bytes.begin(), bytes.end());
    const std::size_t start = text.rfind('\n', text.size() - 2);
    std::optional<JsonValue> last = parse_json(text.substr(start == std::string::npos ? 0 : start + 1));
    EXPECT_TRUE(last && (*last)["type"].string == "summary") << text;
    return last ? *last : JsonValue{};
}

struct SummaryCase {
    const char* label;
    std::vector<std::string> options;
    const char* done;          // the word for what was done to albums and files
    const char* done_field;    // the report's count of those files
    int albums_done, albums_no_change, albums_refused;
    int files_done;
};

class RunSummary : public testing::TestWithParam<SummaryCase> {};

TEST_P(RunSummary, CountsEveryOutcomeAsTheReportDoes) {
    const SummaryCase& c = GetParam();
    TempDir dir;
    make_library(dir);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-f", dir.file("run.log"), "--report", dir.file("run.jsonl"), "-z", "lib"});

    const RunResult run = run_quelvanes(args, in_folder(dir.path()));

    EXPECT_EQ(run.exit_status, 1) << run.err;
    // 7 files; skipped: the cover and the processed track.
    const std::string expected =
        " Summary: 4 albums (" + std::to_string(c.albums_done) + " " + c.done + ", " +
        std::to_string(c.albums_no_change) + " needed no change, " + std::to_string(c.albums_refused) +
        " refused); 7 files (" + std::to_string(c.files_done) + " " + c.done + ", 2 skipped, 1 failed).\n"
        "  lib/3_damaged/2.wav\n";
    EXPECT_TRUE(contains(run.err, expected)) << run.err;
    // The last lines of the run, in the log too.
    EXPECT_EQ(run.err.substr(run.err.size() - expected.size()), expected);
    const Bytes log = read_file(dir.file("run.log"));
    EXPECT_TRUE(contains(std::string(log.begin(), log.end()), expected));

    const JsonValue summary = report_summary(dir.file("run.jsonl"));
    EXPECT_EQ(summary["albums"].number, 4);
    EXPECT_EQ(summary[std::string("albums_") + c.done].number, c.albums_done);
    EXPECT_EQ(summary["albums_no_change"].number, c.albums_no_change);
    EXPECT_EQ(summary["albums_refused"].number, c.albums_refused);
    EXPECT_EQ(summary["files"].number, 7);
    EXPECT_EQ(summary[c.done_field].number, c.files_done);
    EXPECT_EQ(summary["skipped"].number, 2);
    EXPECT_EQ(summary["failed"].number, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RunSummary,
    testing::Values(
        // Only the loud album is rewritten; the damaged one is refused.
        SummaryCase{"apply", {"-y"}, "rewritten", "rewritten", 1, 1, 1, 2},
        // Nothing is refused in an analysis: the loud and the damaged album have figures.
        SummaryCase{"analysis", {}, "analysed", "analysed", 2, 1, 0, 4}),
    [](const testing::TestParamInfo<SummaryCase>& info) { return std::string(info.param.label); });

TEST(RunSummaryNames, AtMostTwentyFailedFilesAreNamed) {
    TempDir dir;
    for (int i = 0; i < 23; ++i) put(dir.file("lib/" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".wav"), damaged_wav());

    const RunResult run = run_quelvanes({"lib"}, in_folder(dir.path()));

    EXPECT_EQ(run.exit_status, 1) << run.err;
    std::string names;
    for (int i = 0; i < 20; ++i) names += "  lib/" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".wav\n";
    const std::string expected = " Summary: 1 albums (0 analysed, 0 needed no change, 0 refused); "
                                 "23 files (0 analysed, 0 skipped, 23 failed).\n" +
                                 names + "… and 3 more (see the report or the log)\n";
    EXPECT_TRUE(contains(run.err, expected)) << run.err;
}

TEST(RunSummaryNames, OneAlbumThatWentWellHasNone) {
    TempDir dir;
    put(dir.file("lib/1.wav"), loud_wav(1));
    const RunResult run = run_quelvanes({"-y", "lib"}, in_folder(dir.path()));
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_FALSE(contains(run.err, "Summary")) << run.err;
}

}  // namespace
