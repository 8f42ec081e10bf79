// Files that are not audio in an album's folder (cover art, notes, an empty
// file) are passed over by a walk or a wildcard, in every kind of run; a
// damaged WAV is still a failure, and so is any file named by the user.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/audio_fixtures.h"
#include "support/json_value.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

Bytes loud_wav(uint32_t seed) { return WavBuilder{}.channels(2).samples(noise(0.5, 22050, 2, seed)).bytes(); }

// The start of a JPEG file, as a camera or an editor writes it.
Bytes jpeg_bytes() { return {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01}; }

// Makes the parent folders first, so a test can name a path such as lib/bad/01.wav without
// creating lib/bad itself.
void put(const std::string& path, const Bytes& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    write_file(path, bytes);
}

// An album folder as a library holds it: one track and what comes with it.
void make_album_with_extras(const TempDir& dir, const std::string& folder) {
    put(dir.file(folder + "/01.wav"), loud_wav(1));
    put(dir.file(folder + "/cover.jpg"), jpeg_bytes());
    put(dir.file(folder + "/notes.txt"), ascii("Recorded live.\n"));
    // Named like audio but without a byte in it: the tests expect it to be skipped, so an audio
    // extension alone must not make a file count as audio.
    put(dir.file(folder + "/empty.wav"), {});
}

// Must match what make_album_with_extras writes beside 01.wav: the tests look for a skip message
// for each of these names, so an extra added there needs its name here too.
const std::vector<std::string> extras = {"cover.jpg", "empty.wav", "notes.txt"};

// The report's file objects by path.
std::map<std::string, JsonValue> report_files(const std::string& report_path) {
    std::map<std::string, JsonValue> files;
    const Bytes bytes = read_file(report_path);
    std::string text(bytes.begin(), bytes.end());
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // A last line without a line end leaves end at npos; end - start is then larger than what
        // remains, and substr stops at the end of the text. For "a\nb" the second pass has start
        // 2, takes "b" and sets start to 3, which ends the loop.
        std::optional<JsonValue> object = parse_json(text.substr(start, end - start));
        // EXPECT, since gtest's ASSERT macros need a function that returns void; the loop
        // therefore goes on after a bad line, and the next line has to test object again.
        EXPECT_TRUE(object) << text;
        if (object && (*object)["type"].string == "file") files[(*object)["path"].string] = *object;
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return files;
}

// label both names the test and selects the steps peculiar to "undo" and "apply", so renaming one
// here means changing the comparisons in the tests. rewrites says whether the run should change
// the bytes of the good track.
struct RunKind {
    const char* label;
    std::vector<std::string> options;
    bool rewrites;
};

class NonAudioInAWalk : public testing::TestWithParam<RunKind> {};

TEST_P(NonAudioInAWalk, IsSkippedWithoutFailingTheAlbum) {
    TempDir dir;
    make_album_with_extras(dir, "lib/good");
    // An undo needs an earlier gain to take back. That run names the track alone, because an extra
    // named outright would make it fail.
    if (std::string(GetParam().label) == "undo") {
        ASSERT_EQ(run_quelvanes({"-y", "-w", dir.file("lib/good/01.wav")}).exit_status, 0);
    }
    // Read after the preparing run, so that the comparison below covers only the run under test;
    // against the bytes from before it, an undo that restored them would look like no rewrite.
    const Bytes track_before = read_file(dir.file("lib/good/01.wav"));
    std::vector<std::string> args = GetParam().options;
    args.insert(args.end(), {"--report", dir.file("report.jsonl"), "-z", "lib"});

    RunResult r = run_quelvanes(args, in_folder(dir.path()));

    EXPECT_EQ(r.exit_status, 0) << r.err;
    for (const std::string& name : extras)
        EXPECT_TRUE(contains(r.err, " Skipping lib/good/" + name + ": not a WAV or AIFF file.\n")) << r.err;
    EXPECT_FALSE(contains(r.err, "Unrecognized")) << r.err;
    EXPECT_FALSE(contains(r.err, "Not rewriting")) << r.err;
    EXPECT_EQ(read_file(dir.file("lib/good/01.wav")) != track_before, GetParam().rewrites);
    EXPECT_EQ(read_file(dir.file("lib/good/cover.jpg")), jpeg_bytes());

    const std::map<std::string, JsonValue> files = report_files(dir.file("report.jsonl"));
    for (const std::string& name : extras) {
        const std::string path = "lib/good/" + name;
        // Ends the test on a missing path, where at() below would throw.
        ASSERT_TRUE(files.count(path)) << path;
        EXPECT_EQ(files.at(path)["status"].string, "skipped") << path;
        EXPECT_EQ(files.at(path)["reason"].string, "not a WAV or AIFF file") << path;
    }
}

TEST_P(NonAudioInAWalk, ADamagedWavStillFailsItsAlbum) {
    TempDir dir;
    make_album_with_extras(dir, "lib/good");
    put(dir.file("lib/bad/01.wav"), loud_wav(2));
    // A WAV cut inside its fmt chunk: audio by its first bytes, yet unreadable.
    put(dir.file("lib/bad/02.wav"), WavBuilder{}.samples(noise(0.5, 1000)).truncate(30).bytes());
    if (std::string(GetParam().label) == "undo") {
        ASSERT_EQ(run_quelvanes({"-y", "-w", dir.file("lib/bad/01.wav")}).exit_status, 0);
    }
    const Bytes bad_album_track = read_file(dir.file("lib/bad/01.wav"));

    RunResult r = run_quelvanes([&] {
        std::vector<std::string> args = GetParam().options;
        args.insert(args.end(), {"-z", "lib"});
        return args;
    }(), in_folder(dir.path()));

    // The failure has to come from lib/bad: the test above expects status 0 for lib/good alone.
    EXPECT_EQ(r.exit_status, 1) << r.err;
    EXPECT_FALSE(contains(r.err, "Skipping lib/bad/02.wav")) << r.err;
    for (const std::string& name : extras)
        EXPECT_TRUE(contains(r.err, " Skipping lib/good/" + name + ": not a WAV or AIFF file.\n")) << r.err;
    // Only the apply run is held to the refusal: 02.wav is the one unreadable file, and the intact
    // 01.wav beside it must keep its bytes.
    if (std::string(GetParam().label) == "apply") {
        EXPECT_TRUE(contains(r.err, " Not rewriting this album: 1 of its files could not be analysed.\n")) << r.err;
        EXPECT_EQ(read_file(dir.file("lib/bad/01.wav")), bad_album_track);
    }
}

// Three kinds for two tests make six, with names ending in the label, such as /undo; gtest needs
// these to be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Runs, NonAudioInAWalk,
                         testing::Values(RunKind{"analysis", {}, false}, RunKind{"apply", {"-y"}, true},
                                         RunKind{"undo", {"--undo-gain"}, true}),
                         [](const testing::TestParamInfo<RunKind>& info) { return std::string(info.param.label); });

TEST(NonAudioFiles, AreSkippedByAWildcardToo) {
    TempDir dir;
    make_album_with_extras(dir, "lib/good");

    RunResult r = run_quelvanes({"-y", "lib/good/*"}, in_folder(dir.path()));

    EXPECT_EQ(r.exit_status, 0) << r.err;
    for (const std::string& name : extras)
        EXPECT_TRUE(contains(r.err, " Skipping lib/good/" + name + ": not a WAV or AIFF file.\n")) << r.err;
}

TEST(NonAudioFiles, NamedByTheUserStillFail) {
    TempDir dir;
    make_album_with_extras(dir, "lib/good");
    const Bytes track_before = read_file(dir.file("lib/good/01.wav"));

    RunResult r = run_quelvanes({"-y", "lib/good/01.wav", "lib/good/cover.jpg"}, in_folder(dir.path()));

    EXPECT_EQ(r.exit_status, 1) << r.err;
    EXPECT_TRUE(contains(r.err, " Unrecognized file format for lib/good/cover.jpg.\n")) << r.err;
    EXPECT_FALSE(contains(r.err, "Skipping")) << r.err;
    // The track itself is sound, yet it stays as it was: one named file that fails holds back the
    // rewrite of the others.
    EXPECT_EQ(read_file(dir.file("lib/good/01.wav")), track_before);
}

}  // namespace
