// The names the log (-f) and the report (--report) are given: neither is ever
// written into audio, through a link or into a FIFO, and a walk never takes
// either of them as a track.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "support/audio_fixtures.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

std::vector<double> loud(uint32_t seed) { return noise(0.5, 22050, 1, seed); }

struct AudioCase {
    const char* label;
    Bytes bytes;
};

// "-f FL.wav FL.wav FR.wav", a slip for --force: the log is refused, FL stays
// a member of the album and is rewritten as audio, with no text in it.
TEST(LogName, AnAudioFileIsRefusedAndStaysAnAlbumMember) {
    const AudioCase cases[] = {
        {"wav", WavBuilder{}.samples(loud(1)).bytes()},
        {"rf64", WavBuilder{}.rf64().samples(loud(1)).bytes()},
        {"aiff", AiffBuilder{}.samples(loud(1)).bytes()},
    };
    for (const AudioCase& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::string member = std::string("FL.") + c.label;
        write_file(dir.file(member), c.bytes);
        write_file(dir.file("FR.wav"), WavBuilder{}.samples(loud(2)).bytes());

        const RunResult run = run_quelvanes({"-y", "-f", member, member, "FR.wav"}, in_folder(dir.path()));

        EXPECT_EQ(run.exit_status, 0) << run.err;
        const std::string refusal =
            " Not writing the log to " + fs::canonical(dir.file(member)).string() + ": it is an audio file.\n";
        EXPECT_TRUE(contains(run.err, refusal)) << run.err;
        EXPECT_TRUE(contains(run.err, " | " + member + "\n")) << run.err;
        const Bytes after = read_file(dir.file(member));
        EXPECT_NE(after, c.bytes);   // rewritten with the album's gain
        EXPECT_FALSE(contains(std::string(after.begin(), after.end()), "Command line")) << "text in the audio";
        // The rewrite kept the file's length: nothing was appended.
        EXPECT_EQ(after.size(), c.bytes.size());
    }
}

TEST(ReportName, AFifoIsRefusedWithoutWaitingForAReader) {
    TempDir dir;
    write_file(dir.file("a.wav"), WavBuilder{}.samples(loud(1)).bytes());
    ASSERT_EQ(mkfifo(dir.file("report.fifo").c_str(), 0644), 0);
    RunOptions options = in_folder(dir.path());
    options.timeout_seconds = 30;

    const RunResult run = run_quelvanes({"--report", "report.fifo", "a.wav"}, options);

    ASSERT_FALSE(run.timed_out) << run.err;
    EXPECT_EQ(run.exit_status, 1) << run.err;
    EXPECT_EQ(run.err, " Not writing the report to report.fifo: it is not a regular file.\n");
}

TEST(ReportName, ALinkIsRefusedAndItsTargetNotCreated) {
    TempDir dir;
    write_file(dir.file("a.wav"), WavBuilder{}.samples(loud(1)).bytes());
    fs::create_directory(dir.file("elsewhere"));
    fs::create_symlink("elsewhere/planted.jsonl", dir.file("dangling.jsonl"));
    write_file(dir.file("elsewhere/kept.jsonl"), ascii("keep me\n"));
    fs::create_symlink("elsewhere/kept.jsonl", dir.file("to_a_file.jsonl"));

    for (const char* name : {"dangling.jsonl", "to_a_file.jsonl"}) {
        SCOPED_TRACE(name);
        const RunResult run = run_quelvanes({"--report", name, "a.wav"}, in_folder(dir.path()));
        EXPECT_EQ(run.exit_status, 1) << run.err;
        EXPECT_EQ(run.err, std::string(" Not writing the report to ") + name + ": it is a symbolic link.\n");
    }
    EXPECT_FALSE(fs::exists(dir.file("elsewhere/planted.jsonl")));
    EXPECT_EQ(read_file(dir.file("elsewhere/kept.jsonl")), ascii("keep me\n"));
}

TEST(RunOutputs, AWalkPassesOverTheRunsOwnLogAndReport) {
    TempDir dir;
    fs::create_directory(dir.file("music"));
    write_file(dir.file("music/a.wav"), WavBuilder{}.samples(loud(1)).bytes());
    // A report left by an earlier run is emptied and rewritten, still no member.
    write_file(dir.file("music/run.jsonl"), ascii("{}\n"));

    const RunResult run = run_quelvanes({"-z", "-f", "music/run.log", "--report", "music/run.jsonl", "music"},
                                        in_folder(dir.path()));

    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_TRUE(contains(run.err, " | a.wav\n")) << run.err;
    EXPECT_FALSE(contains(run.err, "run.log")) << run.err;
    EXPECT_FALSE(contains(run.err, "run.jsonl")) << run.err;
    const Bytes report = read_file(dir.file("music/run.jsonl"));
    const std::string text(report.begin(), report.end());
    EXPECT_TRUE(contains(text, "\"path\":\"music/a.wav\"")) << text;
    EXPECT_FALSE(contains(text, "run.jsonl")) << text;
    EXPECT_FALSE(contains(text, "run.log")) << text;
}

}  // namespace
