// The -e command: once per analysed file of each album, with the results in
// its environment and its arguments exactly as typed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "support/audio_fixtures.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* variable_names[] = {
    "INPUT_FILE",  "INPUT_FDIR",  "INPUT_RDIR",     "INPUT_NAME", "TRACK_GAIN",
    "TRACK_PEAK",  "TRACK_SCALE", "TRACK_NEW_PEAK", "ALBUM_GAIN", "ALBUM_PEAK",
    "ALBUM_SCALE", "ALBUM_NEW_PEAK", "DC_OFFSET_L", "DC_OFFSET_R",
};


// One run of the recording command.
struct CommandRun {
    std::string cwd;
    std::vector<std::string> args;
    std::map<std::string, std::string> variables;
};

// Writes record.sh into dir: each run appends its folder, its arguments and
// the variables, one per line, to the file named by QV_RECORD.
std::string write_recorder(const TempDir& dir) {
    std::string script = "#!/bin/sh\n{\n  echo run\n  echo \"cwd=$(pwd -P)\"\n"
                         "  for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done\n";
    for (const char* name : variable_names) {
        script += std::string("  printf '") + name + "=%s\\n' \"$" + name + "\"\n";
    }
    script += "} >> \"$QV_RECORD\"\n";
    const std::string path = dir.file("record.sh");
    write_file(path, Bytes(script.begin(), script.end()));
    chmod(path.c_str(), 0755);
    return path;
}

std::vector<CommandRun> read_runs(const std::string& record) {
    std::vector<CommandRun> runs;
    if (!fs::exists(record)) return runs;
    const Bytes bytes = read_file(record);
    const std::string text(bytes.begin(), bytes.end());
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line == "run") {
            runs.emplace_back();
            continue;
        }
        if (runs.empty()) continue;
        const std::size_t equals = line.find('=');
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        if (key == "cwd") runs.back().cwd = value;
        else if (key == "arg") runs.back().args.push_back(value);
        else runs.back().variables[key] = value;
    }
    return runs;
}

void write_wav(const std::string& path, const Bytes& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    write_file(path, bytes);
}

Bytes quiet_noise(double amplitude = 0.1, uint32_t seed = 1) {
    return WavBuilder{}.samples(noise(amplitude, 6000, 1, seed)).bytes();
}

std::string printed(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// A run of the program with the recorder as its -e command; file arguments first.
struct RecordedRun {
    RunResult result;
    std::vector<CommandRun> runs;
};

RecordedRun run_with_recorder(const TempDir& dir, std::vector<std::string> args,
                              const std::string& cwd = "",
                              const std::vector<std::string>& command_args = {}) {
    write_recorder(dir);
    const std::string record = dir.file("record.txt");
    fs::remove(record);
    // Given relative, as a user would type it: the walk changes folders, so
    // the command word must have been made absolute.
    args.push_back("-e");
    args.push_back("./record.sh");
    args.insert(args.end(), command_args.begin(), command_args.end());
    RunOptions options;
    options.cwd = cwd.empty() ? dir.path() : cwd;
    options.env["QV_RECORD"] = record;
    RecordedRun recorded;
    recorded.result = run_quelvanes(args, options);
    recorded.runs = read_runs(record);
    return recorded;
}

struct PathCase {
    const char* label;
    std::vector<std::string> files;   // created under the scratch folder
    std::vector<std::string> args;    // file arguments
    std::string input_file, fdir, rdir, name;
    std::string executing_path;       // as the "Executing command on" line shows it
    std::string command_folder;       // where the command runs, relative to the scratch folder
};

class PostRunPaths : public testing::TestWithParam<PathCase> {};

TEST_P(PostRunPaths, SplitThePathAsItWasFound) {
    const PathCase& c = GetParam();
    TempDir dir;
    for (const std::string& file : c.files) write_wav(dir.file(file), quiet_noise());

    RecordedRun r = run_with_recorder(dir, c.args);

    // A walk from "." also meets the recorder's script, which it passes over as no audio file.
    EXPECT_EQ(r.result.exit_status, 0) << r.result.err;
    ASSERT_EQ(r.runs.size(), 1u) << r.result.err;
    const auto& v = r.runs[0].variables;
    EXPECT_EQ(v.at("INPUT_FILE"), c.input_file);
    EXPECT_EQ(v.at("INPUT_FDIR"), c.fdir);
    EXPECT_EQ(v.at("INPUT_RDIR"), c.rdir);
    EXPECT_EQ(v.at("INPUT_NAME"), c.name);
    EXPECT_NE(r.result.err.find("\n Executing command on \"" + c.executing_path + "\":\n\n"),
              std::string::npos)
        << r.result.err;
    const fs::path expected_folder = fs::canonical(fs::path(dir.path()) / c.command_folder);
    EXPECT_EQ(r.runs[0].cwd, expected_folder.string());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PostRunPaths,
    testing::Values(
        PathCase{"folder_part", {"music/set1/a.wav"}, {"music/set1/a.wav"},
                 "music/set1/a.wav", "music/set1", "music/set1", "a", "music/set1/a.wav", "."},
        PathCase{"dot_slash", {"a.wav"}, {"./a.wav"}, "a.wav", ".", ".", "a", "./a.wav", "."},
        PathCase{"walk_from_dot", {"live/disc2/b.wav"}, {"-z", "."},
                 "b.wav", ".", "live/disc2", "b", "b.wav", "live/disc2"},
        PathCase{"walk_from_folder", {"live/disc2/b.wav"}, {"-z", "live"},
                 "b.wav", ".", "live/disc2", "b", "b.wav", "live/disc2"},
        PathCase{"wildcard_in_current_folder", {"a.wav"}, {"*.wav"},
                 "a.wav", ".", ".", "a", "a.wav", "."},
        PathCase{"two_points", {"take.1.wav"}, {"take.1.wav"},
                 "take.1.wav", ".", ".", "take.1", "take.1.wav", "."},
        PathCase{"no_point", {"take"}, {"take"}, "take", ".", ".", "take", "take", "."}),
    [](const testing::TestParamInfo<PathCase>& info) { return std::string(info.param.label); });

// Track figures against the row of the table, which prints the same values
// with other widths; the peak and the DC offsets against the samples.
struct TableRow {
    std::string gain, peak, new_peak;
};

TableRow row_for(const std::string& err, const std::string& path) {
    const std::string ending = "| " + path + "\n";
    const std::size_t end = err.find(ending);
    if (end == std::string::npos) return {};
    const std::size_t start = err.rfind('\n', end) + 1;
    std::vector<std::string> fields;
    std::string line = err.substr(start, end - start);
    std::size_t from = 0;
    while (from <= line.size()) {
        std::size_t bar = line.find('|', from);
        if (bar == std::string::npos) bar = line.size();
        std::string field = line.substr(from, bar - from);
        field.erase(0, field.find_first_not_of(" +"));
        field.erase(field.find_last_not_of(" ") + 1);
        fields.push_back(field);
        from = bar + 1;
    }
    // "-6.02 dB", peak, scale, new peak, ...
    return {fields[0].substr(0, fields[0].find(' ')), fields[1], fields[3]};
}

TEST(PostRunCommand, NumberFormats) {
    TempDir dir;
    // Square waves of 441 Hz (60 whole periods, so the means are exact).
    auto square = [](int i, int32_t height) { return (i % 100) < 50 ? height : -height; };
    // Mono: +-8000 around +100 (mean 100 / 32768).
    std::vector<int32_t> mono;
    for (int i = 0; i < 6000; ++i) mono.push_back(square(i, 8000) + 100);
    write_wav(dir.file("mono.wav"), WavBuilder{}.int_samples(mono).bytes());
    // Stereo: left around +100, right around -37.
    std::vector<int32_t> stereo;
    for (int i = 0; i < 6000; ++i) {
        stereo.push_back(square(i, 8000) + 100);
        stereo.push_back(square(i, 4000) - 37);
    }
    write_wav(dir.file("stereo.wav"), WavBuilder{}.channels(2).int_samples(stereo).bytes());

    RecordedRun r = run_with_recorder(dir, {"mono.wav", "stereo.wav"});

    EXPECT_EQ(r.result.exit_status, 0) << r.result.err;
    ASSERT_EQ(r.runs.size(), 2u) << r.result.err;
    const auto& m = r.runs[0].variables;
    const auto& s = r.runs[1].variables;
    EXPECT_EQ(m.at("DC_OFFSET_L"), "-100");
    EXPECT_EQ(m.at("DC_OFFSET_R"), "0");
    EXPECT_EQ(s.at("DC_OFFSET_L"), "-100");
    EXPECT_EQ(s.at("DC_OFFSET_R"), "37");

    // Both peaks are 8100 / 32768 of full scale, 8099.75 in 16-bit units.
    for (const auto* v : {&m, &s}) {
        EXPECT_EQ(v->at("TRACK_PEAK"), "8100");
        EXPECT_EQ(v->at("ALBUM_PEAK"), "8100");
    }

    for (const auto& [run, path] : {std::pair{&m, "mono.wav"}, std::pair{&s, "stereo.wav"}}) {
        const TableRow row = row_for(r.result.err, path);
        ASSERT_FALSE(row.gain.empty()) << r.result.err;
        EXPECT_EQ(run->at("TRACK_GAIN"), row.gain);
        EXPECT_EQ(run->at("TRACK_NEW_PEAK"), row.new_peak);
        // The engine's gains fall on a 0.01 dB grid, so the two-decimal text
        // gives the scale to far more than five decimals.
        EXPECT_EQ(run->at("TRACK_SCALE"), printed("%.5lf", std::pow(10.0, 0.05 * std::stod(row.gain))));
    }

    // One album: the lower track gain, its scale and the album's new peak.
    const double lower_gain = std::min(std::stod(m.at("TRACK_GAIN")), std::stod(s.at("TRACK_GAIN")));
    EXPECT_EQ(m.at("ALBUM_GAIN"), printed("%.2lf", lower_gain));
    const double album_scale = std::stod(m.at("ALBUM_SCALE"));
    EXPECT_EQ(m.at("ALBUM_SCALE"), printed("%.5lf", std::pow(10.0, 0.05 * lower_gain)));
    EXPECT_NEAR(std::stod(m.at("ALBUM_NEW_PEAK")), album_scale * 8099.75, 1.0);
    EXPECT_NE(r.result.err.find(" Recommended Album Gain: " + printed("%+6.2f", lower_gain)),
              std::string::npos)
        << r.result.err;
}

TEST(PostRunCommand, UndoRunReportsUnanalysedValues) {
    TempDir dir;
    write_wav(dir.file("a.wav"), quiet_noise());
    write_wav(dir.file("b.wav"), quiet_noise(0.2, 2));

    RecordedRun r = run_with_recorder(dir, {"--undo-gain", "a.wav", "b.wav"});

    EXPECT_EQ(r.result.exit_status, 0) << r.result.err;
    ASSERT_EQ(r.runs.size(), 2u) << r.result.err;
    const std::map<std::string, std::string> expected{
        {"ALBUM_GAIN", "0.00"},
        {"ALBUM_SCALE", "0.00000"},
        {"ALBUM_PEAK", "-1"},
        // 0.0 x -1.0 is minus zero.
        {"ALBUM_NEW_PEAK", printed("%.0lf", -0.0)},
        {"TRACK_GAIN", "-10000.00"},
        {"TRACK_SCALE", "0.00000"},
        {"TRACK_NEW_PEAK", "-1"},
        // -1 divided by a scale that underflowed to 0.
        {"TRACK_PEAK", printed("%.0lf", -INFINITY)},
        {"DC_OFFSET_L", "0"},
        {"DC_OFFSET_R", "0"},
    };
    for (const CommandRun& run : r.runs) {
        for (const auto& [name, value] : expected) EXPECT_EQ(run.variables.at(name), value) << name;
    }
    EXPECT_EQ(r.runs[0].variables.at("INPUT_FILE"), "a.wav");
    EXPECT_EQ(r.runs[1].variables.at("INPUT_FILE"), "b.wav");
}

TEST(PostRunCommand, RunsOncePerFileWithTheSameAlbumFigures) {
    TempDir dir;
    write_wav(dir.file("a.wav"), quiet_noise(0.05, 1));
    write_wav(dir.file("b.wav"), quiet_noise(0.2, 2));
    write_wav(dir.file("c.wav"), quiet_noise(0.1, 3));

    RecordedRun r = run_with_recorder(dir, {"a.wav", "b.wav", "c.wav"});

    EXPECT_EQ(r.result.exit_status, 0) << r.result.err;
    ASSERT_EQ(r.runs.size(), 3u) << r.result.err;
    const char* files[] = {"a.wav", "b.wav", "c.wav"};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& v = r.runs[i].variables;
        EXPECT_EQ(v.at("INPUT_FILE"), files[i]);
        for (const char* album : {"ALBUM_GAIN", "ALBUM_SCALE", "ALBUM_PEAK", "ALBUM_NEW_PEAK"})
            EXPECT_EQ(v.at(album), r.runs[0].variables.at(album)) << album << " in run " << i;
    }
    // The loudest file sets the album gain.
    EXPECT_EQ(r.runs[0].variables.at("ALBUM_GAIN"), r.runs[1].variables.at("TRACK_GAIN"));
    EXPECT_NE(r.runs[0].variables.at("TRACK_GAIN"), r.runs[1].variables.at("TRACK_GAIN"));

    // The commands follow the album's completion, in list order.
    const std::size_t done = r.result.err.find("Processing completed normally");
    std::size_t previous = done;
    for (const char* file : files) {
        const std::size_t at =
            r.result.err.find(std::string(" Executing command on \"") + file + "\":", previous);
        EXPECT_NE(at, std::string::npos) << file << "\n" << r.result.err;
        previous = at;
    }
}

TEST(PostRunCommand, FilesThatFailedTheAnalysisGetNoRun) {
    TempDir dir;
    write_wav(dir.file("a.wav"), quiet_noise());
    write_file(dir.file("junk.wav"), Bytes{'j', 'u', 'n', 'k'});
    write_wav(dir.file("b.wav"), quiet_noise(0.2, 2));

    RecordedRun mixed = run_with_recorder(dir, {"a.wav", "junk.wav", "b.wav"});
    EXPECT_EQ(mixed.result.exit_status, 1) << mixed.result.err;
    ASSERT_EQ(mixed.runs.size(), 2u) << mixed.result.err;
    EXPECT_EQ(mixed.runs[0].variables.at("INPUT_FILE"), "a.wav");
    EXPECT_EQ(mixed.runs[1].variables.at("INPUT_FILE"), "b.wav");

    RecordedRun none = run_with_recorder(dir, {"junk.wav"});
    EXPECT_EQ(none.result.exit_status, 1) << none.result.err;
    EXPECT_TRUE(none.runs.empty());
    EXPECT_EQ(none.result.err.find("Executing command"), std::string::npos) << none.result.err;
    EXPECT_NE(none.result.err.find("Processing completed normally"), std::string::npos)
        << none.result.err;
}

TEST(PostRunCommand, ArgumentsArriveExactlyAsTyped) {
    TempDir dir;
    write_wav(dir.file("a.wav"), quiet_noise());
    const std::vector<std::string> typed = {
        "two words", "\"double\"", "'single'", "$HOME", "`echo hi`", "a;b", "x|y", "*", "", "-y",
        "b.wav", "back\\slash",
    };

    RecordedRun r = run_with_recorder(dir, {"a.wav"}, "", typed);

    EXPECT_EQ(r.result.exit_status, 0) << r.result.err;
    ASSERT_EQ(r.runs.size(), 1u) << r.result.err;
    EXPECT_EQ(r.runs[0].args, typed);
    // "-y" went to the command, not to the program: a.wav is not rewritten.
    EXPECT_EQ(read_file(dir.file("a.wav")), quiet_noise());
}

struct UnstartableCase {
    const char* label;
    std::string command;         // the -e word
    std::string message_ending;  // the end of the line on standard error, "" for none
};

class CommandThatFails : public testing::TestWithParam<UnstartableCase> {};

TEST_P(CommandThatFails, IsReportedAndTheRunGoesOn) {
    const UnstartableCase& c = GetParam();
    TempDir dir;
    write_wav(dir.file("a.wav"), quiet_noise());
    write_wav(dir.file("b.wav"), quiet_noise(0.2, 2));
    write_file(dir.file("plain.txt"), Bytes{'x', '\n'});
    chmod(dir.file("plain.txt").c_str(), 0644);

    RunResult r = run_quelvanes({"a.wav", "b.wav", "-e", c.command}, in_folder(dir.path()));

    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.err.find("Executing command on \"b.wav\""), std::string::npos) << r.err;
    std::size_t lines = 0;
    if (!c.message_ending.empty()) {
        for (std::size_t at = r.err.find(c.message_ending); at != std::string::npos;
             at = r.err.find(c.message_ending, at + 1)) {
            ++lines;
        }
        EXPECT_EQ(lines, 2u) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandThatFails,
    testing::Values(
        UnstartableCase{"not_on_path", "qv-no-such-command", "qv-no-such-command: not found\n"},
        UnstartableCase{"missing_path", "/nonexistent/tool", "/nonexistent/tool: not found\n"},
        UnstartableCase{"not_executable", "./plain.txt", "/plain.txt: Permission denied\n"},
        // A bare word is looked up on PATH only, as a shell does.
        UnstartableCase{"bare_word_of_a_file_here", "plain.txt", "plain.txt: not found\n"},
        UnstartableCase{"fails_when_run", "false", ""}),
    [](const testing::TestParamInfo<UnstartableCase>& info) {
        return std::string(info.param.label);
    });

}  // namespace

namespace {

// The blocked-signal mask of a process, as /proc shows it.
std::string blocked_signals(const std::string& status) {
    const std::size_t at = status.find("SigBlk:");
    return at == std::string::npos ? std::string() : status.substr(at, status.find('\n', at) - at);
}

// The run holds its signals for the one thread that takes them; the command
// it runs must not inherit that, or an interrupt would never reach it.
TEST(PostRunCommand, RunsWithTheSignalMaskTheProgramWasStartedWith) {
    TempDir dir;
    write_wav(dir.file("a.wav"), quiet_noise(0.05, 1));
    // cat, not a shell: a shell clears its mask when it starts.
    const RunResult run = run_quelvanes({"a.wav", "-e", "cat", "/proc/self/status"}, in_folder(dir.path()));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const RunResult own = run_command({"cat", "/proc/self/status"});
    EXPECT_EQ(blocked_signals(run.out), blocked_signals(own.out));
    EXPECT_FALSE(blocked_signals(own.out).empty());
}

}  // namespace
