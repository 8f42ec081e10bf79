// -o writes one file as one stream: with the sizes of its header final from
// the start, so that a reader of a pipe reads every frame; with the audio as
// it is when the album needs no change; and never for more than one file or
// onto a terminal, where it is refused before anything is read.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/known_audio.h"
#include "e2e/report_parsing.h"
#include "support/audio_fixtures.h"
#include "support/decoded_audio.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

using namespace e2e;

namespace {

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

struct StreamCase {
    const char* name;
    Bytes input;
    std::vector<std::string> options;
    size_t frames;
    size_t bytes_per_frame;   // of the output
    bool aiff;
};

std::ostream& operator<<(std::ostream& out, const StreamCase& c) { return out << c.name; }

std::vector<StreamCase> stream_cases() {
    const std::vector<double> stereo = noise(0.2, 4410, 2, 3);
    const std::vector<double> mono = noise(0.2, 4411, 1, 4);
    return {
        {"stereo16WithList", WavBuilder{}.channels(2).chunk_after_fmt("LIST", ascii("INFOISFTx")).samples(stereo).bytes(),
         {}, 4410, 4, false},
        {"mono8OddWithPad", WavBuilder{}.bits(8).samples(mono).bytes(), {}, 4411, 1, false},
        {"extensible24To16", WavBuilder{}.bits(24).extensible(0x8).samples(mono).bytes(), {"-b", "2"}, 4411, 2,
         false},
        {"gainChunkInserted", WavBuilder{}.channels(2).samples(stereo).bytes(), {"-w"}, 4410, 4, false},
        {"wavToAiff", WavBuilder{}.channels(2).samples(stereo).bytes(), {"-b", "6"}, 4410, 4, true},
        {"aiffWithChunks", AiffBuilder{}.chunk_before_comm("NAME", ascii("take")).samples(mono).bytes(), {}, 4411, 2,
         true},
    };
}

class StreamOutput : public testing::TestWithParam<StreamCase> {};

// The stream's sizes are those of its frames, and it is the very file an
// in-place rewrite makes of an input without chunks behind its samples.
TEST_P(StreamOutput, DeclaresTheFinalSizesAndIsWhatARewriteWrites) {
    const StreamCase& c = GetParam();
    TempDir dir;
    const std::string name = c.aiff && c.options.empty() ? "in.aiff" : "in.wav";
    write_file(dir.file(name), c.input);
    std::vector<std::string> args = {"-y", "-o"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(name);

    const RunResult streamed = run_quelvanes(args, in_folder(dir.path()));
    ASSERT_EQ(streamed.exit_status, 0) << streamed.err;
    EXPECT_EQ(read_file(dir.file(name)), c.input);
    const Bytes stream = bytes_of(streamed.out);
    const DecodedAudio decoded = decode_audio_file(stream);
    const size_t data_bytes = c.frames * c.bytes_per_frame;
    EXPECT_EQ(decoded.frames(), c.frames);
    ASSERT_EQ(stream.size(), decoded.header_length + data_bytes + data_bytes % 2);
    if (c.aiff) {
        EXPECT_EQ(get_be32(stream, 4), stream.size() - 8) << "FORM size";
        EXPECT_EQ(decoded.declared_data_size, data_bytes + 8) << "SSND size";
    } else {
        EXPECT_EQ(decoded.riff_size, stream.size() - 8);
        EXPECT_EQ(decoded.declared_data_size, data_bytes);
    }

    args.erase(args.begin() + 1);
    const RunResult rewritten = run_quelvanes(args, in_folder(dir.path()));
    ASSERT_EQ(rewritten.exit_status, 0) << rewritten.err;
    EXPECT_TRUE(read_file(dir.file(name)) == stream) << "the stream differs from the file rewritten in place";
}

INSTANTIATE_TEST_SUITE_P(Files, StreamOutput, testing::ValuesIn(stream_cases()),
                         [](const testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

// Nothing to change: the stream still carries the file's audio, neither
// scaled nor moved by the DC offset too small to need removing.
TEST(StreamOutputNoChange, CarriesTheAudioAsItIs) {
    for (const double left_dc : {0.0, 1.0}) {
        SCOPED_TRACE(left_dc);
        TempDir dir;
        const KnownAudio level = near_zero_gain_file(left_dc, 0.0);
        write_file(dir.file("level.wav"), level.file);
        const RunResult run = run_quelvanes({"-y", "-o", "level.wav"}, in_folder(dir.path()));
        ASSERT_EQ(run.exit_status, 0) << run.err;
        EXPECT_TRUE(contains(run.err, " No Album Gain adjustment or DC Offset correction required, exiting.\n"))
            << run.err;
        EXPECT_TRUE(bytes_of(run.out) == level.file) << "the stream is not the input";
        EXPECT_EQ(read_file(dir.file("level.wav")), level.file);
    }
}

// Refused before any file is analysed: no table, nothing on standard output.
TEST(StreamOutputRefusal, MoreThanOneFileOrATerminal) {
    TempDir dir;
    const Bytes audio = WavBuilder{}.samples(noise(0.1, 4410)).bytes();
    write_file(dir.file("a.wav"), audio);
    write_file(dir.file("b.wav"), audio);
    std::filesystem::create_directory(dir.file("sub"));
    write_file(dir.file("sub/c.wav"), audio);
    const std::string one_file =
        " Not writing audio with -o: a stream holds one file, so -o takes the name of one file (no second file, "
        "folder or wildcard).\n";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool terminal;
        std::string message;
    };
    const Case cases[] = {
        {"two files", {"-y", "-o", "a.wav", "b.wav"}, false, one_file},
        {"two files to undo", {"--undo-gain", "-o", "a.wav", "b.wav"}, false, one_file},
        {"a folder", {"-y", "-o", "sub"}, false, one_file},
        {"a wildcard", {"-y", "-o", "*.wav"}, false, one_file},
        {"a terminal", {"-y", "-o", "a.wav"}, true,
         " Not writing audio with -o: standard output is a terminal.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions options = in_folder(dir.path());
        options.stdout_to_terminal = c.terminal;
        options.timeout_seconds = 60;
        const RunResult run = run_quelvanes(c.args, options);
        EXPECT_EQ(run.exit_status, 1) << run.err;
        EXPECT_EQ(run.err, c.message);
        EXPECT_TRUE(run.out.empty());
        EXPECT_EQ(read_file(dir.file("a.wav")), audio);
    }
    // Measuring writes nothing, so nothing is refused; but -o without a
    // write option fails, having written nothing.
    const RunResult measured = run_quelvanes({"-o", "a.wav", "b.wav"}, in_folder(dir.path()));
    EXPECT_EQ(measured.exit_status, 1) << measured.err;
    EXPECT_TRUE(contains(measured.err, "Warning: -o writes audio only with -y or --undo-gain; nothing is written.\n"));
    EXPECT_EQ(table_rows(measured.err).size(), 2u) << measured.err;
}

}  // namespace

namespace {

// -o that would write nothing says so and fails, so that a caller who
// moves the stream over the file does not lose it.
TEST(StreamOutputRefusal, WithoutAWriteOptionNothingIsWrittenAndTheRunFails) {
    TempDir dir;
    write_file(dir.file("take.wav"), WavBuilder{}.samples(noise(0.2, 8820, 1, 5)).bytes());
    const RunResult run = run_quelvanes({"-o", "take.wav"}, in_folder(dir.path()));
    EXPECT_EQ(run.exit_status, 1) << run.err;
    EXPECT_TRUE(run.out.empty());
    EXPECT_TRUE(contains(run.err, "Warning: -o writes audio only with -y or --undo-gain; nothing is written.\n"))
        << run.err;
}

TEST(StreamOutputRefusal, AFileSkippedByRuleWritesNothingAndFails) {
    struct Case {
        const char* name;
        Bytes input;
        std::vector<std::string> options;
        const char* reason;
    };
    const Case cases[] = {
        {"processed before", WavBuilder{}.gain_chunk(0.5).samples(noise(0.2, 8820, 1, 6)).bytes(), {"-y"},
         "already processed: it has a gain chunk"},
        {"too short to measure", WavBuilder{}.samples(noise(0.2, 100, 1, 7)).bytes(), {"-y"}, nullptr},
        {"nothing to undo", WavBuilder{}.samples(noise(0.2, 8820, 1, 8)).bytes(), {"--undo-gain"},
         "nothing to undo: no gain chunk"},
        {"undone before", WavBuilder{}.gain_chunk(1.0).samples(noise(0.2, 8820, 1, 9)).bytes(), {"--undo-gain"},
         "nothing to undo: gain already undone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file("take.wav"), c.input);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-o", "take.wav"});
        const RunResult run = run_quelvanes(args, in_folder(dir.path()));
        EXPECT_EQ(run.exit_status, 1) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out.size() << " bytes on standard output";
        EXPECT_TRUE(contains(run.err, " Not writing audio with -o: take.wav is skipped (")) << run.err;
        if (c.reason) {
            EXPECT_TRUE(contains(run.err, std::string("is skipped (") + c.reason + ").\n")) << run.err;
        }
        EXPECT_EQ(read_file(dir.file("take.wav")), c.input);
    }
}

}  // namespace
