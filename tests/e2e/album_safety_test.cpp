// Albums are rewritten whole or not at all, files that must not be replaced
// are left alone, and the exit status says whether anything failed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/report_parsing.h"
#include "support/audio_fixtures.h"
#include "support/decoded_audio.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace e2e;

namespace {

Bytes recording(double amplitude, uint32_t seed) {
    return WavBuilder{}.samples(noise(amplitude, 22050, 1, seed)).bytes();
}

Bytes text_file() { return Bytes{'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o', '\n'}; }

// Three channel files of one recording, written into dir.
std::vector<std::string> channel_set(const TempDir& dir) {
    const std::vector<std::string> names = {"L.wav", "R.wav", "C.wav"};
    for (size_t i = 0; i < names.size(); ++i)
        write_file(dir.file(names[i]), recording(0.05 + 0.02 * static_cast<double>(i), static_cast<uint32_t>(i + 1)));
    return names;
}

std::vector<Bytes> contents(const TempDir& dir, const std::vector<std::string>& names) {
    std::vector<Bytes> all;
    for (const std::string& name : names) all.push_back(read_file(dir.file(name)));
    return all;
}

TEST(AlbumRefusal, AnAlbumWithAFileThatCouldNotBeAnalysedIsNotRewritten) {
    TempDir dir;
    std::vector<std::string> names = channel_set(dir);
    write_file(dir.file("FC.wav"), text_file());   // another format under a .wav name
    names.insert(names.begin() + 1, "FC.wav");
    const std::vector<Bytes> before = contents(dir, names);

    std::vector<std::string> args = {"-y"};
    args.insert(args.end(), names.begin(), names.end());
    const RunResult run = run_quelvanes(args, in_folder(dir.path()));
    EXPECT_EQ(run.exit_status, 1) << run.err;
    EXPECT_TRUE(contains(run.err, " Unrecognized file format for FC.wav.\n")) << run.err;
    EXPECT_EQ(count_of(run.err, " Not rewriting this album: 1 of its files could not be analysed.\n"), 1u)
        << run.err;
    // The refusal comes after the album's lines.
    EXPECT_LT(run.err.find(" Recommended Album Gain: "), run.err.find(" Not rewriting this album"));
    EXPECT_FALSE(contains(run.err, " Applying Gain of ")) << run.err;
    EXPECT_TRUE(run.out.empty());
    EXPECT_EQ(contents(dir, names), before);
}

TEST(AlbumRefusal, ACalculationStillShowsTheAlbumAndFailsTheStatus) {
    TempDir dir;
    std::vector<std::string> names = channel_set(dir);
    write_file(dir.file("FC.wav"), text_file());
    names.push_back("FC.wav");
    const RunResult run = run_quelvanes(names, in_folder(dir.path()));
    EXPECT_EQ(run.exit_status, 1) << run.err;
    EXPECT_EQ(table_rows(run.err).size(), 3u) << run.err;
    EXPECT_EQ(album_lines(run.err).size(), 1u) << run.err;
    EXPECT_FALSE(contains(run.err, "Not rewriting")) << run.err;
}

TEST(AlbumRefusal, SkipsByRuleNeitherRefuseTheAlbumNorFailTheRun) {
    TempDir dir;
    channel_set(dir);
    // Shorter than one 50 ms window: skipped by rule.
    write_file(dir.file("short.wav"), WavBuilder{}.samples(noise(0.1, 100)).bytes());
    const RunResult run = run_quelvanes({"-y", "L.wav", "short.wav", "R.wav"}, in_folder(dir.path()));
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(count_of(run.err, " Applying Gain of "), 2u) << run.err;
}

TEST(AlbumRefusal, APartlyProcessedAlbumIsToldWhatItGets) {
    TempDir dir;
    const std::vector<std::string> names = channel_set(dir);
    ASSERT_EQ(run_quelvanes({"-y", "-w", "L.wav", "R.wav"}, in_folder(dir.path())).exit_status, 0);

    const RunResult run = run_quelvanes({"L.wav", "R.wav", "C.wav"}, in_folder(dir.path()));
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(count_of(run.err,
                       "Warning: 2 of this album's files were processed before and are skipped, so the "
                       "other files get a gain of their own; --force processes the album as one.\n"),
              1u)
        << run.err;

    const RunResult forced = run_quelvanes({"--force", "L.wav", "R.wav", "C.wav"}, in_folder(dir.path()));
    EXPECT_FALSE(contains(forced.err, "processed before")) << forced.err;
    const RunResult all_done = run_quelvanes({"L.wav", "R.wav"}, in_folder(dir.path()));
    EXPECT_FALSE(contains(all_done.err, "processed before")) << all_done.err;
}

// ---- Files that must not be replaced --------------------------------------

TEST(WriteProtected, IsNotRewrittenAndTakesItsAlbumWithIt) {
    TempDir dir;
    const std::vector<std::string> names = channel_set(dir);
    ASSERT_EQ(chmod(dir.file("R.wav").c_str(), 0444), 0);
    const std::vector<Bytes> before = contents(dir, names);

    const RunResult album = run_quelvanes({"-y", "L.wav", "R.wav", "C.wav"}, in_folder(dir.path()));
    EXPECT_EQ(album.exit_status, 1) << album.err;
    EXPECT_EQ(count_of(album.err, " Not rewriting R.wav: it is write-protected.\n"), 1u) << album.err;
    EXPECT_TRUE(contains(album.err, " Not rewriting this album: 1 of its files could not be analysed.\n"));
    EXPECT_EQ(contents(dir, names), before);

    // An undo run has no analysis: the file itself is refused.
    write_file(dir.file("u.wav"), WavBuilder{}.gain_chunk(0.5).samples(noise(0.1, 4410)).bytes());
    ASSERT_EQ(chmod(dir.file("u.wav").c_str(), 0444), 0);
    const Bytes undo_before = read_file(dir.file("u.wav"));
    const RunResult undo = run_quelvanes({"--undo-gain", "u.wav"}, in_folder(dir.path()));
    EXPECT_EQ(undo.exit_status, 1) << undo.err;
    EXPECT_TRUE(contains(undo.err, " Not rewriting u.wav: it is write-protected.\n")) << undo.err;
    EXPECT_EQ(read_file(dir.file("u.wav")), undo_before);

    // Measuring it is no rewrite.
    const RunResult measured = run_quelvanes({"R.wav"}, in_folder(dir.path()));
    EXPECT_EQ(measured.exit_status, 0) << measured.err;
    EXPECT_EQ(table_rows(measured.err).size(), 1u);
}

TEST(OpenForWriting, AFileBeingWrittenIsRefusedAndOneClosedAgainIsRewritten) {
    TempDir dir;
    write_file(dir.file("rec.wav"), recording(0.1, 7));
    const Bytes before = read_file(dir.file("rec.wav"));
    const int writer = open(dir.file("rec.wav").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(writer, 0);
    const RunResult held = run_quelvanes({"-y", "rec.wav"}, in_folder(dir.path()));
    close(writer);
    if (contains(held.err, " Applying Gain of ")) GTEST_SKIP() << "this file system grants no leases";
    EXPECT_EQ(held.exit_status, 1) << held.err;
    EXPECT_TRUE(contains(held.err, " Not rewriting rec.wav: another program has it open for writing.\n"))
        << held.err;
    EXPECT_EQ(read_file(dir.file("rec.wav")), before);

    const RunResult closed = run_quelvanes({"-y", "rec.wav"}, in_folder(dir.path()));
    EXPECT_EQ(closed.exit_status, 0) << closed.err;
    EXPECT_TRUE(contains(closed.err, " Applying Gain of ")) << closed.err;
}

TEST(StandardInput, IsNeverWrittenAndSaysSo) {
    const Bytes audio = recording(0.1, 3);
    const std::string stream(audio.begin(), audio.end());
    struct Case { std::vector<std::string> args; int status; };
    const Case cases[] = {{{"-y", "-o", "-"}, 1}, {{"-y", "-"}, 0}, {{"-"}, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.size());
        const RunResult run = run_quelvanes(c.args, in_folder(".", stream));
        EXPECT_EQ(run.exit_status, c.status) << run.err;
        EXPECT_EQ(count_of(run.err, " Standard input is analysed only; nothing is written.\n"),
                  c.args.size() > 1 ? 1u : 0u)
            << run.err;
        EXPECT_EQ(table_rows(run.err).size(), 1u) << run.err;
        EXPECT_TRUE(run.out.empty());
    }
}

// ---- Exit status ------------------------------------------------------------

TEST(ExitStatus, OneWheneverAFileFailedZeroForSkipsByRule) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        RunOptions options;
    };
    TempDir dir;
    write_file(dir.file("a.wav"), recording(0.1, 1));
    write_file(dir.file("text.wav"), text_file());
    write_file(dir.file("done.wav"), WavBuilder{}.gain_chunk(0.5).samples(noise(0.1, 4410)).bytes());
    write_file(dir.file("undone.wav"), WavBuilder{}.gain_chunk(1.0).samples(noise(0.1, 4410)).bytes());
    write_file(dir.file("short.wav"), WavBuilder{}.samples(noise(0.1, 100)).bytes());
    write_file(dir.file("many.wav"), WavBuilder{}.channels(65).samples(noise(0.1, 4410, 65)).bytes());
    RunOptions tiny_files = in_folder(dir.path());
    tiny_files.file_size_limit = 1000;   // the rewrite cannot be written
    const Case cases[] = {
        {"analysed", {"a.wav"}, 0, in_folder(dir.path())},
        {"rewritten", {"-y", "-f", "log.txt", "a.wav"}, 0, in_folder(dir.path())},
        {"already processed", {"-y", "done.wav"}, 0, in_folder(dir.path())},
        {"nothing to undo", {"--undo-gain", "a.wav", "undone.wav"}, 0, in_folder(dir.path())},
        {"too short", {"short.wav"}, 0, in_folder(dir.path())},
        {"not audio", {"text.wav"}, 1, in_folder(dir.path())},
        {"sixty-five channels", {"many.wav"}, 1, in_folder(dir.path())},
        {"refused album", {"-y", "a.wav", "text.wav"}, 1, in_folder(dir.path())},
        {"write failed", {"-y", "-b", "4", "a.wav"}, 1, tiny_files},
        {"undo failed", {"--undo-gain", "done.wav"}, 1, tiny_files},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult run = run_quelvanes(c.args, c.options);
        EXPECT_EQ(run.exit_status, c.status) << run.err;
        // The last line stays the same whatever happened.
        EXPECT_TRUE(contains(run.err, "Processing completed normally")) << run.err;
    }
}

TEST(PostRunCommand, NotRunForAFailedRewriteNorARefusedAlbum) {
    TempDir dir;
    write_file(dir.file("a.wav"), recording(0.1, 1));
    write_file(dir.file("b.wav"), recording(0.2, 2));
    write_file(dir.file("text.wav"), text_file());
    const RunResult refused = run_quelvanes({"-y", "a.wav", "text.wav", "-e", "true"}, in_folder(dir.path()));
    EXPECT_FALSE(contains(refused.err, "Executing command")) << refused.err;

    RunOptions tiny_files = in_folder(dir.path());
    tiny_files.file_size_limit = 1000;
    const RunResult failed = run_quelvanes({"-y", "-b", "4", "a.wav", "-e", "true"}, tiny_files);
    EXPECT_EQ(failed.exit_status, 1) << failed.err;
    EXPECT_FALSE(contains(failed.err, "Executing command")) << failed.err;
}

// ---- Undo after more than one rewrite --------------------------------------

double rms_of(const std::vector<double>& samples) {
    double sum = 0.0;
    for (double v : samples) sum += v * v;
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

TEST(Undo, AfterAForcedSecondRewriteComesBackToTheOriginalLevel) {
    TempDir dir;
    write_file(dir.file("a.wav"), recording(0.05, 11));
    const DecodedAudio original = decode_wav(read_file(dir.file("a.wav")));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-y", "-w", "-p", "a.wav"},
          std::vector<std::string>{"-y", "-w", "-p", "--force", "-g", "-10", "a.wav"},
          std::vector<std::string>{"--undo-gain", "a.wav"}}) {
        const RunResult run = run_quelvanes(args, in_folder(dir.path()));
        ASSERT_EQ(run.exit_status, 0) << run.err;
        ASSERT_TRUE(contains(run.err, " Applying Gain of ")) << run.err;
    }
    const DecodedAudio undone = decode_wav(read_file(dir.file("a.wav")));
    ASSERT_EQ(undone.samples.size(), original.samples.size());
    ASSERT_TRUE(undone.gain.has_value());
    EXPECT_EQ(*undone.gain, 1.0);
    // Three roundings, the middle one 10 dB down: within a few steps of each
    // sample, and the level within a hundredth of a decibel.
    double worst = 0.0;
    for (size_t i = 0; i < original.samples.size(); ++i)
        worst = std::max(worst, std::fabs(undone.samples[i] - original.samples[i]));
    EXPECT_LE(worst, 4.0);
    EXPECT_NEAR(20.0 * std::log10(rms_of(undone.samples) / rms_of(original.samples)), 0.0, 0.01);
}

// ---- Options that do not fit what is asked ------------------------------

TEST(FastMode, IsIgnoredWhenFilesAreWritten) {
    TempDir plain, fast;
    write_file(plain.file("a.wav"), recording(0.1, 5));
    write_file(fast.file("a.wav"), recording(0.1, 5));
    const RunResult full = run_quelvanes({"-y", "a.wav"}, in_folder(plain.path()));
    const RunResult sampled = run_quelvanes({"-y", "-s", "a.wav"}, in_folder(fast.path()));
    const std::string warning =
        "Warning: -s is ignored when files are written (-y, -o, --undo-gain); they are analysed in full.\n";
    EXPECT_EQ(count_of(sampled.err, warning), 1u) << sampled.err;
    EXPECT_EQ(table_rows(sampled.err).size(), 1u);
    EXPECT_EQ(table_rows(sampled.err)[0].text, table_rows(full.err)[0].text);
    EXPECT_EQ(read_file(fast.file("a.wav")), read_file(plain.file("a.wav")));
    EXPECT_FALSE(contains(run_quelvanes({"-s", "a.wav"}, in_folder(fast.path())).err, warning));
}

// A loud file whose clipping limit is exactly full scale: its gain is 0.00 dB
// (32767 / (32766 + 1) = 1), so only a DC offset can ask for a rewrite.
Bytes full_scale_file_with_dc(double dc) {
    std::vector<double> samples = noise(0.01, 22050);
    for (double& s : samples) s += dc;
    samples[1000] = 32767.0 / 32768.0;
    return WavBuilder{}.samples(samples).bytes();
}

TEST(NoDcOffset, KeepsTheOffsetOutOfTheWorkAndTheCommandsEnvironment) {
    TempDir dir;
    write_file(dir.file("dc.wav"), full_scale_file_with_dc(0.01));
    const Bytes before = read_file(dir.file("dc.wav"));
    const std::string no_change = " No Album Gain adjustment or DC Offset correction required, exiting.\n";

    const RunResult kept = run_quelvanes({"-y", "-p", "dc.wav", "-e", "sh", "-c", "echo DC=$DC_OFFSET_L"},
                                         in_folder(dir.path()));
    EXPECT_EQ(kept.exit_status, 0) << kept.err;
    EXPECT_TRUE(contains(kept.err, no_change)) << kept.err;
    EXPECT_EQ(read_file(dir.file("dc.wav")), before);
    EXPECT_EQ(kept.out, "DC=0\n");

    const RunResult removed = run_quelvanes({"-y", "dc.wav"}, in_folder(dir.path()));
    EXPECT_FALSE(contains(removed.err, no_change)) << removed.err;
    EXPECT_TRUE(contains(removed.err, " Applying Gain of ")) << removed.err;
}

TEST(Amendment, AnswersOutOfReachAreAskedAgainAndAClippingOneIsWarnedOf) {
    struct Case {
        const char* name;
        std::string answers;
        std::vector<std::string> extra;
        size_t prompts;
        bool warned;
        bool limiter_named;
    };
    const Case cases[] = {
        {"within the limit", "-1\n", {}, 1, false, false},
        {"beyond 100 dB, then a usable answer", "+300\n-1\n", {}, 2, false, false},
        {"beyond 100 dB downwards", "-100.5\n\n", {}, 2, false, false},
        {"clipping", "+30\n", {}, 1, true, false},
        {"clipping with the limiter", "+30\n", {"-t"}, 1, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file("a.wav"), recording(0.1, 9));
        std::vector<std::string> args = {"-y", "-m"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        args.push_back("a.wav");
        const RunResult run = run_quelvanes(args, in_folder(dir.path(), c.answers));
        EXPECT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(count_of(run.err, " recommended Gain -> "), c.prompts) << run.err;
        EXPECT_EQ(contains(run.err, "Warning: the amended gain takes the album's peak to "), c.warned) << run.err;
        EXPECT_EQ(contains(run.err, "the limiter will shape"), c.limiter_named) << run.err;
        EXPECT_TRUE(contains(run.err, " Applying Gain of ")) << run.err;
    }
}

TEST(Log, AWalkLogsTheFoldersItProcesses) {
    TempDir dir, elsewhere;
    fs::create_directories(dir.file("one"));
    fs::create_directories(dir.file("two"));
    write_file(dir.file("one/01.wav"), recording(0.1, 1));
    write_file(dir.file("two/01.wav"), recording(0.2, 2));
    const RunResult run = run_quelvanes({"-z", "-f", elsewhere.file("log.txt"), "."}, in_folder(dir.path()));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const Bytes log = read_file(elsewhere.file("log.txt"));
    const std::string text(log.begin(), log.end());
    EXPECT_LT(text.find("\nProcessing directory './one':\n"), text.find("\nProcessing directory './two':\n"))
        << text;
    EXPECT_NE(text.find("\nProcessing directory './two':\n"), std::string::npos) << text;
}

}  // namespace
