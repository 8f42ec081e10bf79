// Metadata that other tools put into WAV files (LIST/INFO, a broadcast bext
// chunk, ID3 tags, before the fmt chunk, between fmt and data, or after the
// data) comes out of a rewrite byte for byte as it went in, in the same order
// and on the same side of the data, whatever the rewrite changes: the gain,
// the sample format, an inserted or updated gain chunk, an undo. The file
// stays a well-formed RIFF file (sizes, pad bytes) that peers read.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "interop/peer_tools.h"
#include "support/audio_fixtures.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

Bytes text_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// LIST/INFO with one entry per pair; the values keep their terminating zero.
Bytes list_info(const std::vector<std::pair<std::string, std::string>>& entries) {
    Bytes body = text_bytes("INFO");
    for (const auto& [id, value] : entries) {
        body.insert(body.end(), id.begin(), id.end());
        put_le32(body, static_cast<uint32_t>(value.size() + 1));
        body.insert(body.end(), value.begin(), value.end());
        body.push_back(0);
        if ((value.size() + 1) % 2 != 0) body.push_back(0);
    }
    return body;
}

// An ID3v2.3 tag with one title frame; odd-sized, so the chunk needs its pad byte.
Bytes id3_tag(const std::string& title) {
    Bytes frame = text_bytes("TIT2");
    put_be32(frame, static_cast<uint32_t>(title.size() + 1));
    frame.insert(frame.end(), {0, 0, 0});
    frame.insert(frame.end(), title.begin(), title.end());
    Bytes tag = text_bytes("ID3");
    tag.insert(tag.end(), {3, 0, 0});
    const uint32_t size = static_cast<uint32_t>(frame.size());
    for (int shift : {21, 14, 7, 0}) tag.push_back(static_cast<unsigned char>((size >> shift) & 0x7F));
    tag.insert(tag.end(), frame.begin(), frame.end());
    return tag;
}

// A broadcast-wave description: 602 fixed bytes and an odd coding history.
Bytes bext_body() {
    Bytes body(602, 0);
    const std::string description = "Session 12, room mics";
    std::copy(description.begin(), description.end(), body.begin());
    const std::string history = "A=PCM,F=48000,W=24,M=mono,T=field recorder\r\n.";
    body.insert(body.end(), history.begin(), history.end());
    return body;
}

struct Metadata {
    std::string id;
    Bytes body;
    bool after_data;
    bool operator==(const Metadata&) const = default;
};

// Every chunk but those a rewrite may change (fmt, data, gain, and fact,
// which counts the frames of the new data).
std::vector<Metadata> metadata_of(const Bytes& file) {
    std::vector<Metadata> found;
    bool data_seen = false;
    for (const FileChunk& chunk : list_chunks(file, false)) {
        if (chunk.id == "data") data_seen = true;
        if (chunk.id == "fmt " || chunk.id == "data" || chunk.id == "gain" || chunk.id == "fact") continue;
        found.push_back({chunk.id, chunk.body, data_seen});
    }
    return found;
}

void expect_well_formed(const Bytes& file) {
    ASSERT_GE(file.size(), 12u);
    EXPECT_EQ(get_le32(file, 4), file.size() - 8) << "RIFF size";
    const std::vector<FileChunk> chunks = list_chunks(file, false);
    ASSERT_FALSE(chunks.empty());
    const FileChunk& last = chunks.back();
    EXPECT_EQ(last.offset + 8 + last.body.size() + last.body.size() % 2, file.size())
        << "the chunk walk does not reach the end of the file (a missing or extra pad byte?)";
}

struct Rewrite {
    const char* name;
    int bits;
    int channels;
    size_t frames;
    bool has_gain_chunk;
    std::vector<std::vector<std::string>> runs;  // option lists, each run with the file last
};

std::ostream& operator<<(std::ostream& out, const Rewrite& r) { return out << r.name; }

const Rewrite rewrites[] = {
    {"apply_same_format", 16, 2, 44100, false, {{"-y"}}},
    {"apply_inserting_gain_chunk", 16, 2, 44100, false, {{"-y", "-w"}}},
    {"apply_to_24_bit", 16, 2, 44100, false, {{"-y", "-w", "-b", "3"}}},
    {"apply_to_float", 24, 1, 44100, false, {{"-y", "-b", "5"}}},
    {"apply_to_8_bit_odd_data_size", 16, 1, 44101, false, {{"-y", "-w", "-b", "1"}}},
    {"force_updating_gain_chunk", 24, 1, 44101, true, {{"-y", "--force"}}},
    {"apply_then_undo", 16, 2, 44100, false, {{"-y", "-w"}, {"--undo-gain"}}},
    {"dithered_to_16_bit", 24, 2, 44100, false, {{"-y", "-d", "4", "-b", "2"}}},
};

class MetadataChunks : public testing::TestWithParam<Rewrite> {};

TEST_P(MetadataChunks, SurviveTheRewriteByteForByte) {
    const Rewrite& r = GetParam();
    TempDir dir;
    const std::string path = dir.file("take.wav");
    WavBuilder builder = WavBuilder{}.bits(r.bits).channels(r.channels).rate(48000)
        .int_samples(music_like_samples(r.bits, r.channels, 48000, r.frames, 0.1))
        .chunk_before_fmt("bext", bext_body())
        .chunk_before_fmt("LIST", list_info({{"INAM", "Before the format"}}))
        .chunk_after_fmt("id3 ", id3_tag("Tag ahead of the data"))
        .chunk_after_fmt("LIST", list_info({{"IART", "Nobody"}, {"ICMT", "odd"}}))
        .chunk_after_data("LIST", list_info({{"ISFT", "a recorder"}, {"ICRD", "2014-07-05"}}))
        .chunk_after_data("id3 ", id3_tag("Tag after the data"));
    if (r.has_gain_chunk) builder.gain_chunk(0.5);
    const Bytes original = builder.bytes();
    write_file(path, original);
    const std::vector<Metadata> expected = metadata_of(original);
    ASSERT_EQ(expected.size(), 6u);

    for (const auto& options : r.runs) {
        std::vector<std::string> args = options;
        args.push_back(path);
        const RunResult run = run_quelvanes(args);
        ASSERT_EQ(run.exit_status, 0) << run.err;
        ASSERT_NE(run.err.find("Applying Gain of"), std::string::npos) << run.err;
    }
    const Bytes rewritten = read_file(path);
    ASSERT_NE(rewritten, original);
    expect_well_formed(rewritten);
    EXPECT_TRUE(metadata_of(rewritten) == expected) << "metadata chunks changed, moved or were lost";
}

INSTANTIATE_TEST_SUITE_P(Rewrites, MetadataChunks, testing::ValuesIn(rewrites),
                         [](const testing::TestParamInfo<Rewrite>& info) { return info.param.name; });

// ffmpeg's own tags survive a rewrite, byte for byte and as ffmpeg reads them.
TEST(MetadataChunksFromFfmpeg, TagsReadTheSameAfterARewrite) {
    SKIP_WITHOUT_TOOL("ffmpeg");
    TempDir dir;
    const std::string source = dir.file("source.wav");
    write_file(source, WavBuilder{}.channels(2).int_samples(music_like_samples(16, 2, 44100, 44100, 0.1)).bytes());
    const std::string path = dir.file("tagged.wav");
    const RunResult made = run_ffmpeg({"-i", source, "-metadata", "title=Night Take", "-metadata",
                                       "artist=The Quartet", "-metadata", "date=2014", "-c:a", "pcm_s24le", path});
    ASSERT_EQ(made.exit_status, 0) << made.err;
    const Bytes original = read_file(path);
    ASSERT_NE(find_chunk(list_chunks(original, false), "LIST"), nullptr) << "ffmpeg wrote no LIST chunk";

    const std::vector<std::string> probe{"ffprobe", "-v", "error", "-show_entries", "format_tags=title,artist,date",
                                         "-of", "default=noprint_wrappers=1", path};
    const RunResult before = run_command(probe);
    ASSERT_EQ(before.exit_status, 0) << before.err;
    ASSERT_NE(before.out.find("Night Take"), std::string::npos) << before.out;

    const RunResult run = run_quelvanes({"-y", "-w", path});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const Bytes rewritten = read_file(path);
    ASSERT_NE(rewritten, original);
    expect_well_formed(rewritten);
    EXPECT_TRUE(metadata_of(rewritten) == metadata_of(original));
    EXPECT_EQ(run_command(probe).out, before.out);
}

}  // namespace
