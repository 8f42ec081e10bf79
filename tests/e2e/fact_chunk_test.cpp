// Float output is a well-formed non-PCM WAV: its fmt chunk has the
// extension size, and a fact chunk counts the frames written, whether the
// input had one (kept in its place, its count made right for a file cut
// short) or not (a new one before the data).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/audio_fixtures.h"
#include "support/decoded_audio.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

std::vector<std::string> chunk_ids(const Bytes& file) {
    std::vector<std::string> ids;
    for (const FileChunk& chunk : list_chunks(file, false)) ids.push_back(chunk.id);
    return ids;
}

Bytes le32(uint32_t value) {
    Bytes bytes;
    put_le32(bytes, value);
    return bytes;
}

struct FactCase {
    const char* name;
    WavBuilder input;
    std::vector<std::string> options;
    std::vector<std::string> chunks;   // of the output, in order
    uint32_t fmt_size;
    uint32_t extension_size;           // the fmt field after the 16 plain bytes
    uint32_t format_tag;
    uint32_t frames;                   // what the output's data holds
};

std::ostream& operator<<(std::ostream& out, const FactCase& c) { return out << c.name; }

class FactChunk : public testing::TestWithParam<FactCase> {};

TEST_P(FactChunk, CountsTheFramesWritten) {
    const FactCase& c = GetParam();
    TempDir dir;
    write_file(dir.file("take.wav"), c.input.bytes());
    std::vector<std::string> args = c.options;
    args.push_back("take.wav");
    const RunResult run = run_quelvanes(args, in_folder(dir.path()));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    ASSERT_TRUE(contains(run.err, "Applying Gain of")) << run.err;

    const Bytes output = read_file(dir.file("take.wav"));
    EXPECT_EQ(chunk_ids(output), c.chunks);
    const std::vector<FileChunk> chunks = list_chunks(output, false);
    const FileChunk* fmt = find_chunk(chunks, "fmt ");
    ASSERT_NE(fmt, nullptr);
    EXPECT_EQ(fmt->body.size(), c.fmt_size);
    EXPECT_EQ(get_le16(fmt->body, 0), c.format_tag);
    EXPECT_EQ(get_le16(fmt->body, 16), c.extension_size);
    const FileChunk* fact = find_chunk(chunks, "fact");
    ASSERT_NE(fact, nullptr);
    ASSERT_EQ(fact->body.size(), 4u);
    EXPECT_EQ(get_le32(fact->body, 0), c.frames);
    const DecodedAudio decoded = decode_wav(output);
    EXPECT_EQ(decoded.frames(), c.frames);

    if (!command_available("sox")) GTEST_SKIP() << "sox is not installed: the file not read by a peer";
    const RunResult peer = run_command({"sox", "--i", "-s", dir.file("take.wav")});
    ASSERT_EQ(peer.exit_status, 0) << peer.err;
    EXPECT_EQ(std::stoul(peer.out), c.frames);
}

const std::vector<double> ramp = [] {
    std::vector<double> samples;
    for (int i = 0; i < 5000; ++i) samples.push_back(0.1 * ((i % 50) - 25) / 25.0);
    return samples;
}();

const FactCase fact_cases[] = {
    // The fmt chunk gains its extension size, 2 bytes.
    {"pcm16_to_float", WavBuilder{}.samples(ramp), {"-y", "-b", "5"}, {"fmt ", "fact", "data"}, 18, 0, 3, 5000},
    {"pcm16_to_float_with_gain_chunk", WavBuilder{}.samples(ramp), {"-y", "-w", "-b", "5"},
     {"fmt ", "gain", "fact", "data"}, 18, 0, 3, 5000},
    {"extensible_pcm24_to_float", WavBuilder{}.bits(24).extensible(0x4).samples(ramp), {"-y", "-b", "5"},
     {"fmt ", "fact", "data"}, 40, 22, 0xFFFE, 5000},
    {"float_without_fact", WavBuilder{}.float_format().samples(ramp), {"-y"}, {"fmt ", "fact", "data"}, 18, 0, 3,
     5000},
    // A file cut short keeps its fact chunk where it was, with the frames
    // that are there: 5000 declared, 4500 kept behind RIFF, fmt, fact, LIST
    // and the data header.
    {"float_cut_short", WavBuilder{}.float_format().chunk_after_fmt("fact", le32(5000)).chunk_after_fmt("LIST", Bytes(4, 'x'))
         .samples(ramp).truncate(12 + 26 + 12 + 12 + 8 + 4500 * 4),
     {"-y"}, {"fmt ", "fact", "LIST", "data"}, 18, 0, 3, 4500},
    // A kept fact chunk of a PCM output counts its frames too.
    {"float_with_fact_to_pcm16", WavBuilder{}.float_format().chunk_after_fmt("fact", le32(5000)).samples(ramp),
     {"-y", "-b", "2"}, {"fmt ", "fact", "data"}, 18, 0, 1, 5000},
};

INSTANTIATE_TEST_SUITE_P(Outputs, FactChunk, testing::ValuesIn(fact_cases),
                         [](const testing::TestParamInfo<FactCase>& info) { return info.param.name; });

}  // namespace
