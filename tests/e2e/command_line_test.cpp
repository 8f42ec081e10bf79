// The command line as a user meets it: usage, option warnings, -e and the log.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "e2e/log_stamps.h"
#include "support/audio_fixtures.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

constexpr const char* last_usage_line =
    "  Wildcards (?, *) can be used in the filename, or '-' for stdin.\n";

int count_lines(const std::string& text) {
    int lines = 0;
    for (char c : text) lines += c == '\n';
    return lines;
}

std::string read_text(const std::string& path) {
    Bytes bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

// The banner names the project's version and the date of the sources, as
// the C compiler's __DATE__ writes a date: SOURCE_DATE_EPOCH's where the
// build was configured with it, else that of the changelog's newest entry.
std::string first_banner_line() {
    const std::string source = QUELVANES_SOURCE_DIR;
    const std::string cmake = read_text(source + "/CMakeLists.txt");
    const std::string project = "project(quelvanes VERSION ";
    const std::size_t at = cmake.find(project);
    if (at == std::string::npos) {
        ADD_FAILURE() << "no project version in CMakeLists.txt";
        return {};
    }
    const std::string version = cmake.substr(at + project.size(), cmake.find(' ', at + project.size()) - at - project.size());
    std::string month, year;
    int day = 0;
    if (const std::string epoch = QUELVANES_SOURCE_DATE_EPOCH; !epoch.empty()) {
        const std::time_t seconds = std::strtoll(epoch.c_str(), nullptr, 10);
        std::tm date{};
        gmtime_r(&seconds, &date);
        static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        month = months[date.tm_mon];
        day = date.tm_mday;
        year = std::to_string(date.tm_year + 1900);
    } else {
        // The newest entry's trailer: " -- name <address>  Tue, 22 Dec 2026 12:00:00 +0000".
        const std::string changelog = read_text(source + "/packaging/changelog");
        const std::size_t trailer = changelog.find("\n -- ");
        const std::size_t date = trailer == std::string::npos ? trailer : changelog.find(">  ", trailer);
        if (date == std::string::npos) {
            ADD_FAILURE() << "no trailer in packaging/changelog";
            return {};
        }
        char month_text[4] = {}, year_text[5] = {};
        EXPECT_EQ(std::sscanf(changelog.c_str() + date + 3, "%*3s, %d %3s %4s", &day, month_text, year_text), 3);
        month = month_text;
        year = year_text;
    }
    char line[64];
    std::snprintf(line, sizeof line, "QuelvaneS v%sS Compiled %s %2d %s.\n", version.c_str(),
                  month.c_str(), day, year.c_str());
    return line;
}

void expect_usage(const std::string& out) {
    EXPECT_EQ(out.rfind(first_banner_line(), 0), 0u) << out;
    ASSERT_GE(out.size(), std::string(last_usage_line).size());
    EXPECT_EQ(out.substr(out.size() - std::string(last_usage_line).size()), last_usage_line);
    // 112 texts, two of which end in an empty line.
    EXPECT_EQ(count_lines(out), 114);
    EXPECT_NE(out.find("  -e, --exec Cmd   Execute a command after quelvane.\n"), std::string::npos);
}

TEST(CommandLine, HelpPrintsUsageAndEndsAtOnce) {
    RunResult r = run_quelvanes({"-h", "--bogus", "missing.wav"});
    EXPECT_EQ(r.exit_status, 0);
    expect_usage(r.out);
    EXPECT_EQ(r.err, "");
}

TEST(CommandLine, NoFileArgumentPrintsUsage) {
    for (const auto& args : {std::vector<std::string>{}, {"-y", "-q"}, {"-e", "tool", "a.wav"}}) {
        RunResult r = run_quelvanes(args);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.err, "No files specified.\n");
        expect_usage(r.out);
    }
}

TEST(CommandLine, OptionWarnings) {
    struct Case {
        std::vector<std::string> options;
        std::string warning;
    };
    const Case cases[] = {
        {{"-g", "loud"}, "Warning: manual gain loud not recognised, ignoring\n"},
        {{"-g", "12.5"}, "Warning: manual gain 12.5 is out of range, applying gain of +12.0dB\n"},
        {{"-g", "-20.5"}, "Warning: manual gain -20.5 is out of range, applying gain of -20.0dB\n"},
        {{"-g", "12"}, ""},
        {{"-g", "-20"}, ""},
        {{"--gain=3dB"}, ""},
        {{"-d", "x"}, "Warning: dither type x not recognised, using default\n"},
        {{"-d", "9"}, ""},
        {{"-d", "0"}, ""},
        {{"-b", "7"}, "Warning: output format 7 not recognised, using default\n"},
        {{"--bits", "two"}, "Warning: output format two not recognised, using default\n"},
        {{"-b", "6"}, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.options;
        args.push_back("no-such-file.wav");
        RunResult r = run_quelvanes(args);
        EXPECT_EQ(r.exit_status, 1) << c.options[0];
        EXPECT_EQ(r.err.rfind(c.warning + "Couldn't find 'no-such-file.wav': ", 0), 0u)
            << c.options[0] << " " << (c.options.size() > 1 ? c.options[1] : "") << "\n" << r.err;
    }
}

TEST(CommandLine, ManualGainShiftsTheTrackGain) {
    TempDir dir;
    write_file(dir.file("a.wav"),
               WavBuilder{}.samples(sine_wave(1000, 0.01, 44100, 44100)).bytes());
    auto gain_of = [&](const std::vector<std::string>& options) {
        std::vector<std::string> args = options;
        args.push_back("a.wav");
        RunOptions run;
        run.cwd = dir.path();
        RunResult r = run_quelvanes(args, run);
        EXPECT_EQ(r.exit_status, 0) << r.err;
        size_t row = r.err.find(" dB | ");
        EXPECT_NE(row, std::string::npos) << r.err;
        return std::stod(r.err.substr(row - 7, 7));
    };
    const double plain = gain_of({"-n"});
    EXPECT_NEAR(gain_of({"-n", "-g", "3dB"}) - plain, 3.0, 0.006);
    EXPECT_NEAR(gain_of({"-n", "-g", "12.5"}) - plain, 12.0, 0.006);
    EXPECT_NEAR(gain_of({"-n", "-g", "loud"}) - plain, 0.0, 0.006);
    EXPECT_NEAR(gain_of({"-n", "-g", "-40"}) - plain, -20.0, 0.006);
}

TEST(CommandLine, ParserTakesModifyRefusesUnknownOptionsAndGoesOn) {
    RunResult r = run_quelvanes({"--modify", "--modifi", "no-such-file.wav"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err.find("'--modify'"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("unrecognized option '--modifi'"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Couldn't find 'no-such-file.wav': No such file or directory\n"),
              std::string::npos);

    r = run_quelvanes({"-g"});
    EXPECT_NE(r.err.find("option requires an argument -- 'g'"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("No files specified.\n"), std::string::npos);
}

TEST(CommandLine, DoubleDashEndsTheOptions) {
    RunResult r = run_quelvanes({"--", "-y"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "Couldn't find '-y': No such file or directory\n");
}

TEST(CommandLine, ExecTakesEverythingAfterTheCommandWord) {
    TempDir dir;
    RunOptions run;
    run.cwd = dir.path();
    // Only a.wav is a file argument: -y and b.wav belong to the command.
    RunResult r = run_quelvanes({"-f", "run.log", "a.wav", "-e", "tool", "-y", "b.wav"}, run);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "Couldn't find 'a.wav': No such file or directory\n");
    // The log has the words as they were typed, the command's included.
    EXPECT_EQ(with_stamps_replaced(read_text(dir.file("run.log"))),
              std::string("<time> Command line: ") + QUELVANES_BINARY + " -f run.log a.wav -e tool -y b.wav\n");
}

TEST(CommandLine, LaterOfLogOptionsDecidesTheLogFile) {
    TempDir dir;
    RunOptions run;
    run.cwd = dir.path();
    const std::string program_log =
        (std::filesystem::path(QUELVANES_BINARY).parent_path() / "QVLog.txt").string();
    std::filesystem::remove(program_log);

    run_quelvanes({"-l", "-f", "named.log", "missing.wav"}, run);
    EXPECT_TRUE(std::filesystem::exists(dir.file("named.log")));
    EXPECT_FALSE(std::filesystem::exists(program_log));

    std::filesystem::remove(dir.file("named.log"));
    run_quelvanes({"-f", "named.log", "-l", "missing.wav"}, run);
    EXPECT_FALSE(std::filesystem::exists(dir.file("named.log")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("QVLog.txt")));
    ASSERT_TRUE(std::filesystem::exists(program_log));
    EXPECT_NE(read_text(program_log).find(" -l missing.wav\n"), std::string::npos);
    std::filesystem::remove(program_log);
}

TEST(CommandLine, TwoRunsAppendToOneLog) {
    TempDir dir;
    RunOptions run;
    run.cwd = dir.path();
    run_quelvanes({"-f", "run.log", "first.wav"}, run);
    run_quelvanes({"-f", "run.log", "-q", "second.wav"}, run);
    const std::string prefix = std::string("<time> Command line: ") + QUELVANES_BINARY;
    EXPECT_EQ(with_stamps_replaced(read_text(dir.file("run.log"))),
              prefix + " -f run.log first.wav\n" + prefix + " -f run.log -q second.wav\n");
}

TEST(CommandLine, UnwritableLogCostsTheRunNothing) {
    TempDir dir;
    write_file(dir.file("a.wav"), WavBuilder{}.samples(noise(0.1, 44100)).bytes());
    RunOptions run;
    run.cwd = dir.path();
    RunResult plain = run_quelvanes({"a.wav"}, run);
    RunResult logged = run_quelvanes({"-f", "no/such/folder/run.log", "a.wav"}, run);
    EXPECT_EQ(plain.exit_status, 0);
    EXPECT_EQ(logged.exit_status, plain.exit_status);
    EXPECT_EQ(logged.err, plain.err);
    EXPECT_EQ(logged.out, plain.out);
}

}  // namespace
