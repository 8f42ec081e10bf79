// Files of an album worked on side by side (-j) must give what one at a
// time gives, byte for byte: standard output and error (without the
// progress lines), exit status, every file left on disk and the log. The
// albums mix lengths, rates, formats and channel counts; one has a file in
// the middle that cannot be analysed (so -y refuses it), and a third album
// after it shows the dither generator running on from album to album.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/audio_fixtures.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Every file under root, by its path from there.
std::map<std::string, Bytes> files_under(const std::string& root) {
    std::map<std::string, Bytes> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = read_file(entry.path().string());
    return files;
}

// Standard error without the progress lines (text ending in a carriage return).
std::string without_progress(const std::string& err) {
    std::string kept;
    std::string line;
    for (char c : err) {
        if (c == '\r') {
            line.clear();
        } else {
            line += c;
            if (c == '\n') {
                kept += line;
                line.clear();
            }
        }
    }
    return kept + line;
}

// A log's first line holds the time and the command line as typed, -j included.
std::string without_command_lines(Bytes log) {
    std::string text(log.begin(), log.end());
    std::string kept;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(at, end - at);
        if (line.find(" Command line: ") == std::string::npos) kept += line;
        at = end;
    }
    return kept;
}

void make_albums(const std::string& root) {
    fs::create_directories(root + "/a");
    fs::create_directories(root + "/b");
    fs::create_directories(root + "/c");
    // Album a: more than four blocks (threads of their own) down to too
    // short to measure, at four rates.
    write_file(root + "/a/a1.wav", WavBuilder{}.samples(noise(0.3, 132300, 1, 11)).bytes());
    write_file(root + "/a/a2.wav",
               WavBuilder{}.rate(48000).bits(24).channels(2).samples(noise(0.5, 76800, 2, 12)).bytes());
    write_file(root + "/a/a3.aiff", AiffBuilder{}.channels(2).samples(noise(0.2, 17640, 2, 13)).bytes());
    write_file(root + "/a/a4.wav", WavBuilder{}.rate(32000).float_format().samples(noise(0.7, 80000, 1, 14)).bytes());
    write_file(root + "/a/a5.wav", WavBuilder{}.rate(22050).bits(8).channels(2).samples(noise(0.4, 6615, 2, 15)).bytes());
    write_file(root + "/a/a6.wav", WavBuilder{}.samples(noise(0.4, 800, 1, 16)).bytes());
    // Album b: its middle file is a WAV cut short in its header, which fails the album.
    write_file(root + "/b/b1.wav", WavBuilder{}.samples(noise(0.3, 44100, 1, 21)).bytes());
    write_file(root + "/b/b2.wav", WavBuilder{}.samples(noise(0.3, 1000, 1, 23)).truncate(30).bytes());
    write_file(root + "/b/b3.wav", WavBuilder{}.rate(48000).channels(2).samples(noise(0.3, 96000, 2, 22)).bytes());
    // Album c: dithered after a's files.
    write_file(root + "/c/c1.wav", WavBuilder{}.channels(2).samples(noise(0.25, 52917, 2, 31)).bytes());
    write_file(root + "/c/c2.wav", WavBuilder{}.rate(48000).bits(24).samples(noise(0.6, 33601, 1, 32)).bytes());
}

struct Outcome {
    RunResult run;
    std::map<std::string, Bytes> files;
};

Outcome run_in(const std::string& root, const std::string& jobs, const std::vector<std::string>& args,
               RunOptions how = {}) {
    std::vector<std::string> all = {"-j", jobs};
    all.insert(all.end(), args.begin(), args.end());
    how.cwd = root;
    Outcome outcome;
    outcome.run = run_quelvanes(all, how);
    outcome.files = files_under(root);
    return outcome;
}

void expect_same(const Outcome& one, const Outcome& many) {
    EXPECT_EQ(many.run.exit_status, one.run.exit_status);
    EXPECT_EQ(many.run.out, one.run.out);
    EXPECT_EQ(without_progress(many.run.err), without_progress(one.run.err));
    ASSERT_EQ(many.files.size(), one.files.size());
    for (const auto& [name, bytes] : one.files) {
        SCOPED_TRACE(name);
        ASSERT_EQ(many.files.count(name), 1u);
        if (name.size() > 4 && name.substr(name.size() - 4) == ".log")
            EXPECT_EQ(without_command_lines(many.files.at(name)), without_command_lines(bytes));
        else
            EXPECT_TRUE(many.files.at(name) == bytes);
    }
}

struct JobsCase {
    const char* name;
    std::vector<std::string> setup;   // run with -j 1 on both sides first (empty: none)
    std::vector<std::string> args;
};

std::ostream& operator<<(std::ostream& out, const JobsCase& c) { return out << c.name; }

class AlbumJobs : public testing::TestWithParam<JobsCase> {};

TEST_P(AlbumJobs, SideBySideGivesWhatOneAtATimeGives) {
    const JobsCase& c = GetParam();
    TempDir dir;
    const std::string one = dir.file("one");
    const std::string many = dir.file("many");
    make_albums(one);
    make_albums(many);
    if (!c.setup.empty()) {
        ASSERT_EQ(run_in(one, "1", c.setup).run.exit_status, 1);
        ASSERT_EQ(run_in(many, "1", c.setup).run.exit_status, 1);
    }
    const Outcome alone = run_in(one, "1", c.args);
    const Outcome side_by_side = run_in(many, "8", c.args);
    expect_same(alone, side_by_side);
    // The case shows something: the albums were read.
    EXPECT_NE(alone.run.err.find("a2.wav"), std::string::npos) << alone.run.err;
}

const JobsCase jobs_cases[] = {
    {"analysis", {}, {"-z", "."}},
    {"apply", {}, {"-y", "-z", "."}},
    {"heavy_shaped_dither", {}, {"-y", "-d", "4", "-z", "."}},
    {"plain_dither_24_bits", {}, {"-y", "-d", "1", "-b", "3", "-z", "."}},
    {"limiter_gain_chunk", {}, {"-y", "-t", "-w", "-z", "."}},
    {"album_dc_light_dither", {}, {"-y", "-q", "-d", "2", "-z", "."}},
    {"undo_with_dither", {"-y", "-w", "-z", "."}, {"--undo-gain", "-d", "1", "-z", "."}},
    {"scale", {}, {"-x", "-z", "."}},
    {"log_file", {}, {"-y", "-d", "3", "-f", "run.log", "-z", "."}},
    {"post_run_command", {}, {"-y", "-z", ".", "-e", "sh", "-c", "echo \"$INPUT_FILE $TRACK_GAIN $ALBUM_GAIN\""}},
    {"stdout", {}, {"-o", "-d", "1", "a/a2.wav"}},
    {"loudness_r128", {}, {"--loudness", "r128", "-y", "-w", "-z", "."}},
    {"loudness_rg2_no_true_peak", {}, {"--loudness", "rg2", "--true-peak", "off", "-x", "-z", "."}},
};

INSTANTIATE_TEST_SUITE_P(Options, AlbumJobs, testing::ValuesIn(jobs_cases),
                         [](const testing::TestParamInfo<JobsCase>& info) { return info.param.name; });

// A user out of processes gets no thread beyond the first: the files are
// then worked on one at a time, with the same results.
TEST(AlbumJobsLimits, WithoutThreadsTheAlbumsAreTheSame) {
    if (geteuid() == 0) GTEST_SKIP() << "root is not bound by RLIMIT_NPROC";
    TempDir dir;
    const std::string limited_root = dir.file("limited");
    const std::string free_root = dir.file("free");
    make_albums(limited_root);
    make_albums(free_root);
    RunOptions limited;
    limited.process_limit = 1;
    const std::vector<std::string> args = {"-y", "-d", "1", "-z", "."};
    expect_same(run_in(free_root, "8", args), run_in(limited_root, "8", args, limited));
}

}  // namespace
