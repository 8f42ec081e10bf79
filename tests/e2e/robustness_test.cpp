// Hostile files and a hostile world, end to end: inputs that change between
// the analysis and the rewrite, inputs that are not regular files, a process
// killed outright, files at the edges of the formats' sizes, and folders,
// names and paths beyond the ordinary. A file the program fails on comes out
// byte for byte as it was; one it rewrites opens again with every frame; no
// temporary file stays behind unless the process had no chance to remove it.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "e2e/report_parsing.h"
#include "support/audio_fixtures.h"
#include "support/background_run.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* prompt = " recommended Gain -> ";

using e2e::count_of;

bool is_temporary_name(const std::string& name) { return name.rfind("quelvane.tmp", 0) == 0; }

std::vector<std::string> temporary_files_below(const std::string& folder) {
    std::vector<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (is_temporary_name(entry.path().filename().string())) paths.push_back(entry.path().string());
    return paths;
}

// Half a second of a quiet tone: the analysis asks for a gain well above
// +0.1 dB, so an apply run always rewrites it.
Bytes quiet_recording(double hz = 440.0) {
    return WavBuilder{}.rate(8000).samples(sine_wave(hz, 0.1, 8000, 4000)).bytes();
}

// A gain chunk directly after a 16-byte fmt chunk, as -w inserts it.
bool has_gain_chunk(const Bytes& wav) {
    return wav.size() >= 52 && std::string(wav.begin() + 36, wav.begin() + 40) == "gain";
}


bool exited_with(const std::optional<int>& status, int code) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

// What stands at a path: enough to tell that nobody touched it.
struct Snapshot {
    bool exists = false;
    mode_t mode = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t modified_ns = 0;
    Bytes bytes;  // regular files the test may read

    bool operator==(const Snapshot&) const = default;
};

// Without bytes for large files: a file nobody wrote to keeps its
// modification time to the nanosecond.
Snapshot snapshot_of(const std::string& path, bool with_bytes = true) {
    Snapshot s;
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) return s;
    s.exists = true;
    s.mode = status.st_mode;
    s.inode = status.st_ino;
    s.size = status.st_size;
    s.modified_ns = int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec;
    if (with_bytes && S_ISREG(status.st_mode) && access(path.c_str(), R_OK) == 0) s.bytes = read_file(path);
    return s;
}

// ---- The input changes while the program waits at the -m prompt ----------

struct Change {
    const char* name;
    std::function<void(const std::string& path)> apply;
    bool needs_permission_checks;  // root reads a file whatever its mode says
};

void PrintTo(const Change& change, std::ostream* out) { *out << change.name; }

class InputChangedBeforeTheRewrite : public testing::TestWithParam<Change> {};

// Between the analysis and the rewrite the file is gone, is another file,
// or is no file at all. Rewriting whatever stands there now would apply a
// gain measured on other samples, so the program must leave it alone.
TEST_P(InputChangedBeforeTheRewrite, LeavesWhatIsThereAlone) {
    const Change& change = GetParam();
    if (change.needs_permission_checks && geteuid() == 0) GTEST_SKIP() << "root reads every file";
    TempDir dir;
    fs::create_directory(dir.file("music"));
    const std::string file = dir.file("music/a.wav");
    write_file(file, quiet_recording());

    BackgroundRun run({"-y", "-m", "a.wav"}, dir.file("music"), dir.file("err.txt"));
    ASSERT_TRUE(run.wait_for_text(prompt, 30s)) << run.messages();
    change.apply(file);
    const Snapshot changed = snapshot_of(file);
    run.answer("\n");
    const std::optional<int> status = run.wait(30s);

    ASSERT_TRUE(status) << "the program hung; it printed:\n" << run.messages();
    EXPECT_TRUE(exited_with(status, 1)) << run.messages();
    EXPECT_FALSE(contains(run.messages(), " Applying Gain of ")) << run.messages();
    EXPECT_TRUE(contains(run.messages(), " Error processing GAIN for file - a.wav\n")) << run.messages();
    EXPECT_TRUE(snapshot_of(file) == changed) << "what stood at the input's name was touched";
    EXPECT_EQ(temporary_files_in(dir.file("music")), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Robustness, InputChangedBeforeTheRewrite,
    testing::Values(
        Change{"deleted", [](const std::string& path) { fs::remove(path); }, false},
        // A tool that saves a new version writes it aside and renames it over.
        Change{"replaced_by_another_recording",
               [](const std::string& path) {
                   write_file(path + ".new", quiet_recording(700.0));
                   fs::rename(path + ".new", path);
               },
               false},
        // Same length, same inode: only the contents and the time differ.
        Change{"overwritten_in_place",
               [](const std::string& path) {
                   std::this_thread::sleep_for(20ms);
                   write_file(path, quiet_recording(700.0));
               },
               false},
        Change{"replaced_by_a_folder",
               [](const std::string& path) {
                   fs::remove(path);
                   fs::create_directory(path);
               },
               false},
        Change{"replaced_by_a_fifo",
               [](const std::string& path) {
                   fs::remove(path);
                   ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
               },
               false},
        Change{"made_unreadable",
               [](const std::string& path) { fs::permissions(path, fs::perms::none); }, true}),
    [](const testing::TestParamInfo<Change>& info) { return std::string(info.param.name); });

// ---- Inputs that are not regular files ------------------------------------

// Nobody writes into the FIFO: opening it must not wait for a writer that
// never comes, and it is never taken for a file to rewrite.
TEST(Robustness, FifoWithoutWriterNeitherHangsNorIsRewritten) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--undo-gain", "pipe.wav"}, std::vector<std::string>{"-y", "pipe.wav"}}) {
        SCOPED_TRACE(args[0]);
        TempDir dir;
        ASSERT_EQ(mkfifo(dir.file("pipe.wav").c_str(), 0644), 0);
        BackgroundRun run(args, dir.path(), dir.file("err.txt"));
        const std::optional<int> status = run.wait(30s);
        ASSERT_TRUE(status) << "the program hung on the FIFO; it printed:\n" << run.messages();
        EXPECT_TRUE(exited_with(status, 1)) << run.messages();
        EXPECT_FALSE(contains(run.messages(), " Applying Gain of ")) << run.messages();
        EXPECT_TRUE(fs::is_fifo(dir.file("pipe.wav")));
        EXPECT_EQ(temporary_files_in(dir.path()), std::vector<std::string>{});
    }
}

TEST(Robustness, UnreadableInputIsReportedAndLeftAlone) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    for (const char* mode : {"-y", "--undo-gain"}) {
        SCOPED_TRACE(mode);
        TempDir dir;
        const Bytes original = WavBuilder{}.gain_chunk(0.5).rate(8000)
                                   .samples(sine_wave(440.0, 0.1, 8000, 4000)).bytes();
        write_file(dir.file("a.wav"), original);
        fs::permissions(dir.file("a.wav"), fs::perms::none);
        RunResult run = run_quelvanes({mode, "--force", "a.wav"}, in_folder(dir.path()));
        fs::permissions(dir.file("a.wav"), fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(run.exit_status, 1) << run.err;
        EXPECT_TRUE(contains(run.err, " Not able to open input file a.wav: Permission denied.\n")) << run.err;
        EXPECT_EQ(read_file(dir.file("a.wav")), original);
        EXPECT_EQ(temporary_files_in(dir.path()), std::vector<std::string>{});
    }
}

// ---- kill -9 in the middle of a rewrite -----------------------------------

// A sparse file of silence: large enough that the rewrite takes a while,
// made in no time.
void write_sparse_undoable(const std::string& path, uint32_t data_bytes) {
    write_file(path, WavBuilder{}.channels(2).gain_chunk(0.5).data_size(data_bytes).bytes());
    const auto length = static_cast<off_t>(fs::file_size(path) + data_bytes);
    ASSERT_EQ(truncate(path.c_str(), length), 0);
}

// Whether files can be made in folder without a name (O_TMPFILE).
bool unnamed_files_possible(const std::string& folder) {
    const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// Nothing can clean up after SIGKILL, so the new version has no name until
// it replaces the input: the input is still the very file it was, and
// nothing is left beside it.
TEST(Robustness, KillDuringRewriteLeavesTheInputAndNothingElse) {
    TempDir dir;
    if (!unnamed_files_possible(dir.path()))
        GTEST_SKIP() << "the file system here makes no unnamed files, so a rewrite names its file at once";
    const std::string file = dir.file("big.wav");
    write_sparse_undoable(file, 64u << 20);
    const Snapshot before = snapshot_of(file, false);

    BackgroundRun run({"--undo-gain", "big.wav"}, dir.path(), dir.file("err.txt"));
    ASSERT_TRUE(run.wait_for_text(" Applying Gain of ", 60s)) << run.messages();
    // Killed once the new version has taken shape.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (rewrite_output_size(run.pid(), dir.path()).value_or(0) < (1u << 20) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    kill(run.pid(), SIGKILL);
    const std::optional<int> status = run.wait(30s);
    ASSERT_TRUE(status);
    if (WIFEXITED(*status)) GTEST_SKIP() << "the rewrite finished before it could be killed";
    ASSERT_TRUE(WIFSIGNALED(*status));

    EXPECT_TRUE(snapshot_of(file, false) == before) << "the input changed";
    EXPECT_EQ(temporary_files_in(dir.path()), std::vector<std::string>{});

    RunResult again = run_quelvanes({"--undo-gain", "big.wav"}, in_folder(dir.path()));
    EXPECT_EQ(again.exit_status, 0) << again.err;
    EXPECT_FALSE(contains(again.err, "Error processing GAIN")) << again.err;
    EXPECT_EQ(temporary_files_in(dir.path()), std::vector<std::string>{});
}

// Another program saves its own version while the rewrite runs: renaming the
// finished file over it would lose that version.
TEST(Robustness, InputReplacedDuringTheRewriteIsLeftAlone) {
    TempDir dir;
    const std::string file = dir.file("big.wav");
    write_sparse_undoable(file, 64u << 20);

    BackgroundRun run({"--undo-gain", "big.wav"}, dir.path(), dir.file("err.txt"));
    ASSERT_TRUE(run.wait_for_text(" Applying Gain of ", 60s)) << run.messages();
    write_file(dir.file("saved.wav"), quiet_recording());
    fs::rename(dir.file("saved.wav"), file);
    const Snapshot replacement = snapshot_of(file);
    const std::optional<int> status = run.wait(60s);
    ASSERT_TRUE(status) << run.messages();
    // Over before the replacement, the rewrite left nothing to detect.
    if (!contains(run.messages(), "Error processing GAIN") && snapshot_of(file) == replacement)
        GTEST_SKIP() << "the rewrite was over before the file was replaced";
    EXPECT_TRUE(exited_with(status, 1)) << run.messages();
    EXPECT_TRUE(contains(run.messages(), " Error processing GAIN for file - big.wav\n")) << run.messages();
    EXPECT_TRUE(snapshot_of(file) == replacement) << "the other program's version was lost";
    EXPECT_EQ(temporary_files_in(dir.path()), std::vector<std::string>{});
}

// ---- Files at the edges of the formats ------------------------------------

struct EdgeFile {
    const char* name;
    Bytes bytes;
    const char* messages;  // what the readers print before the caller's line
};

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

void PrintTo(const EdgeFile& edge, std::ostream* out) { *out << edge.name; }

class TooShortToBeAudio : public testing::TestWithParam<EdgeFile> {};

TEST_P(TooShortToBeAudio, IsRefusedInEveryPassAndLeftAlone) {
    const EdgeFile& edge = GetParam();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-y", "a.wav"}, std::vector<std::string>{"--undo-gain", "a.wav"},
          std::vector<std::string>{"-y", "-s", "-w", "--force", "-b", "6", "a.wav"}}) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        TempDir dir;
        write_file(dir.file("a.wav"), edge.bytes);
        RunResult run = run_quelvanes(args, in_folder(dir.path()));
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exit_status, 1) << run.err;
        EXPECT_TRUE(contains(run.err, std::string(edge.messages) + " Unrecognized file format for a.wav.\n"))
            << run.err;
        EXPECT_EQ(read_file(dir.file("a.wav")), edge.bytes);
        EXPECT_EQ(temporary_files_in(dir.path()), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Robustness, TooShortToBeAudio,
    testing::Values(
        EdgeFile{"empty", {}, ""},
        EdgeFile{"one_byte", {'R'}, ""},
        EdgeFile{"eleven_bytes", bytes_of(std::string("RIFF\x04\0\0\0WAV", 11)), ""},
        EdgeFile{"riff_header_only", bytes_of(std::string("RIFF\x04\0\0\0WAVE", 12)),
                 "Warning: Unexpected EOF in reading WAV header (1)\n"
                 "Warning: Failed to find fmt chunk in reading WAV header\n"},
        EdgeFile{"form_header_only", bytes_of(std::string("FORM\0\0\0\x04" "AIFF", 12)),
                 "Warning: Unexpected EOF in AIFF chunk\n"
                 "Warning: No common chunk found in AIFF file\n"}),
    [](const testing::TestParamInfo<EdgeFile>& info) { return std::string(info.param.name); });

// A data chunk that claims 0xFFFFFFFF bytes (as a writer that never came back
// to patch it leaves behind) holds one second: the rewrite states what is
// really there.
TEST(Robustness, DataSizeOfAllOnesIsRewrittenWithTheRealSize) {
    TempDir dir;
    const size_t frames = 8000;
    const Bytes original = WavBuilder{}.rate(8000).samples(sine_wave(440.0, 0.1, 8000, frames))
                               .data_size(0xFFFFFFFFu).bytes();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-s", "a.wav"}, std::vector<std::string>{"-y", "-w", "a.wav"}}) {
        SCOPED_TRACE(args[0]);
        write_file(dir.file("a.wav"), original);
        RunResult run = run_quelvanes(args, in_folder(dir.path()));
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exit_status, 0) << run.err;
        EXPECT_FALSE(contains(run.err, "Error processing GAIN")) << run.err;
    }
    const Bytes rewritten = read_file(dir.file("a.wav"));
    ASSERT_TRUE(has_gain_chunk(rewritten));
    ASSERT_EQ(rewritten.size(), 60 + frames * 2);
    EXPECT_EQ(get_le32(rewritten, 4), rewritten.size() - 8);
    EXPECT_EQ(std::string(rewritten.begin() + 52, rewritten.begin() + 56), "data");
    EXPECT_EQ(get_le32(rewritten, 56), frames * 2);
}

// Samples no real recording holds: the figures become huge, but nothing may
// overflow on the way to the table, and the rewrite stays inside full scale.
TEST(Robustness, FloatSamplesFarBeyondFullScale) {
    TempDir dir;
    std::vector<double> samples = sine_wave(440.0, 1e30, 8000, 4000);
    for (double& s : samples) s += 3e37;
    WavBuilder builder;
    builder.float_format().rate(8000).samples(samples);
    // The rewrite adds a fact chunk (12 bytes) ahead of the data.
    const size_t data_offset = builder.data_offset() + 12;
    write_file(dir.file("a.wav"), builder.bytes());
    RunResult run = run_quelvanes({"-y", "a.wav"}, in_folder(dir.path()));
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    ASSERT_TRUE(contains(run.err, " Applying Gain of ")) << run.err;
    const Bytes rewritten = read_file(dir.file("a.wav"));
    ASSERT_EQ(rewritten.size(), data_offset + 4000 * 4);
    for (size_t at = data_offset; at < rewritten.size(); at += 4) {
        const float value = std::bit_cast<float>(get_le32(rewritten, at));
        ASSERT_TRUE(value >= -1.0f && value <= 1.0f) << "sample " << (at - data_offset) / 4 << " is " << value;
    }
}

// A 4 GiB file (sparse: silence except where the test writes) analysed with
// -s: the sampled positions above 2 GiB must be reached as 64-bit offsets.
// Only the blocks above 2 GiB hold a tone, so the peak shows whether any of
// them was read where it lies.
TEST(Robustness, FastModeReadsPositionsBeyondTwoGiB) {
    TempDir dir;
    const std::string file = dir.file("long.wav");
    const uint64_t length = (uint64_t{1} << 32) - 4096;
    const uint32_t data_bytes = static_cast<uint32_t>(length - 44);
    write_file(file, WavBuilder{}.rate(44100).data_size(data_bytes).bytes());
    ASSERT_EQ(truncate(file.c_str(), static_cast<off_t>(length)), 0);

    // The positions of the sampled reading: 200 steps of 1/240 of the
    // estimated size, from 1/12 on; each block is 16384 frames.
    const uint64_t step = (uint64_t{data_bytes} / 2 * 2 + 44) / 1200;
    const std::vector<double> tone = sine_wave(1000.0, 0.5, 44100, 16384 + 64);
    Bytes tone_bytes;
    int peak = 0;
    for (double x : tone) {
        const auto v = static_cast<int16_t>(std::lround(x * 32767.0));
        peak = std::max(peak, std::abs(int{v}));
        put_le16(tone_bytes, static_cast<uint16_t>(v));
    }
    {
        std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
        for (int k = 0; k < 200; ++k) {
            const uint64_t position = step * static_cast<uint64_t>(100 + 5 * k);
            if (position <= (uint64_t{1} << 31) + 65536) continue;
            out.seekp(static_cast<std::streamoff>((position - 64) & ~uint64_t{1}));
            out.write(reinterpret_cast<const char*>(tone_bytes.data()),
                      static_cast<std::streamsize>(tone_bytes.size()));
        }
        ASSERT_TRUE(out.good());
    }
    struct stat status;
    ASSERT_EQ(stat(file.c_str(), &status), 0);
    if (status.st_blocks * 512 > (int64_t{256} << 20))
        GTEST_SKIP() << "the file system here does not keep files sparse";

    RunResult run = run_quelvanes({"-s", "long.wav"}, in_folder(dir.path()));
    EXPECT_EQ(run.signal, 0);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    char expected_peak[32];
    std::snprintf(expected_peak, sizeof expected_peak, "| %6.0f |", peak / 32768.0 * 32767.0);
    EXPECT_TRUE(contains(run.err, expected_peak)) << "expected the peak " << expected_peak << " in\n" << run.err;
}

// ---- Folders, names and paths beyond the ordinary -------------------------

TEST(Robustness, TenThousandFilesInOneFolderAreOneAlbum) {
    TempDir dir;
    fs::create_directory(dir.file("many"));
    // 60 ms of 8-bit mono at 8000 Hz: one loudness window each, 524 bytes.
    const Bytes tiny = WavBuilder{}.bits(8).rate(8000).samples(sine_wave(440.0, 0.1, 8000, 480)).bytes();
    constexpr int file_count = 10000;
    for (int i = 0; i < file_count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "many/t%05d.wav", i);
        write_file(dir.file(name), tiny);
    }
    RunResult run = run_quelvanes({"many"}, in_folder(dir.path()));
    ASSERT_EQ(run.exit_status, 0) << run.err.substr(0, 2000);
    EXPECT_EQ(count_of(run.err, ".wav\n"), static_cast<size_t>(file_count));
    EXPECT_EQ(count_of(run.err, " Analyzing...\n"), 1u);
    EXPECT_EQ(count_of(run.err, " Recommended Album Gain: "), 1u);
    // In name order, the first and the last where they belong.
    const size_t first = run.err.find("| t00000.wav\n");
    const size_t last = run.err.find("| t09999.wav\n");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(last, std::string::npos);
    EXPECT_LT(first, last);
}

TEST(Robustness, TreeFiftyFoldersDeepIsWalkedAndRewritten) {
    TempDir dir;
    std::string deepest = dir.file("top");
    for (int level = 1; level <= 50; ++level) deepest += "/d" + std::to_string(level);
    fs::create_directories(deepest);
    write_file(deepest + "/deep.wav", quiet_recording());
    write_file(dir.file("top/top.wav"), quiet_recording());

    RunResult run = run_quelvanes({"-z", "-y", "-w", "top"}, in_folder(dir.path()));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_FALSE(contains(run.err, "Couldn't")) << run.err;
    EXPECT_FALSE(contains(run.err, "Error processing GAIN")) << run.err;
    EXPECT_TRUE(contains(run.err, "Processing directory 'top/d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/d11/d12/d13/"
                                  "d14/d15/d16/d17/d18/d19/d20/d21/d22/d23/d24/d25/d26/d27/d28/d29/d30/"
                                  "d31/d32/d33/d34/d35/d36/d37/d38/d39/d40/d41/d42/d43/d44/d45/d46/d47/"
                                  "d48/d49/d50':\n"))
        << run.err;
    EXPECT_TRUE(has_gain_chunk(read_file(deepest + "/deep.wav")));
    EXPECT_TRUE(has_gain_chunk(read_file(dir.file("top/top.wav"))));
    EXPECT_EQ(temporary_files_below(dir.path()), std::vector<std::string>{});
}

// Folders nested until their path is longer than any single call accepts
// (PATH_MAX, 4096 bytes): made, read and removed relative to open folders.
class LongPathTree {
public:
    LongPathTree(const std::string& root, int levels) : root_(open(root.c_str(), O_RDONLY | O_DIRECTORY)) {
        int parent = dup(root_);
        for (int level = 0; level < levels; ++level) {
            std::string name = std::to_string(level) + std::string(200, 'n');
            if (mkdirat(parent, name.c_str(), 0755) != 0) std::abort();
            const int child = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY);
            close(parent);
            parent = child;
            path_length_ += name.size() + 1;
            if (level == 0) top_ = name;
        }
        deepest_ = parent;
    }
    ~LongPathTree() {
        close(deepest_);
        remove_at(root_, top_);
        close(root_);
    }
    LongPathTree(const LongPathTree&) = delete;
    LongPathTree& operator=(const LongPathTree&) = delete;

    const std::string& top() const { return top_; }
    size_t path_length() const { return path_length_; }

    void write_deep(const std::string& name, const Bytes& bytes) const {
        const int fd = openat(deepest_, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
        close(fd);
    }
    Bytes read_deep(const std::string& name) const {
        Bytes bytes;
        const int fd = openat(deepest_, name.c_str(), O_RDONLY);
        if (fd < 0) return bytes;
        unsigned char piece[65536];
        ssize_t got;
        while ((got = read(fd, piece, sizeof piece)) > 0) bytes.insert(bytes.end(), piece, piece + got);
        close(fd);
        return bytes;
    }
    std::vector<std::string> deep_names() const {
        std::vector<std::string> names;
        DIR* folder = fdopendir(dup(deepest_));
        rewinddir(folder);
        while (const dirent* entry = readdir(folder)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(folder);
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    static void remove_at(int parent, const std::string& name) {
        const int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (fd >= 0) {
            DIR* folder = fdopendir(fd);
            std::vector<std::string> names;
            while (const dirent* entry = readdir(folder)) {
                const std::string entry_name = entry->d_name;
                if (entry_name != "." && entry_name != "..") names.push_back(entry_name);
            }
            for (const std::string& entry_name : names)
                if (unlinkat(fd, entry_name.c_str(), 0) != 0) remove_at(fd, entry_name);
            closedir(folder);
        }
        unlinkat(parent, name.c_str(), AT_REMOVEDIR);
    }

    int root_;
    int deepest_ = -1;
    std::string top_;
    size_t path_length_ = 0;
};

TEST(Robustness, PathsLongerThanPathMaxAreWalkedAndRewritten) {
    TempDir dir;
    LongPathTree tree(dir.path(), 24);
    ASSERT_GT(tree.path_length(), 4096u);
    tree.write_deep("deep.wav", quiet_recording());
    // Processed after the sub-folders: only found if the walk came back up.
    write_file(dir.file(tree.top() + "/last.wav"), quiet_recording());

    RunResult run = run_quelvanes({"-z", "-y", "-w", tree.top()}, in_folder(dir.path()));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_FALSE(contains(run.err, "Couldn't")) << run.err;
    EXPECT_FALSE(contains(run.err, "Error processing GAIN")) << run.err;
    EXPECT_TRUE(has_gain_chunk(tree.read_deep("deep.wav")));
    EXPECT_EQ(tree.deep_names(), std::vector<std::string>{"deep.wav"});
    EXPECT_TRUE(has_gain_chunk(read_file(dir.file(tree.top() + "/last.wav"))));
}

// Paths are bytes: whatever a name holds is printed, opened, rewritten and
// handed to the post-run command exactly as it is.
TEST(Robustness, NamesAreBytesFromTheFolderToTheEnvironment) {
    const std::vector<std::string> names = {
        "-leading dash.wav",
        "new\nline.wav",
        "with  spaces .wav",
        std::string("latin1 \xe9\xff\xfe.wav"),
    };
    // The console shows a newline and bytes that are not UTF-8 by their codes.
    const std::map<std::string, std::string> shown = {
        {names[0], names[0]},
        {names[1], "new\\x0Aline.wav"},
        {names[2], names[2]},
        {names[3], "latin1 \\xE9\\xFF\\xFE.wav"},
    };
    TempDir dir;
    fs::create_directory(dir.file("music"));
    for (const std::string& name : names) write_file(dir.file("music/" + name), quiet_recording());

    // Found by the folder scan, with the post-run command printing its
    // environment NUL-separated, so that no byte of a name is in doubt.
    RunResult run = run_quelvanes({"-y", "-w", "music", "-e", "env", "-0"}, in_folder(dir.path()));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_FALSE(contains(run.err, "Error processing GAIN")) << run.err;
    std::vector<std::string> input_files, input_names;
    for (size_t at = 0; at < run.out.size();) {
        const size_t end = run.out.find('\0', at);
        const std::string entry = run.out.substr(at, end - at);
        if (entry.rfind("INPUT_FILE=", 0) == 0) input_files.push_back(entry.substr(11));
        if (entry.rfind("INPUT_NAME=", 0) == 0) input_names.push_back(entry.substr(11));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(input_files, sorted);
    ASSERT_EQ(input_names.size(), sorted.size());
    for (size_t i = 0; i < sorted.size(); ++i) {
        SCOPED_TRACE(sorted[i]);
        EXPECT_EQ(input_names[i], sorted[i].substr(0, sorted[i].size() - 4));
        EXPECT_TRUE(contains(run.err, "| " + shown.at(sorted[i]) + "\n"));
        EXPECT_TRUE(contains(run.err, " Applying Gain of +"));
        EXPECT_TRUE(contains(run.err, " to file: " + shown.at(sorted[i]) + "\n"));
        EXPECT_TRUE(has_gain_chunk(read_file(dir.file("music/" + sorted[i]))));
    }

    // Named on the command line: "--" keeps the leading dash from being an option.
    for (const std::string& name : names) write_file(dir.file("music/" + name), quiet_recording());
    std::vector<std::string> args = {"-y", "-w", "--"};
    args.insert(args.end(), names.begin(), names.end());
    RunResult named = run_quelvanes(args, in_folder(dir.file("music")));
    ASSERT_EQ(named.exit_status, 0) << named.err;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(contains(named.err, "| " + shown.at(name) + "\n")) << named.err;
        EXPECT_TRUE(has_gain_chunk(read_file(dir.file("music/" + name))));
    }
    EXPECT_EQ(temporary_files_below(dir.path()), std::vector<std::string>{});
}

}  // namespace
