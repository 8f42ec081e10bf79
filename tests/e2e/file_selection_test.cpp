// Which files form which album, and in what order, for file, folder and
// wildcard arguments; and the failures that end a run while arguments are
// taken in.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "support/audio_fixtures.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {


// A short mono file that the analysis accepts (two 50 ms windows and more).
void make_wav(const TempDir& dir, const std::string& name, double amplitude = 0.25) {
    const fs::path path = dir.file(name);
    fs::create_directories(path.parent_path());
    write_file(path.string(), WavBuilder{}.samples(noise(amplitude, 6000)).bytes());
}

void make_text(const TempDir& dir, const std::string& name) {
    const fs::path path = dir.file(name);
    fs::create_directories(path.parent_path());
    write_file(path.string(), Bytes{'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o', '\n'});
}

// The album structure of a run's report: "dir X" for each folder announced,
// "row X" for each analysed file (the last column of its table row) and
// "end" for each album's completion message.
std::vector<std::string> album_events(const std::string& err) {
    std::vector<std::string> events;
    std::size_t start = 0;
    while (start < err.size()) {
        std::size_t end = err.find('\n', start);
        if (end == std::string::npos) end = err.size();
        const std::string line = err.substr(start, end - start);
        start = end + 1;

        const std::string folder_prefix = "Processing directory '";
        if (line.rfind(folder_prefix, 0) == 0 && line.size() > folder_prefix.size() + 2 &&
            line.substr(line.size() - 2) == "':") {
            events.push_back("dir " + line.substr(folder_prefix.size(),
                                                  line.size() - folder_prefix.size() - 2));
        } else if (line.find(" dB | ") != std::string::npos) {
            events.push_back("row " + line.substr(line.rfind(" | ") + 3));
        } else if (line == " QuelvaneS Processing completed normally") {
            events.push_back("end");
        }
    }
    return events;
}

using Events = std::vector<std::string>;

std::string error_text(int error_number) { return std::strerror(error_number); }

TEST(FileSelection, WildcardInTheCurrentFolderIsAnnouncedAsDot) {
    TempDir dir;
    make_wav(dir, "a.wav");
    make_wav(dir, "b.wav");
    make_text(dir, "notes.txt");
    make_wav(dir, "sub/c.wav");

    RunResult r = run_quelvanes({"*.wav"}, in_folder(dir.path()));

    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(album_events(r.err), (Events{"dir .", "row a.wav", "row b.wav", "end"})) << r.err;
    EXPECT_NE(r.err.find("\nProcessing directory '.':\n"), std::string::npos) << r.err;
}

class FolderArgument : public testing::TestWithParam<const char*> {};

TEST_P(FolderArgument, TakesEveryFileButNotSubFolders) {
    TempDir dir;
    make_wav(dir, "music/a.wav");
    make_wav(dir, "music/b.WAV");
    make_text(dir, "music/readme.txt");
    make_wav(dir, "music/sub/c.wav");

    RunResult r = run_quelvanes({GetParam()}, in_folder(dir.path()));

    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(album_events(r.err), (Events{"dir music", "row a.wav", "row b.WAV", "end"})) << r.err;
    // Every file is looked at; one that is no audio is passed over by rule.
    EXPECT_NE(r.err.find(" Skipping music/readme.txt: not a WAV or AIFF file.\n"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Spellings, FolderArgument, testing::Values("music", "music/"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.index == 0 ? "plain" : "trailing_slash");
                         });

TEST(FileSelection, FilesBeforeAFolderAndAfterItFormTheirOwnAlbums) {
    TempDir dir;
    make_wav(dir, "a.wav");
    make_wav(dir, "b.wav");
    make_wav(dir, "music/m.wav");
    make_wav(dir, "c.wav");

    RunResult r = run_quelvanes({"a.wav", "b.wav", "music", "c.wav"}, in_folder(dir.path()));

    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(album_events(r.err), (Events{"row a.wav", "row b.wav", "end",
                                           "dir music", "row m.wav", "end",
                                           "row c.wav", "end"}))
        << r.err;
}

TEST(FileSelection, RecursionRunsSubFoldersBeforeTheFolderItself) {
    TempDir dir;
    make_wav(dir, "A/a.wav");
    make_wav(dir, "A/B/b.wav");
    make_wav(dir, "A/c.wav");
    // E has no matching file of its own: no album, no announcement, yet its
    // sub-folder is still walked.
    make_text(dir, "A/E/notes.txt");
    make_wav(dir, "A/E/F/f.wav");

    RunResult walk = run_quelvanes({"-z", "A/*.wav"}, in_folder(dir.path()));
    EXPECT_EQ(walk.exit_status, 0) << walk.err;
    EXPECT_EQ(album_events(walk.err), (Events{"dir A/B", "row b.wav", "end",
                                              "dir A/E/F", "row f.wav", "end",
                                              "dir A", "row a.wav", "row c.wav", "end"}))
        << walk.err;
    EXPECT_EQ(walk.err.find("'A/E'"), std::string::npos) << walk.err;

    RunResult from_dot = run_quelvanes({"-z", "."}, in_folder(dir.file("A")));
    EXPECT_EQ(from_dot.exit_status, 0) << from_dot.err;
    // A folder argument takes every file, so notes.txt makes an album of
    // E (after E/F) with nothing in it to analyse.
    EXPECT_EQ(album_events(from_dot.err), (Events{"dir ./B", "row b.wav", "end",
                                                  "dir ./E/F", "row f.wav", "end",
                                                  "dir ./E", "end",
                                                  "dir .", "row a.wav", "row c.wav", "end"}))
        << from_dot.err;

    RunResult flat = run_quelvanes({"A"}, in_folder(dir.path()));
    EXPECT_EQ(flat.exit_status, 0) << flat.err;
    EXPECT_EQ(album_events(flat.err), (Events{"dir A", "row a.wav", "row c.wav", "end"}))
        << flat.err;
}

TEST(FileSelection, FolderEntriesAreTakenInByteOrder) {
    TempDir dir;
    // Created out of order: the listing order of the file system must not show.
    for (const char* name : {"b.wav", "_x.wav", "C.wav", "a.wav", "B.wav"}) make_wav(dir, name);
    for (const char* sub : {"z", "m", "A"}) make_wav(dir, std::string(sub) + "/in.wav");

    RunResult r = run_quelvanes({"-z", "*.wav"}, in_folder(dir.path()));

    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(album_events(r.err),
              (Events{"dir ./A", "row in.wav", "end", "dir ./m", "row in.wav", "end",
                      "dir ./z", "row in.wav", "end", "dir .", "row B.wav", "row C.wav",
                      "row _x.wav", "row a.wav", "row b.wav", "end"}))
        << r.err;
}

struct PatternCase {
    const char* label;
    const char* argument;
    Events events;
};

class WildcardArgument : public testing::TestWithParam<PatternCase> {};

TEST_P(WildcardArgument, SelectsTheMatchingNames) {
    TempDir dir;
    for (const char* name : {"a.wav", "abc.wav", "ac.wav"}) make_wav(dir, name);
    make_wav(dir, "music/m.wav");
    make_text(dir, "b.txt");

    RunResult r = run_quelvanes({GetParam().argument}, in_folder(dir.path()));

    // b.txt, taken by "*", is passed over as no audio: no failure.
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(album_events(r.err), GetParam().events) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WildcardArgument,
    testing::Values(
        PatternCase{"upper_case_pattern", "*.WAV",
                    {"dir .", "row a.wav", "row abc.wav", "row ac.wav", "end"}},
        PatternCase{"question_mark", "a?c.wav", {"dir .", "row abc.wav", "end"}},
        PatternCase{"star_takes_every_file", "*",
                    {"dir .", "row a.wav", "row abc.wav", "row ac.wav", "end"}},
        PatternCase{"slash_separates_the_folder", "music/*.wav", {"dir music", "row m.wav", "end"}},
        PatternCase{"no_match_gives_no_album", "*.aiff", {}},
        // A backslash is an ordinary character, not a separator.
        PatternCase{"backslash_is_part_of_the_pattern", "music\\*.wav", {}}),
    [](const testing::TestParamInfo<PatternCase>& info) { return std::string(info.param.label); });

TEST(FileSelection, MissingArgumentEndsTheRunWithoutLaterArguments) {
    TempDir dir;
    make_wav(dir, "music/m.wav");
    make_wav(dir, "a.wav");

    RunResult r = run_quelvanes({"music", "a.wav", "missing.wav", "also-missing.wav"},
                                in_folder(dir.path()));

    EXPECT_EQ(r.exit_status, 1) << r.err;
    EXPECT_NE(r.err.find("Couldn't find 'missing.wav': " + error_text(ENOENT) + "\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("also-missing.wav"), std::string::npos) << r.err;
    // The folder's album was done before the failure; a.wav, collected for
    // the last album, is dropped with the run.
    EXPECT_EQ(album_events(r.err), (Events{"dir music", "row m.wav", "end"})) << r.err;
}

TEST(FileSelection, WildcardUnderAFileEndsTheRun) {
    TempDir dir;
    make_wav(dir, "x.wav");

    RunResult r = run_quelvanes({"x.wav/*.wav"}, in_folder(dir.path()));

    EXPECT_EQ(r.exit_status, 1) << r.err;
    EXPECT_NE(r.err.find("'x.wav' is a file, not a folder\n"), std::string::npos) << r.err;
    EXPECT_EQ(album_events(r.err), Events{}) << r.err;
}

TEST(FileSelection, WalkFollowsNoLink) {
    TempDir dir;
    make_wav(dir, "A/a.wav");
    make_wav(dir, "outside.wav");
    fs::create_directory_symlink(".", dir.file("A/loop"));
    fs::create_directory_symlink("..", dir.file("A/up"));
    fs::create_symlink("../outside.wav", dir.file("A/song.wav"));
    fs::create_symlink("nowhere.wav", dir.file("A/dangling.wav"));

    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> skipped;   // the links the walk says it passes over
    };
    const std::vector<Case> cases = {
        {{"-z", "A"}, {"A/dangling.wav", "A/loop", "A/song.wav", "A/up"}},
        // Without -z a link to a folder would not have been walked anyway.
        {{"A"}, {"A/dangling.wav", "A/song.wav"}},
        {{"A/*.wav"}, {"A/dangling.wav", "A/song.wav"}},
    };
    for (const Case& c : cases) {
        RunResult r = run_quelvanes(c.args, in_folder(dir.path()));
        SCOPED_TRACE(c.args.back());

        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(album_events(r.err), (Events{"dir A", "row a.wav", "end"})) << r.err;
        std::string expected_lines;
        for (const std::string& link : c.skipped) expected_lines += " Skipping symbolic link " + link + "\n";
        EXPECT_NE(r.err.find("\nProcessing directory 'A':\n" + expected_lines), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("outside"), std::string::npos) << r.err;
    }

    // A link named on the command line is the user's own choice: followed.
    RunResult named = run_quelvanes({"A/song.wav"}, in_folder(dir.path()));
    EXPECT_EQ(named.exit_status, 0) << named.err;
    EXPECT_EQ(album_events(named.err), (Events{"row A/song.wav", "end"})) << named.err;
    fs::create_directory_symlink("A", dir.file("named_folder"));
    RunResult folder = run_quelvanes({"named_folder"}, in_folder(dir.path()));
    EXPECT_EQ(folder.exit_status, 0) << folder.err;
    EXPECT_EQ(album_events(folder.err), (Events{"dir named_folder", "row a.wav", "end"})) << folder.err;
}

TEST(FileSelection, WildcardAtTheRootScansTheRoot) {
    TempDir dir;
    // Found only if the current folder were scanned in place of "/".
    make_text(dir, "probe.qvselectiontest");

    RunResult r = run_quelvanes({"/*.qvselectiontest"}, in_folder(dir.path()));

    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err.find("probe.qvselectiontest"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Couldn't"), std::string::npos) << r.err;
}

TEST(FileSelection, FolderThatCannotBeEnteredEndsTheWalk) {
    if (geteuid() == 0) GTEST_SKIP() << "root may enter any folder";
    TempDir dir;
    make_wav(dir, "A/a.wav");
    fs::create_directory(dir.file("A/locked"));
    ASSERT_EQ(chmod(dir.file("A/locked").c_str(), 0), 0);

    RunResult r = run_quelvanes({"-z", "A"}, in_folder(dir.path()));

    EXPECT_EQ(r.exit_status, 1) << r.err;
    EXPECT_NE(r.err.find("Couldn't go to folder 'A/locked': " + error_text(EACCES) + "\n"),
              std::string::npos)
        << r.err;
    // The failure travels up: the enclosing folder's album is not processed.
    EXPECT_EQ(album_events(r.err), Events{}) << r.err;
}

}  // namespace
