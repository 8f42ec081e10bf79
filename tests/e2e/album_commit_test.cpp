// An album is rewritten whole or not at all: every file is written and
// synced before any replaces its input, so that a file that cannot be
// written, a full file system, a folder that cannot be written, a lack of
// descriptors or a signal leaves every file of the album as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/audio_fixtures.h"
#include "support/background_run.h"
#include "support/decoded_audio.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// A mono 16-bit recording of frames frames, different for every seed.
Bytes recording(std::size_t frames, uint32_t seed) {
    return WavBuilder{}.samples(noise(0.05 + 0.001 * (seed % 50), frames, 1, seed)).bytes();
}

// The files of one album, written into folder, and what they held.
struct Album {
    std::vector<std::string> paths;
    std::vector<Bytes> originals;
};

Album write_album(const std::string& folder, const std::vector<std::size_t>& frames) {
    Album album;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const std::string path = folder + "/ch" + std::to_string(i) + ".wav";
        album.originals.push_back(recording(frames[i], static_cast<uint32_t>(i + 1)));
        write_file(path, album.originals.back());
        album.paths.push_back(path);
    }
    return album;
}

std::size_t files_unchanged(const Album& album) {
    std::size_t unchanged = 0;
    for (std::size_t i = 0; i < album.paths.size(); ++i)
        unchanged += read_file(album.paths[i]) == album.originals[i] ? 1 : 0;
    return unchanged;
}

// Rewritten with -w: the file carries the gain chunk the original lacks.
std::size_t files_rewritten(const Album& album) {
    std::size_t rewritten = 0;
    for (const std::string& path : album.paths) {
        const Bytes now = read_file(path);
        rewritten += !now.empty() && recorded_gain(now) > 0.0 ? 1 : 0;
    }
    return rewritten;
}

std::vector<std::string> arguments(std::vector<std::string> options, const Album& album) {
    options.insert(options.end(), album.paths.begin(), album.paths.end());
    return options;
}

// Either every file of the album is rewritten or every one is as it was.
void expect_whole_or_untouched(const Album& album, const std::string& context) {
    const std::size_t unchanged = files_unchanged(album);
    const std::size_t rewritten = files_rewritten(album);
    EXPECT_TRUE(unchanged == album.paths.size() || rewritten == album.paths.size())
        << context << ": " << rewritten << " rewritten, " << unchanged << " unchanged of " << album.paths.size();
}

const std::string album_refusal = " Not rewriting this album: ";

// ---- A file that cannot be written ----------------------------------------

// The last file is too large for the file size limit: the first two, which
// were written in full, are not put in place either.
TEST(AlbumCommit, AFileThatCannotBeWrittenLeavesEveryFileAsItWas) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {"one at a time", {"-y", "-w", "-j", "1"}},
        {"four at a time", {"-y", "-w", "-j", "4"}},
        {"named temporary files", {"-y", "-w", "-j", "4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const Album album = write_album(dir.path(), {4000, 4000, 200000});
        RunOptions options;
        options.file_size_limit = 100000;   // the small files fit, the large one (400 KB) does not
        if (std::string(c.name) == "named temporary files") options.env["QUELVANES_NAMED_TEMPORARY_FILES"] = "1";
        const RunResult run = run_quelvanes(arguments(c.options, album), options);
        EXPECT_EQ(run.exit_status, 1) << run.err;
        EXPECT_TRUE(contains(run.err, album_refusal + album.paths[2] + " could not be written (not able to write "
                                                                        "the rewritten file"))
            << run.err;
        EXPECT_TRUE(contains(run.err, "); no file of it was changed.\n")) << run.err;
        EXPECT_EQ(count_of(run.err, album_refusal), 1u) << run.err;
        EXPECT_EQ(files_unchanged(album), album.paths.size()) << run.err;
        EXPECT_EQ(temporary_files_in(dir.path()), std::vector<std::string>{});
    }
}

// An undo run stages its files the same way.
TEST(AlbumCommit, AnUndoThatCannotWriteOneFileUndoesNone) {
    TempDir dir;
    Album album;
    const std::vector<std::size_t> frames = {4000, 200000, 4000};
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const std::string path = dir.file("u" + std::to_string(i) + ".wav");
        album.originals.push_back(
            WavBuilder{}.gain_chunk(0.5).samples(noise(0.05, frames[i], 1, static_cast<uint32_t>(i + 7))).bytes());
        write_file(path, album.originals.back());
        album.paths.push_back(path);
    }
    RunOptions options;
    options.file_size_limit = 100000;
    const RunResult run = run_quelvanes(arguments({"--undo-gain", "-j", "2"}, album), options);
    EXPECT_EQ(run.exit_status, 1) << run.err;
    EXPECT_TRUE(contains(run.err, album_refusal + album.paths[1] + " could not be written")) << run.err;
    EXPECT_EQ(files_unchanged(album), album.paths.size()) << run.err;
    EXPECT_EQ(temporary_files_in(dir.path()), std::vector<std::string>{});
}

// ---- Room and access, checked before anything is written ------------------

// A small file system of its own (root only here; elsewhere the test says
// why it skips). The album's outputs fit, or they do not: either way no
// album is left half rewritten.
class SmallFileSystem {
public:
    explicit SmallFileSystem(const std::string& folder, long bytes) : folder_(folder) {
        fs::create_directory(folder_);
        const std::string size = "size=" + std::to_string(bytes);
        mounted_ = mount("tmpfs", folder_.c_str(), "tmpfs", 0, size.c_str()) == 0;
    }
    ~SmallFileSystem() {
        if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    bool mounted() const { return mounted_; }

private:
    std::string folder_;
    bool mounted_ = false;
};

TEST(AlbumCommit, AFullFileSystemGetsTheWholeAlbumOrNone) {
    // Three files of 400 KB each: their outputs need 1.2 MB beside them.
    const std::vector<std::size_t> frames = {200000, 200000, 200000};
    struct Case {
        const char* name;
        long size;
        bool fits;
    };
    const Case cases[] = {{"room for the outputs", 4 << 20, true}, {"room for one output", 1600 << 10, false}};
    for (const Case& c : cases) {
        for (const char* jobs : {"1", "4"}) {
            SCOPED_TRACE(std::string(c.name) + ", -j " + jobs);
            TempDir dir;
            SmallFileSystem small(dir.file("small"), c.size);
            if (!small.mounted()) GTEST_SKIP() << "a small file system cannot be made here (needs root)";
            const Album album = write_album(dir.file("small"), frames);
            const RunResult run = run_quelvanes(arguments({"-y", "-w", "-j", jobs}, album));
            expect_whole_or_untouched(album, run.err);
            EXPECT_EQ(temporary_files_in(dir.file("small")), std::vector<std::string>{});
            if (c.fits) {
                EXPECT_EQ(run.exit_status, 0) << run.err;
                EXPECT_EQ(files_rewritten(album), album.paths.size()) << run.err;
            } else {
                EXPECT_EQ(run.exit_status, 1) << run.err;
                EXPECT_EQ(files_unchanged(album), album.paths.size()) << run.err;
                // The figures: 1.2 MB and a little, against what the inputs leave.
                EXPECT_TRUE(contains(run.err, album_refusal + album.paths[0] + " could not be written (needs 2 MB on " +
                                                  dir.file("small") + ", 0 MB free); no file of it was changed.\n"))
                    << run.err;
                EXPECT_FALSE(contains(run.err, " Applying Gain of ")) << run.err;
            }
        }
    }
}

// As a user who may write one folder of the album and not the other.
TEST(AlbumCommit, ReadOnlyFolderOfOneFileLeavesTheOtherFolderAsWell) {
    if (geteuid() == 0) GTEST_SKIP() << "root may write any folder";
    TempDir dir;
    fs::create_directory(dir.file("a"));
    fs::create_directory(dir.file("b"));
    Album album = write_album(dir.file("a"), {4000});
    const Album other = write_album(dir.file("b"), {4000, 4000});
    album.paths.push_back(other.paths[1]);
    album.originals.push_back(other.originals[1]);
    chmod(dir.file("b").c_str(), 0555);
    const RunResult run = run_quelvanes(arguments({"-y", "-w"}, album));
    chmod(dir.file("b").c_str(), 0755);
    EXPECT_EQ(run.exit_status, 1) << run.err;
    EXPECT_TRUE(contains(run.err, album_refusal + album.paths[1] + " could not be written (its folder " +
                                      dir.file("b") + " cannot be written: Permission denied); no file of it "
                                                      "was changed.\n"))
        << run.err;
    EXPECT_EQ(files_unchanged(album), album.paths.size());
}

// ---- Descriptors -----------------------------------------------------------

// More files than the descriptor limit lets wait open: the rest wait under
// a temporary name, and every file is rewritten, with none of those names
// left.
TEST(AlbumCommit, MoreFilesThanDescriptorsAreAllRewritten) {
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        TempDir dir;
        const Album album = write_album(dir.path(), std::vector<std::size_t>(90, 4000));
        RunOptions options;
        options.open_files_limit = 64;
        const RunResult run = run_quelvanes(arguments({"-y", "-w", "-j", jobs}, album), options);
        EXPECT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(files_rewritten(album), album.paths.size()) << run.err;
        EXPECT_EQ(count_of(run.err, " Applying Gain of "), album.paths.size());
        EXPECT_EQ(temporary_files_in(dir.path()), std::vector<std::string>{});
    }
}

// ---- Signals ---------------------------------------------------------------

// Killed while the second file is written: the first, written already,
// was not put in place, and nothing is left behind.
TEST(AlbumCommit, KillDuringStagingLeavesEveryFileAsItWasAndNothingBehind) {
    TempDir dir;
    const Album album = write_album(dir.path(), {4000, 20000000});
    std::vector<std::string> args = {"-y", "-w", "-j", "1"};
    for (const std::string& path : album.paths) args.push_back(fs::path(path).filename().string());
    BackgroundRun run(args, dir.path(), dir.file("err.txt"), true);
    run.release();
    ASSERT_TRUE(run.wait_for_text(" Applying Gain of ", std::chrono::seconds(60)));
    ASSERT_TRUE(run.wait_for_text("ch1.wav\n", std::chrono::seconds(60)));
    if (!rewrite_output_size(run.pid(), dir.path())) {
        run.wait();
        GTEST_SKIP() << "the rewrite was over before the signal could be sent";
    }
    kill(run.pid(), SIGKILL);
    const int status = run.wait();
    if (WIFEXITED(status)) GTEST_SKIP() << "the rewrite finished before the signal arrived";
    EXPECT_EQ(files_unchanged(album), album.paths.size());
    EXPECT_EQ(temporary_files_in(dir.path()), std::vector<std::string>{});
}

// Another program opening a file for writing breaks the lease the writer
// probe takes, and the kernel tells the lease holder with SIGIO: a signal
// that must never end the run.
TEST(AlbumCommit, AWriterOpeningTheFileDuringTheProbeDoesNotEndTheRun) {
    TempDir dir;
    const Album album = write_album(dir.path(), {200000, 200000});
    std::atomic<bool> stop{false};
    std::thread opener([&] {
        while (!stop.load()) {
            const int fd = open(album.paths[1].c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            if (fd >= 0) close(fd);
        }
    });
    int refused = 0;
    for (int i = 0; i < 40; ++i) {
        const RunResult run = run_quelvanes(arguments({"-y", "-j", "2"}, album));
        EXPECT_EQ(run.signal, 0) << run.err;
        if (run.exit_status != 0) ++refused;
        if (run.signal != 0) break;
    }
    stop = true;
    opener.join();
    EXPECT_EQ(temporary_files_in(dir.path()), std::vector<std::string>{});
    // The runs that saw the writer refused the album; none changed a file of it by half.
    EXPECT_EQ(read_file(album.paths[1]).size(), album.originals[1].size());
    SUCCEED() << refused << " of 40 runs saw the writer";
}

// Whatever moment a signal comes, an album is rewritten whole or not at
// all, nothing is left behind, and every file rewritten has its apply line.
// QUELVANES_LONG_TESTS=1 sends 200 signals each way instead of a few.
TEST(AlbumCommit, SignalsAtAnyMomentLeaveNoPartialAlbumNorTemporaryFile) {
    const bool long_run = std::getenv("QUELVANES_LONG_TESTS") != nullptr;
    const int runs = long_run ? 200 : 6;
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    std::mt19937 draw(12345);
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporary files" : "unnamed temporary files");
        if (named) setenv("QUELVANES_NAMED_TEMPORARY_FILES", "1", 1);
        // How long a run takes here, to send the signals across all of it.
        long run_us = 0;
        {
            TempDir dir;
            const Album album = write_album(dir.path(), std::vector<std::size_t>(64, 4000));
            const auto start = std::chrono::steady_clock::now();
            const RunResult run = run_quelvanes(arguments({"-y", "-w", "-j", "8"}, album));
            run_us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
                         .count();
            ASSERT_EQ(run.exit_status, 0) << run.err;
        }
        for (int i = 0; i < runs; ++i) {
            const int signal_number = signals[i % std::size(signals)];
            const long delay_us = std::uniform_int_distribution<long>(0, run_us)(draw);
            SCOPED_TRACE(std::string(strsignal(signal_number)) + " after " + std::to_string(delay_us) + " us");
            TempDir dir;
            const Album album = write_album(dir.path(), std::vector<std::size_t>(64, 4000));
            std::vector<std::string> args = {"-y", "-w", "-j", "8"};
            for (const std::string& path : album.paths) args.push_back(fs::path(path).filename().string());
            BackgroundRun run(args, dir.path(), dir.file("err.txt"), true);
            run.release();
            std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
            kill(run.pid(), signal_number);
            const int status = run.wait();
            const std::string err = text_of(dir.file("err.txt"));
            if (WIFSIGNALED(status)) {
                EXPECT_EQ(WTERMSIG(status), signal_number);
            } else {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;
            }
            expect_whole_or_untouched(album, err);
            if (files_rewritten(album) == album.paths.size()) {
                EXPECT_EQ(count_of(err, " Applying Gain of "), album.paths.size()) << err;
            }
            EXPECT_EQ(temporary_files_in(dir.path()), std::vector<std::string>{});
        }
        if (named) unsetenv("QUELVANES_NAMED_TEMPORARY_FILES");
    }
}

}  // namespace
