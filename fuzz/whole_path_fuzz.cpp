// Arbitrary bytes as an input file on disk, put through one whole album run:
// the options as the command line parses them, the analysis, the album
// result and the apply or undo pass rewriting the file in place. The first
// two bytes choose the options; the rest is the file.
//
// Besides the sanitizers' own findings, a run traps when it breaks a promise
// the rewrite makes: a temporary file left behind, a failed file that does
// not come back byte for byte, or a rewritten file that no longer opens with
// the same channels, rate and frames.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <getopt.h>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/run_driver.h"
#include "run/options.h"
#include "input/audio_input.h"
#include "audio/file_handle.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

constexpr size_t option_bytes = 2;
constexpr int block_frames = 16384;

// One folder per fuzzing process, on a memory file system where one is
// writable, so that the sync before every rename costs nothing. Named after
// the process, so that folders of processes that died (a finding aborts, a
// fork-mode run kills its jobs) are found and removed by the next one.
struct Scratch {
    std::string folder;
    std::string input;
    std::FILE* messages = nullptr;  // the program's standard error, read back per run
};

constexpr const char* scratch_prefix = "quelvanes-whole-path-";

void remove_folders_of_dead_processes(const std::string& base) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(base, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(scratch_prefix, 0) != 0) continue;
        const long pid = std::strtol(name.c_str() + std::strlen(scratch_prefix), nullptr, 10);
        if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            fs::remove_all(entry.path(), error);
    }
}

Scratch make_scratch() {
    Scratch scratch;
    for (const char* base : {"/dev/shm", "/tmp"}) {
        if (access(base, W_OK) != 0) continue;
        remove_folders_of_dead_processes(base);
        const std::string folder = std::string(base) + "/" + scratch_prefix + std::to_string(getpid());
        std::error_code error;
        fs::remove_all(folder, error);
        if (mkdir(folder.c_str(), 0700) == 0) {
            scratch.folder = folder;
            break;
        }
    }
    if (scratch.folder.empty()) std::abort();
    scratch.input = scratch.folder + "/in.wav";
    scratch.messages = std::tmpfile();
    if (!scratch.messages) std::abort();
    return scratch;
}

Scratch& scratch() {
    static Scratch instance = make_scratch();
    return instance;
}

void remove_scratch() {
    std::error_code ignored;
    fs::remove_all(scratch().folder, ignored);
}

void fail(const char* what) {
    // fd 2 still reaches the console: only the stream the program uses was replaced.
    std::fprintf(fdopen(dup(2), "w"), "whole_path_fuzz: %s\n", what);
    std::abort();
}

Bytes read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_whole(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) fail("cannot write the scratch input");
}

// What a reader makes of a file: its shape and the frames it really delivers.
struct Shape {
    int channels = 0;
    int sample_rate = 0;
    uint64_t frames = 0;
};

std::optional<Shape> shape_of(const std::string& path) {
    FileHandle file(std::fopen(path.c_str(), "rb"));
    if (!file) return std::nullopt;
    AudioInfo info;
    const InputFormat* row = open_audio_file(file.get(), info);
    if (!row) return std::nullopt;
    Shape shape{info.channels, info.sample_rate, 0};
    if (info.channels >= 1 && info.channels <= 2) {
        std::vector<std::vector<double>> storage(static_cast<size_t>(info.channels),
                                                 std::vector<double>(block_frames));
        std::vector<double*> buffers;
        for (auto& channel : storage) buffers.push_back(channel.data());
        for (;;) {
            const int n = info.read(info.reader_state, buffers, block_frames, false, 0);
            if (n == 0) break;
            if (n > 0) shape.frames += static_cast<uint64_t>(n);
        }
    }
    row->close(info.reader_state);
    return shape;
}

// The command line one input's option bytes stand for.
std::vector<std::string> arguments_for(uint8_t first, uint8_t second, const std::string& input) {
    std::vector<std::string> args{"quelvanes", "-y"};
    if (const int code = first % 8; code != 0 && code != 7) {
        args.push_back("-b");
        args.push_back(std::to_string(code));
    }
    if (first & 0x08) args.push_back("-w");
    if (first & 0x10) args.push_back("--force");
    if (first & 0x20) args.push_back("--undo-gain");
    if (first & 0x40) args.push_back("-t");
    if (first & 0x80) args.push_back("-s");
    if (const int dither = second % 8; dither >= 1 && dither <= 5) {
        args.push_back("-d");
        args.push_back(std::to_string(dither - 1));
    }
    if (second & 0x08) args.push_back("-p");
    if (second & 0x10) args.push_back("-q");
    if (second & 0x20) args.push_back("-n");
    if (second & 0x40) args.push_back("-o");
    // A large manual gain drives the samples into clamping and the limiter.
    if (second & 0x80) {
        args.push_back("-g");
        args.push_back("20");
    }
    args.push_back(input);
    return args;
}

std::string captured_messages(std::FILE* messages) {
    std::fflush(messages);
    std::string text;
    std::rewind(messages);
    char piece[4096];
    size_t got;
    while ((got = std::fread(piece, 1, sizeof piece, messages)) > 0) text.append(piece, got);
    return text;
}

void clear_messages(std::FILE* messages) {
    std::fflush(messages);
    if (ftruncate(fileno(messages), 0) != 0) fail("cannot clear the captured messages");
    std::rewind(messages);
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The program's messages go to a file read back after each run; the
    // sanitizers and libFuzzer keep fd 2. Its audio output (-o) goes nowhere.
    stderr = scratch().messages;
    if (!std::freopen("/dev/null", "wb", stdout)) std::abort();
    std::atexit(remove_scratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < option_bytes) return 0;
    Scratch& s = scratch();
    const uint8_t* file_bytes = data + option_bytes;
    const size_t file_size = size - option_bytes;
    write_whole(s.input, file_bytes, file_size);
    const std::optional<Shape> before = shape_of(s.input);

    std::vector<std::string> args = arguments_for(data[0], data[1], s.input);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    clear_messages(s.messages);
    Options options;
    auto run = std::make_unique<RunState>();
    CommandLine command_line;
    optind = 0;  // a full restart of getopt_long for every run
    if (parse_command_line(static_cast<int>(args.size()), argv.data(), options, command_line) != -1)
        fail("the option bytes made no run");
    run_driver(argv.data(), command_line.first_file_argument, command_line.argument_count, options, *run);
    run.reset();
    const std::string messages = captured_messages(s.messages);

    for (const auto& entry : fs::directory_iterator(s.folder))
        if (entry.path().filename() != "in.wav") fail("a file other than the input was left behind");

    const Bytes after = read_whole(s.input);
    const bool unchanged = after.size() == file_size && std::equal(after.begin(), after.end(), file_bytes);
    if (contains(messages, " Error processing GAIN for file - ") && !unchanged)
        fail("a failed rewrite changed the input");
    if (!contains(messages, " Applying Gain of ") && !unchanged)
        fail("the input changed without being rewritten");
    if (!unchanged) {
        if (!before) fail("an unreadable input was rewritten");
        const std::optional<Shape> now = shape_of(s.input);
        if (!now) fail("the rewritten file no longer opens");
        if (now->channels != before->channels || now->sample_rate != before->sample_rate)
            fail("the rewritten file has another channel count or rate");
        // An empty data chunk means "to the end of the file" to a reader, so
        // with no frames at all the chunks behind it would count as samples.
        if (before->frames > 0 && now->frames != before->frames)
            fail("the rewritten file has another number of frames");
    }
    return 0;
}
