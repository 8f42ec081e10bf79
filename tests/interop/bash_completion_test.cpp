// The bash completion of the package offers every option of the usage text,
// the values of the options that take a number from a list, audio files and
// folders as arguments, and after -e the completion of the command it runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "interop/peer_tools.h"
#include "support/audio_fixtures.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// SetUp looks for this path first, so a machine that lacks it there skips the tests of the fixture
// instead of failing them.
const std::string completion_library = "/usr/share/bash-completion/bash_completion";
const std::string completion_file = std::string(QUELVANES_SOURCE_DIR) + "/packaging/quelvanes.bash-completion";

using Words = std::set<std::string>;

// What the completion offers for the command line words (the last one being
// completed), run in folder as bash does on a tab.
Words offered(const std::vector<std::string>& words, const std::string& folder) {
    // The words arrive as positional parameters, so an empty last word survives. For quelvanes, -d
    // and "" there are three, COMP_CWORD is 2, COMP_LINE is "quelvanes -d " and COMP_POINT is 13,
    // the cursor at its end.
    const std::string script =
        "source " + completion_library + " && source " + completion_file + " || exit 1\n"
        "COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); COMP_LINE=\"$*\"; COMP_POINT=${#COMP_LINE}\n"
        // compopt refuses to run outside a real completion; what it sets is
        // how bash shows the words, not which words are offered.
        "compopt() { :; }\n"
        "_quelvanes && printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    // The second "bash" becomes $0 of the script, which makes the first completed word $1.
    std::vector<std::string> argv{"bash", "-c", script, "bash"};
    argv.insert(argv.end(), words.begin(), words.end());
    const RunResult run = run_command(argv, in_folder(folder));
    EXPECT_EQ(run.exit_status, 0) << run.err;
    Words result;
    std::istringstream lines(run.out);
    // With an empty COMPREPLY, printf still prints one blank line. Dropping it makes "no offers"
    // equal to an empty set. The set also hides order and repeats.
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) result.insert(line);
    return result;
}

// The options the usage text lists: "-x" and "--long" spellings.
Words usage_options(bool long_ones) {
    Words options;
    std::istringstream text(run_quelvanes({"-h"}).out);
    for (std::string line; std::getline(text, line);) {
        size_t long_at = std::string::npos;
        // In "  -x, --name" the short option sits at column 2 and the long one at column 6. The
        // size test comes before compare, which would throw on a line shorter than 4 characters.
        if (line.rfind("  -", 0) == 0 && line.size() > 8 && line.compare(4, 4, ", --") == 0) {
            if (!long_ones) options.insert(line.substr(2, 2));
            long_at = 6;
        } else if (line.rfind("      --", 0) == 0) {
            long_at = 6;
        }
        if (!long_ones || long_at == std::string::npos) continue;
        // If no blank follows the name, find returns npos and substr stops at the end of the line.
        const std::string name = line.substr(long_at, line.find(' ', long_at) - long_at);
        options.insert(name);
    }
    return options;
}

class BashCompletion : public testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(completion_library))
            GTEST_SKIP() << "bash-completion is not installed (apt-get install bash-completion)";
        SKIP_WITHOUT_TOOL("bash");
        // The files are empty, so only their names can tell audio from the rest. The upper-case
        // TAKE2.WAV checks that case does not matter, and notes.txt may appear only where any file
        // fits.
        for (const char* name : {"take.wav", "TAKE2.WAV", "mix.aiff", "notes.txt"}) write_file(dir.file(name), {});
        fs::create_directory(dir.file("stems"));
    }
    TempDir dir;
};

TEST_F(BashCompletion, OffersEveryOptionOfTheUsageText) {
    const Words long_options = usage_options(true);
    // The fixed count catches a usage parser that finds too little. Adding or removing a long
    // option means changing it.
    EXPECT_EQ(long_options.size(), 30u);
    EXPECT_EQ(offered({"quelvanes", "--"}, dir.path()), long_options);

    const Words all = offered({"quelvanes", "-"}, dir.path());
    // A lone "-" may bring long options too, so the short ones are only looked up, not compared as
    // a whole set.
    for (const std::string& option : usage_options(false)) EXPECT_EQ(all.count(option), 1u) << option;
    EXPECT_EQ(offered({"quelvanes", "--un"}, dir.path()), Words{"--undo-gain"});
}

// One command line and the exact set it must offer; an empty set means that nothing may be
// offered.
struct CompletionCase {
    const char* name;
    std::vector<std::string> words;
    Words expected;
};

// Lets gtest print a case by its name instead of its raw bytes.
std::ostream& operator<<(std::ostream& out, const CompletionCase& c) { return out << c.name; }

class BashCompletionCases : public BashCompletion, public testing::WithParamInterface<CompletionCase> {};

TEST_P(BashCompletionCases, OffersTheWordsThatFit) {
    EXPECT_EQ(offered(GetParam().words, dir.path()), GetParam().expected);
}

const CompletionCase completion_cases[] = {
    {"audio_files_and_folders", {"quelvanes", ""}, {"take.wav", "TAKE2.WAV", "mix.aiff", "stems"}},
    {"after_other_files", {"quelvanes", "-y", "take.wav", "m"}, {"mix.aiff"}},
    {"after_the_end_of_the_options", {"quelvanes", "--", "-"}, {}},
    {"any_file_as_log", {"quelvanes", "-f", ""}, {"take.wav", "TAKE2.WAV", "mix.aiff", "notes.txt", "stems"}},
    {"long_log_option", {"quelvanes", "--logfile", "n"}, {"notes.txt"}},
    {"any_file_as_report", {"quelvanes", "--report", "n"}, {"notes.txt"}},
    {"folders_for_pictures", {"quelvanes", "--plot", ""}, {"stems"}},
    {"dither_types", {"quelvanes", "-d", ""}, {"0", "1", "2", "3", "4"}},
    {"output_formats", {"quelvanes", "--bits", ""}, {"1", "2", "3", "4", "5", "6"}},
    {"nothing_for_a_gain", {"quelvanes", "-g", ""}, {}},
    {"loudness_modes", {"quelvanes", "--loudness", ""}, {"rg1", "rg2", "r128", "atsc"}},
    {"album_forms", {"quelvanes", "--album", "s"}, {"set", "sequence"}},
    {"nothing_for_a_target", {"quelvanes", "--target", ""}, {}},
    {"arguments_of_the_command_are_its_own", {"quelvanes", "take.wav", "-e", "cat", "n"}, {"notes.txt"}},
    {"options_after_the_command_are_not_ours", {"quelvanes", "take.wav", "-e", "true", "--un"}, {}},
};

// The case names become part of the test names, so they keep to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Words, BashCompletionCases, testing::ValuesIn(completion_cases),
                         [](const testing::TestParamInfo<CompletionCase>& info) { return info.param.name; });

TEST_F(BashCompletion, CompletesTheCommandWordOfExec) {
    const Words words = offered({"quelvanes", "take.wav", "-e", "ech"}, dir.path());
    // Which other commands begin with "ech" depends on the machine, so only echo is required.
    EXPECT_EQ(words.count("echo"), 1u) << words.size();
}

}  // namespace
