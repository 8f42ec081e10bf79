// Rewriting in place never loses a file: failed writes, taken temporary
// names, permissions, owners, folders, symbolic links, signals and gain
// values that cannot be undone all leave the input exactly as it was.
#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/audio_fixtures.h"
#include "support/decoded_audio.h"
#include "support/background_run.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// A file whose undo doubles every sample, with a chunk after the data.
Bytes undoable_file(size_t frames, int channels = 1) {
    std::vector<int32_t> values(frames * static_cast<size_t>(channels));
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int32_t>(i % 2001) - 1000;
    Bytes list(1001, 'x');
    return WavBuilder{}
        .channels(channels)
        .gain_chunk(0.5)
        .int_samples(values)
        .chunk_after_data("LIST", list)
        .bytes();
}

void expect_untouched_and_clean(const std::string& folder, const std::string& file, const Bytes& original) {
    EXPECT_EQ(read_file(file), original) << file << " changed";
    EXPECT_EQ(temporary_files_in(folder), std::vector<std::string>{}) << "temporary file left behind";
}

// ---- Write failures -------------------------------------------------------

TEST(ApplyFaults, FailedWriteLeavesTheInputAndNoTemporaryFile) {
    const Bytes original = undoable_file(50000);
    struct Case {
        const char* name;
        long limit;
    };
    const Case cases[] = {
        {"provisional header", 30},
        {"samples", 40000},
        {"trailing chunks", static_cast<long>(original.size()) - 100},
        {"last byte", static_cast<long>(original.size()) - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file("a.wav"), original);
        RunOptions options = in_folder(dir.path());
        options.file_size_limit = c.limit;
        RunResult run = run_quelvanes({"--undo-gain", "a.wav"}, options);
        EXPECT_EQ(run.signal, 0) << "a write beyond the limit must fail, not kill";
        EXPECT_EQ(run.exit_status, 1) << run.err;
        EXPECT_TRUE(contains(run.err, " Error processing GAIN for file - a.wav\n")) << run.err;
        expect_untouched_and_clean(dir.path(), dir.file("a.wav"), original);
    }
}

TEST(ApplyFaults, ReadOnlyFolderRefusesTheRewrite) {
    if (geteuid() == 0) GTEST_SKIP() << "root may write into a read-only folder";
    TempDir dir;
    fs::create_directory(dir.file("ro"));
    const Bytes original = undoable_file(1000);
    write_file(dir.file("ro/a.wav"), original);
    fs::permissions(dir.file("ro"), fs::perms::owner_read | fs::perms::owner_exec);
    RunResult run = run_quelvanes({"--undo-gain", "ro/a.wav"}, in_folder(dir.path()));
    EXPECT_EQ(run.exit_status, 1);
    // Refused before anything is written, with the reason.
    EXPECT_TRUE(contains(run.err, " Not rewriting this album: ro/a.wav could not be written (its folder ro cannot "
                                  "be written: Permission denied); no file of it was changed.\n"))
        << run.err;
    EXPECT_FALSE(contains(run.err, " Applying Gain of ")) << run.err;
    fs::permissions(dir.file("ro"), fs::perms::owner_all);
    expect_untouched_and_clean(dir.file("ro"), dir.file("ro/a.wav"), original);
}

// ---- Gain values and files that cannot be undone --------------------------

TEST(ApplyFaults, UndoRefusesScalesNoRunCanHaveRecorded) {
    struct Case {
        const char* name;
        double recorded;
        int channels;
    };
    const Case cases[] = {
        {"zero", 0.0, 1},
        {"negative", -0.5, 1},
        {"denormal", 1e-320, 1},
        {"infinite", std::numeric_limits<double>::infinity(), 1},
        {"not a number", std::numeric_limits<double>::quiet_NaN(), 1},
        // Beyond 140 dB either way: no gain of a run comes near it.
        {"far too small", 9.9e-8, 1},
        {"far too large", 1.01e7, 1},
        {"more channels than a file may have", 0.5, 65},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::vector<int32_t> values(300 * static_cast<size_t>(c.channels), 1234);
        const Bytes original =
            WavBuilder{}.channels(c.channels).gain_chunk(c.recorded).int_samples(values).bytes();
        write_file(dir.file("a.wav"), original);
        RunResult run = run_quelvanes({"--undo-gain", "a.wav"}, in_folder(dir.path()));
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_FALSE(contains(run.err, "Applying")) << run.err;
        EXPECT_TRUE(contains(run.err, " Error processing GAIN for file - a.wav\n")) << run.err;
        expect_untouched_and_clean(dir.path(), dir.file("a.wav"), original);
    }
}

// ---- Where the new version goes, and what it keeps ------------------------

TEST(ApplyFaults, PermissionBitsAndOwnerSurvive) {
    const bool root = geteuid() == 0;
    // 0444 and the like are write-protected, and refused (tested with the refusals).
    for (mode_t mode : {0640, 0604, 0755, 0600, 0666, 0664}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        TempDir dir;
        const std::string file = dir.file("a.wav");
        write_file(file, undoable_file(1000));
        ASSERT_EQ(chmod(file.c_str(), mode), 0);
        if (root) {
            ASSERT_EQ(chown(file.c_str(), 4321, 8765), 0);
        }
        struct stat before;
        ASSERT_EQ(stat(file.c_str(), &before), 0);

        RunResult run = run_quelvanes({"--undo-gain", "a.wav"}, in_folder(dir.path()));
        ASSERT_EQ(run.exit_status, 0) << run.err;
        ASSERT_FALSE(contains(run.err, "Error processing GAIN")) << run.err;
        struct stat after;
        ASSERT_EQ(stat(file.c_str(), &after), 0);
        EXPECT_NE(after.st_ino, before.st_ino) << "replaced by a new file";
        EXPECT_EQ(after.st_mode & 07777, mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_EQ(recorded_gain(read_file(file)), 1.0);
    }
}

TEST(ApplyFaults, FileNamedWithFoldersIsReplacedInItsOwnFolder) {
    TempDir dir;
    fs::create_directories(dir.file("sub/dir"));
    write_file(dir.file("sub/dir/a.wav"), undoable_file(2000));
    RunResult run = run_quelvanes({"--undo-gain", "sub/dir/a.wav"}, in_folder(dir.path()));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_FALSE(contains(run.err, "Error processing GAIN")) << run.err;
    EXPECT_EQ(recorded_gain(read_file(dir.file("sub/dir/a.wav"))), 1.0);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1)
        << "nothing is made in the working directory";
    EXPECT_EQ(temporary_files_in(dir.file("sub/dir")), std::vector<std::string>{});
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.file("sub/dir")), fs::directory_iterator{}), 1);
}

// The original fault: a temporary file in the working directory on another
// file system can never be renamed over the input.
TEST(ApplyFaults, WorkingDirectoryOnAnotherFileSystem) {
    TempDir dir;
    struct stat temp_status, shm_status;
    if (stat("/dev/shm", &shm_status) != 0 || stat(dir.path().c_str(), &temp_status) != 0 ||
        shm_status.st_dev == temp_status.st_dev || access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second writable file system at /dev/shm";
    std::string other = "/dev/shm/quelvanes-test-XXXXXX";
    ASSERT_NE(mkdtemp(other.data()), nullptr);
    write_file(dir.file("a.wav"), undoable_file(2000));
    RunResult run = run_quelvanes({"--undo-gain", dir.file("a.wav")}, in_folder(other));
    const bool other_empty = fs::is_empty(other);
    fs::remove_all(other);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_FALSE(contains(run.err, "Error processing GAIN")) << run.err;
    EXPECT_EQ(recorded_gain(read_file(dir.file("a.wav"))), 1.0);
    EXPECT_TRUE(other_empty);
}

TEST(ApplyFaults, SymbolicLinkStaysALinkToTheRewrittenFile) {
    TempDir dir;
    fs::create_directory(dir.file("real"));
    fs::create_directory(dir.file("links"));
    write_file(dir.file("real/a.wav"), undoable_file(2000));
    fs::create_symlink("../real/a.wav", dir.file("links/link.wav"));
    RunResult run = run_quelvanes({"--undo-gain", "links/link.wav"}, in_folder(dir.path()));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_FALSE(contains(run.err, "Error processing GAIN")) << run.err;
    ASSERT_TRUE(fs::is_symlink(dir.file("links/link.wav")));
    EXPECT_EQ(fs::read_symlink(dir.file("links/link.wav")), fs::path("../real/a.wav"));
    EXPECT_EQ(recorded_gain(read_file(dir.file("real/a.wav"))), 1.0);
    EXPECT_EQ(temporary_files_in(dir.file("real")), std::vector<std::string>{});
    EXPECT_EQ(temporary_files_in(dir.file("links")), std::vector<std::string>{});
}

// ---- Runs whose process id is known before the program starts -------------

// The program draws its first temporary number from its process id and the
// time; every name it could draw in the next seconds is already taken here.
TEST(ApplyFaults, TakenTemporaryNamesAreDrawnAgainAndLeftAlone) {
    TempDir dir;
    fs::create_directory(dir.file("music"));
    write_file(dir.file("music/a.wav"), undoable_file(3000));
    BackgroundRun run({"--undo-gain", "a.wav"}, dir.file("music"), dir.file("err.txt"), true);
    const auto now = static_cast<uint64_t>(std::time(nullptr));
    std::vector<std::pair<std::string, std::string>> taken;
    for (uint64_t t = now; t < now + 4; ++t) {
        std::srand(static_cast<unsigned>(run.pid()) ^ static_cast<unsigned>(t & 0xFFFFFFFFu));
        const std::string name = "quelvane.tmp" + std::to_string(std::rand());
        const std::string content = "someone else's " + name;
        write_file(dir.file("music/" + name), Bytes(content.begin(), content.end()));
        taken.emplace_back(name, content);
    }
    run.release();
    const int status = run.wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text_of(dir.file("err.txt"));
    EXPECT_FALSE(contains(text_of(dir.file("err.txt")), "Error processing GAIN"));
    EXPECT_EQ(recorded_gain(read_file(dir.file("music/a.wav"))), 1.0);
    for (const auto& [name, content] : taken) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(fs::exists(dir.file("music/" + name)));
        EXPECT_EQ(read_file(dir.file("music/" + name)), Bytes(content.begin(), content.end()));
    }
    EXPECT_EQ(temporary_files_in(dir.file("music")).size(), taken.size());
}

// A long rewrite ended by a signal: the process ends with the signal's own
// status, the input is the very same file, and the temporary file is gone.
TEST(ApplyFaults, SignalDuringRewriteRemovesTheTemporaryFile) {
    for (int signal_number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal_number));
        TempDir dir;
        const std::string file = dir.file("big.wav");
        const uint32_t data_bytes = 160u << 20;  // about 15 minutes of 16-bit stereo
        write_file(file, WavBuilder{}.channels(2).gain_chunk(0.5).data_size(data_bytes).bytes());
        {
            std::ofstream out(file, std::ios::binary | std::ios::app);
            std::vector<char> piece(1 << 20, 0x11);
            for (uint32_t written = 0; written < data_bytes; written += piece.size())
                out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        }
        struct stat before;
        ASSERT_EQ(stat(file.c_str(), &before), 0);

        BackgroundRun run({"--undo-gain", "big.wav"}, dir.path(), dir.file("err.txt"), true);
        run.release();
        run.wait_for_text("Applying", std::chrono::seconds(60));
        if (!rewrite_output_size(run.pid(), dir.path())) {
            run.wait();
            GTEST_SKIP() << "the rewrite was over before the signal could be sent";
        }
        kill(run.pid(), signal_number);
        const int status = run.wait();
        if (WIFEXITED(status)) GTEST_SKIP() << "the rewrite finished before the signal arrived";
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), signal_number);

        struct stat after;
        ASSERT_EQ(stat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_EQ(temporary_files_in(dir.path()), std::vector<std::string>{});
    }
}

}  // namespace
