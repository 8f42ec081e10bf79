// What a rewrite keeps of a file's header, as the peers read it: an
// extensible WAV file stays extensible with its speaker, an AIFF file keeps
// its names, comments and tags, and the stream of -o is read to its last
// frame by a reader of a pipe.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "interop/peer_tools.h"
#include "support/audio_fixtures.h"
#include "support/decoded_audio.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

RunResult probe(const std::string& path, const std::string& entries) {
    return run_command(
        {"ffprobe", "-v", "error", "-show_entries", entries, "-of", "default=noprint_wrappers=1", path});
}

// Every chunk but fmt/COMM, data/SSND and fact, which a rewrite makes anew
// (fact for a float output, counting its frames).
std::vector<std::pair<std::string, Bytes>> kept_chunks(const Bytes& file, bool big_endian) {
    std::vector<std::pair<std::string, Bytes>> kept;
    for (const FileChunk& chunk : list_chunks(file, big_endian))
        if (chunk.id != "fmt " && chunk.id != "data" && chunk.id != "COMM" && chunk.id != "SSND" && chunk.id != "fact")
            kept.emplace_back(chunk.id, chunk.body);
    return kept;
}

// KSDATAFORMAT_SUBTYPE_PCM / _IEEE_FLOAT in file byte order.
Bytes subformat(bool is_float) {
    return {static_cast<unsigned char>(is_float ? 3 : 1), 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
}

struct ExtensibleRun {
    const char* name;
    uint32_t mask;
    std::vector<std::string> options;
    uint32_t bits;
    bool is_float;
};

std::ostream& operator<<(std::ostream& out, const ExtensibleRun& r) { return out << r.name; }

class ExtensibleRoundTrip : public testing::TestWithParam<ExtensibleRun> {};

// A 24-bit mono channel file as ffmpeg's channelsplit writes it: fmt fields of
// the new format, the speaker kept, the metadata untouched.
TEST_P(ExtensibleRoundTrip, KeepsTheLayoutAndTheSpeaker) {
    SKIP_WITHOUT_TOOL("ffprobe");
    const ExtensibleRun& r = GetParam();
    TempDir dir;
    const std::string path = dir.file("channel.wav");
    Bytes bext(602, 0);
    bext[0] = 'S';
    const Bytes original = WavBuilder{}
                               .bits(24)
                               .rate(48000)
                               .extensible(r.mask)
                               .chunk_before_fmt("bext", bext)
                               .int_samples(music_like_samples(24, 1, 48000, 48000, 0.1))
                               .chunk_after_data("LIST", ascii("INFOISFTsplit"))
                               .bytes();
    write_file(path, original);
    const std::string entries = "stream=channel_layout,bits_per_sample,codec_name";
    const RunResult before = probe(path, entries);
    ASSERT_EQ(before.exit_status, 0) << before.err;

    std::vector<std::string> args = {"-y"};
    args.insert(args.end(), r.options.begin(), r.options.end());
    args.push_back(path);
    const RunResult run = run_quelvanes(args);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const Bytes file = read_file(path);
    const std::vector<FileChunk> chunks = list_chunks(file, false);
    const FileChunk* fmt = find_chunk(chunks, "fmt ");
    ASSERT_NE(fmt, nullptr);
    ASSERT_EQ(fmt->body.size(), 40u);
    const Bytes& body = fmt->body;
    EXPECT_EQ(get_le16(body, 0), 0xFFFEu) << "format tag";
    EXPECT_EQ(get_le16(body, 2), 1u) << "channels";
    EXPECT_EQ(get_le32(body, 4), 48000u) << "rate";
    EXPECT_EQ(get_le32(body, 8), 48000u * r.bits / 8) << "bytes per second";
    EXPECT_EQ(get_le16(body, 12), r.bits / 8) << "block align";
    EXPECT_EQ(get_le16(body, 14), r.bits) << "bits";
    EXPECT_EQ(get_le16(body, 16), 22u) << "extension size";
    EXPECT_EQ(get_le16(body, 18), r.bits) << "valid bits";
    EXPECT_EQ(get_le32(body, 20), r.mask) << "channel mask";
    EXPECT_EQ(Bytes(body.begin() + 24, body.end()), subformat(r.is_float));
    EXPECT_EQ(kept_chunks(file, false), kept_chunks(original, false));

    const RunResult after = probe(path, entries);
    ASSERT_EQ(after.exit_status, 0) << after.err;
    const auto layout = [](const std::string& text) {
        const size_t at = text.find("channel_layout=");
        return text.substr(at, text.find('\n', at) - at);
    };
    EXPECT_EQ(layout(after.out), layout(before.out)) << after.out;
    if (r.mask == 0x8) {
        EXPECT_TRUE(contains(after.out, "LFE")) << after.out;
    }
    EXPECT_TRUE(contains(after.out, "bits_per_sample=" + std::to_string(r.bits))) << after.out;
    EXPECT_TRUE(contains(after.out, r.is_float ? "codec_name=pcm_f32le" : "codec_name=pcm_s")) << after.out;
}

INSTANTIATE_TEST_SUITE_P(Runs, ExtensibleRoundTrip,
                         testing::Values(ExtensibleRun{"centre", 0x4, {}, 24, false},
                                         ExtensibleRun{"centreTo16", 0x4, {"-b", "2"}, 16, false},
                                         ExtensibleRun{"centreToFloat", 0x4, {"-b", "5"}, 32, true},
                                         ExtensibleRun{"lfe", 0x8, {}, 24, false},
                                         ExtensibleRun{"lfeTo16", 0x8, {"-b", "2"}, 16, false},
                                         ExtensibleRun{"lfeToFloat", 0x8, {"-b", "5"}, 32, true}),
                         [](const testing::TestParamInfo<ExtensibleRun>& info) { return info.param.name; });

// An ID3v2.3 tag with one title frame.
Bytes id3_tag(const std::string& title) {
    Bytes frame = ascii("TIT2");
    put_be32(frame, static_cast<uint32_t>(title.size() + 1));
    frame.insert(frame.end(), {0, 0, 0});
    frame.insert(frame.end(), title.begin(), title.end());
    Bytes tag = ascii("ID3");
    tag.insert(tag.end(), {3, 0, 0, 0, 0, 0, static_cast<unsigned char>(frame.size())});
    tag.insert(tag.end(), frame.begin(), frame.end());
    return tag;
}

// One comment with no marker.
Bytes comments(const std::string& text) {
    Bytes body;
    put_be16(body, 1);
    put_be32(body, 0);
    put_be16(body, 0);
    put_be16(body, static_cast<uint32_t>(text.size()));
    body.insert(body.end(), text.begin(), text.end());
    return body;
}

struct AiffSource {
    const char* name;
    std::vector<std::string> tool;   // writes the file named "@OUT@"; empty: the builder's file
    AiffBuilder builder;
};

std::ostream& operator<<(std::ostream& out, const AiffSource& s) { return out << s.name; }

class AiffRoundTrip : public testing::TestWithParam<AiffSource> {};

// Names, comments and tags, before and after the sound data, come out byte
// for byte where they were, and sox and ffprobe read the same from them.
TEST_P(AiffRoundTrip, KeepsTheChunksAsPeersReadThem) {
    SKIP_WITHOUT_TOOL("sox");
    SKIP_WITHOUT_TOOL("ffprobe");
    const AiffSource& source = GetParam();
    TempDir dir;
    const std::string path = dir.file("take.aiff");
    if (source.tool.empty()) {
        write_file(path, AiffBuilder(source.builder).channels(2).samples(noise(0.1, 22050, 2, 9)).bytes());
    } else {
        std::vector<std::string> tool = source.tool;
        std::replace(tool.begin(), tool.end(), std::string("@OUT@"), path);
        const RunResult made = run_command(tool);
        ASSERT_EQ(made.exit_status, 0) << made.err;
    }
    const Bytes original = read_file(path);
    ASSERT_GE(kept_chunks(original, true).size(), 1u);
    const std::string tags = "format_tags:stream=channels,sample_rate,duration_ts";
    const RunResult probed = probe(path, tags);
    const RunResult comments_before = run_command({"soxi", "-a", path});

    const RunResult run = run_quelvanes({"-y", path});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    ASSERT_TRUE(contains(run.err, " Applying Gain of ")) << run.err;
    const Bytes file = read_file(path);
    EXPECT_NE(file, original);
    EXPECT_EQ(get_be32(file, 4), file.size() - 8) << "FORM size";
    EXPECT_EQ(kept_chunks(file, true), kept_chunks(original, true));
    const std::vector<FileChunk> chunks = list_chunks(file, true);
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks.back().offset + 8 + chunks.back().body.size() + chunks.back().body.size() % 2, file.size());

    EXPECT_EQ(probe(path, tags).out, probed.out);
    EXPECT_EQ(run_command({"soxi", "-a", path}).out, comments_before.out);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, AiffRoundTrip,
    testing::Values(
        AiffSource{"soxComment",
                   {"sox", "-n", "-b", "16", "-c", "1", "-r", "44100", "@OUT@", "synth", "1", "sine", "440", "vol",
                    "0.2"},
                   {}},
        AiffSource{"ffmpegId3",
                   {"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i", "sine=d=1", "-c:a", "pcm_s16be",
                    "-write_id3v2", "1", "-metadata", "title=Night Take", "-metadata", "artist=The Quartet", "@OUT@"},
                   {}},
        AiffSource{"tagsAroundTheSound",
                   {},
                   AiffBuilder{}
                       .chunk_before_comm("NAME", ascii("Night Take"))
                       .chunk_before_comm("COMT", comments("first take"))
                       .chunk_after_comm("ID3 ", id3_tag("Ahead of the sound"))
                       .chunk_after_ssnd("ID3 ", id3_tag("Behind the sound"))}),
    [](const testing::TestParamInfo<AiffSource>& info) { return info.param.name; });

struct PipeCase {
    const char* name;
    Bytes input;
    std::vector<std::string> options;
    bool aiff;
};

std::ostream& operator<<(std::ostream& out, const PipeCase& c) { return out << c.name; }

std::vector<PipeCase> pipe_cases() {
    return {
        {"stereo16", WavBuilder{}.channels(2).int_samples(music_like_samples(16, 2, 44100, 44100)).bytes(), {}, false},
        {"mono8Odd", WavBuilder{}.bits(8).int_samples(music_like_samples(8, 1, 44100, 22051)).bytes(), {}, false},
        {"lfe24", WavBuilder{}.bits(24).extensible(0x8).int_samples(music_like_samples(24, 1, 48000, 48000)).bytes(),
         {"-w"}, false},
        {"aiffOut", WavBuilder{}.channels(2).int_samples(music_like_samples(16, 2, 44100, 30000)).bytes(), {"-b", "6"},
         true},
    };
}

class StreamIntoPeers : public testing::TestWithParam<PipeCase> {};

// quelvanes -y -o in.wav | sox - ... and | ffmpeg -i pipe:0 ...: every frame
// of the input arrives, as the stream's own samples.
TEST_P(StreamIntoPeers, EveryFrameArrives) {
    SKIP_WITHOUT_TOOL("sox");
    SKIP_WITHOUT_TOOL("ffmpeg");
    const PipeCase& c = GetParam();
    TempDir dir;
    write_file(dir.file("in.wav"), c.input);
    const size_t frames = decode_wav(c.input).frames();
    std::vector<std::string> args = {"-y", "-o"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("in.wav");
    const RunResult streamed = run_quelvanes(args, in_folder(dir.path()));
    ASSERT_EQ(streamed.exit_status, 0) << streamed.err;
    const DecodedAudio decoded = decode_audio_file(bytes_of(streamed.out));
    ASSERT_EQ(decoded.frames(), frames);
    const std::vector<int32_t> expected = on_32_bit_scale(decoded);
    const std::string type = c.aiff ? "aiff" : "wav";

    RunOptions piped;
    piped.stdin_data = streamed.out;
    const RunResult sox = run_command({"sox", "-t", type, "-", "-t", "s32", "-L", "-"}, piped);
    ASSERT_EQ(sox.exit_status, 0) << sox.err;
    EXPECT_EQ(raw_s32le(sox.out), expected) << "sox";

    const RunResult ffmpeg = run_command(
        {"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", type, "-i", "pipe:0", "-f", "s32le", "pipe:1"}, piped);
    ASSERT_EQ(ffmpeg.exit_status, 0) << ffmpeg.err;
    EXPECT_EQ(raw_s32le(ffmpeg.out), expected) << "ffmpeg";
}

INSTANTIATE_TEST_SUITE_P(Streams, StreamIntoPeers, testing::ValuesIn(pipe_cases()),
                         [](const testing::TestParamInfo<PipeCase>& info) { return info.param.name; });

}  // namespace
