// Files as sox and ffmpeg write them (their own headers, extensible formats,
// LIST/INFO metadata, JUNK, streamed sizes, AIFF and AIFF-C) are analysed
// exactly like a plain file holding the same samples. Each peer rewrites a
// plain source file without changing a sample (same sample format), so the
// table row of the peer's file must equal the row of the source.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "interop/peer_tools.h"
#include "support/audio_fixtures.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

constexpr size_t seconds_of_frames(int rate, double seconds) {
    return static_cast<size_t>(rate * seconds);
}

// The plain source files the peers start from: a canonical 16, 24 or 40-byte
// fmt chunk and the data, nothing else.
enum class Source { u8_stereo, s16_stereo, s16_mono_48k, s16_stereo_96k, s24_mono_48k, s24_stereo_96k,
                    s32_stereo, f32_stereo_48k };

Bytes source_file(Source source) {
    switch (source) {
        case Source::u8_stereo:
            return WavBuilder{}.bits(8).channels(2).rate(22050)
                .int_samples(music_like_samples(8, 2, 22050, seconds_of_frames(22050, 1.5))).bytes();
        case Source::s16_stereo:
            return WavBuilder{}.channels(2).int_samples(music_like_samples(16, 2, 44100, 66150)).bytes();
        case Source::s16_mono_48k:
            return WavBuilder{}.rate(48000).int_samples(music_like_samples(16, 1, 48000, 72000)).bytes();
        case Source::s16_stereo_96k:
            return WavBuilder{}.channels(2).rate(96000)
                .int_samples(music_like_samples(16, 2, 96000, 144000)).bytes();
        case Source::s24_mono_48k:
            return WavBuilder{}.bits(24).rate(48000).int_samples(music_like_samples(24, 1, 48000, 72000)).bytes();
        case Source::s24_stereo_96k:
            return WavBuilder{}.bits(24).channels(2).rate(96000)
                .int_samples(music_like_samples(24, 2, 96000, 144000)).bytes();
        case Source::s32_stereo:
            return WavBuilder{}.bits(32).channels(2).int_samples(music_like_samples(32, 2, 44100, 66150)).bytes();
        case Source::f32_stereo_48k: {
            // Multiples of 2^-23 pass sox's 32-bit integer path unchanged.
            std::vector<double> values;
            for (int32_t v : music_like_samples(24, 2, 48000, 72000)) values.push_back(std::ldexp(v, -23));
            return WavBuilder{}.float_format().channels(2).rate(48000).samples(values).bytes();
        }
    }
    return {};
}

struct PeerFile {
    const char* name;
    Source source;
    // "IN" and "OUT" stand for the paths, "RAW_IN" for the source's bare
    // samples on standard input; "-" or "pipe:1" as the output means the peer
    // writes to standard output, which is then kept as the file.
    std::vector<std::string> argv;
    const char* extension;
    // What makes the peer's file unusual, checked so the case keeps covering
    // it: chunks it must hold, and for WAV the format tag (0: any).
    std::vector<std::string> holds = {};
    unsigned tag = 0;
    bool unknown_length = false;  // the header declares more than the file holds
    // The file's first four bytes replaced, for a form of the same layout no
    // peer writes ("BW64" for RF64).
    const char* renamed_form = nullptr;
};

std::ostream& operator<<(std::ostream& out, const PeerFile& peer) { return out << peer.name; }

const std::vector<std::string> ff = {"ffmpeg", "-i", "IN"};

std::vector<std::string> with(std::vector<std::string> start, const std::vector<std::string>& more) {
    start.insert(start.end(), more.begin(), more.end());
    return start;
}

const PeerFile peer_files[] = {
    {"ffmpeg_u8_stereo", Source::u8_stereo, with(ff, {"-c:a", "pcm_u8", "OUT"}), ".wav", {"LIST"}, 1},
    {"ffmpeg_s16_mono_with_LIST", Source::s16_mono_48k, with(ff, {"-c:a", "pcm_s16le", "OUT"}), ".wav", {"LIST"}, 1},
    {"ffmpeg_s16_stereo_96k_extensible", Source::s16_stereo_96k, with(ff, {"-c:a", "pcm_s16le", "OUT"}), ".wav", {"LIST"}, 0xFFFE},
    {"ffmpeg_s24_mono_extensible_mask_4", Source::s24_mono_48k, with(ff, {"-c:a", "pcm_s24le", "OUT"}), ".wav", {}, 0xFFFE},
    {"ffmpeg_s24_stereo_96k_extensible", Source::s24_stereo_96k, with(ff, {"-c:a", "pcm_s24le", "OUT"}), ".wav", {}, 0xFFFE},
    {"ffmpeg_s32_stereo_extensible", Source::s32_stereo, with(ff, {"-c:a", "pcm_s32le", "OUT"}), ".wav", {}, 0xFFFE},
    {"ffmpeg_f32_stereo_extensible_float_fact", Source::f32_stereo_48k, with(ff, {"-c:a", "pcm_f32le", "OUT"}),
     ".wav", {"fact"}, 0xFFFE},
    {"ffmpeg_bitexact_without_LIST", Source::s16_stereo, with(ff, {"-fflags", "+bitexact", "-c:a", "pcm_s16le", "OUT"}),
     ".wav"},
    {"ffmpeg_title_artist_date_LIST", Source::s16_stereo,
     with(ff, {"-metadata", "title=Take 5", "-metadata", "artist=Nobody", "-metadata", "date=2014", "-c:a",
               "pcm_s16le", "OUT"}),
     ".wav", {"LIST"}, 1},
    {"ffmpeg_rf64_auto_JUNK_before_fmt", Source::s16_stereo, with(ff, {"-rf64", "auto", "-c:a", "pcm_s16le", "OUT"}),
     ".wav", {"JUNK"}, 1},
    {"ffmpeg_rf64_always_ds64", Source::s16_stereo, with(ff, {"-rf64", "always", "-c:a", "pcm_s16le", "OUT"}),
     ".wav", {"ds64", "LIST"}, 1},
    {"ffmpeg_rf64_always_renamed_BW64", Source::s24_stereo_96k,
     with(ff, {"-rf64", "always", "-c:a", "pcm_s24le", "OUT"}), ".wav", {"ds64"}, 0xFFFE, false, "BW64"},
    // Streamed, ds64 keeps its sizes at 0.
    {"ffmpeg_rf64_always_to_a_pipe", Source::s16_stereo,
     with(ff, {"-rf64", "always", "-c:a", "pcm_s16le", "-f", "wav", "pipe:1"}), ".wav", {"ds64"}, 1},
    {"ffmpeg_to_a_pipe_unknown_sizes", Source::s16_stereo, with(ff, {"-c:a", "pcm_s16le", "-f", "wav", "pipe:1"}),
     ".wav", {"LIST"}, 1, true},
    {"ffmpeg_aiff_s16be", Source::s16_stereo, with(ff, {"-c:a", "pcm_s16be", "OUT"}), ".aiff", {"COMM", "SSND"}, 0},
    {"ffmpeg_aiff_s8", Source::u8_stereo, with(ff, {"-c:a", "pcm_s8", "OUT"}), ".aiff"},
    {"ffmpeg_aifc_sowt", Source::s16_mono_48k, with(ff, {"-f", "aiff", "-c:a", "pcm_s16le", "OUT"}), ".aifc", {"FVER"}, 0},
    {"sox_u8_stereo", Source::u8_stereo, {"sox", "-D", "IN", "OUT"}, ".wav"},
    {"sox_s16_mono", Source::s16_mono_48k, {"sox", "-D", "IN", "OUT"}, ".wav"},
    {"sox_s16_stereo_96k", Source::s16_stereo_96k, {"sox", "-D", "IN", "OUT"}, ".wav"},
    {"sox_s24_mono_extensible_fact", Source::s24_mono_48k, {"sox", "-D", "IN", "OUT"}, ".wav", {"fact"}, 0xFFFE},
    {"sox_s24_stereo_extensible", Source::s24_stereo_96k, {"sox", "-D", "IN", "OUT"}, ".wav", {"fact"}, 0xFFFE},
    {"sox_s32_stereo_extensible", Source::s32_stereo, {"sox", "-D", "IN", "OUT"}, ".wav", {"fact"}, 0xFFFE},
    {"sox_float_fmt_18_fact", Source::f32_stereo_48k, {"sox", "-D", "IN", "OUT"}, ".wav", {"fact"}, 3},
    {"sox_to_a_pipe_length_known", Source::s16_stereo, {"sox", "-D", "IN", "-t", "wav", "-"}, ".wav"},
    {"sox_to_a_pipe_length_unknown", Source::s16_stereo,
     {"sox", "-D", "-t", "raw", "-r", "44100", "-e", "signed-integer", "-b", "16", "-c", "2", "RAW_IN", "-t", "wav", "-"},
     ".wav", {}, 1, true},
    {"sox_aiff_s16_COMT_before_COMM", Source::s16_stereo, {"sox", "-D", "IN", "OUT"}, ".aiff", {"COMT"}, 0},
    {"sox_aiff_s8", Source::u8_stereo, {"sox", "-D", "IN", "OUT"}, ".aiff"},
    {"sox_aifc_NONE_s16", Source::s16_mono_48k, {"sox", "-D", "IN", "OUT"}, ".aifc", {"FVER"}, 0},
    {"sox_aifc_NONE_s8", Source::u8_stereo, {"sox", "-D", "IN", "OUT"}, ".aifc"},
};

class PeerWrittenInput : public testing::TestWithParam<PeerFile> {};

TEST_P(PeerWrittenInput, AnalysesLikeThePlainFileWithTheSameSamples) {
    const PeerFile& peer = GetParam();
    SKIP_WITHOUT_TOOL(peer.argv[0]);
    TempDir dir;
    const std::string source = dir.file("source.wav");
    write_file(source, source_file(peer.source));
    const std::string written = dir.file(std::string("peer") + peer.extension);

    std::vector<std::string> argv = peer.argv;
    bool to_stdout = false;
    RunOptions peer_input;
    for (std::string& word : argv) {
        if (word == "IN") word = source;
        if (word == "OUT") word = written;
        if (word == "RAW_IN") {
            // The bare samples through a pipe: the peer cannot know their length.
            const Bytes file = read_file(source);
            const size_t canonical_header = 44;
            peer_input.stdin_data.assign(file.begin() + canonical_header, file.end());
            word = "-";
        }
        to_stdout = to_stdout || word == "pipe:1" || (word == "-" && &word == &argv.back());
    }
    if (argv[0] == "ffmpeg") argv.insert(argv.begin() + 1, {"-nostdin", "-hide_banner", "-loglevel", "error", "-y"});
    const RunResult made = run_command(argv, peer_input);
    ASSERT_EQ(made.exit_status, 0) << made.err;
    if (to_stdout) write_file(written, Bytes(made.out.begin(), made.out.end()));
    if (peer.renamed_form) {
        Bytes renamed = read_file(written);
        std::copy_n(peer.renamed_form, 4, renamed.begin());
        write_file(written, renamed);
    }

    const Bytes bytes = read_file(written);
    const bool is_wav = peer.extension == std::string(".wav");
    const std::vector<FileChunk> chunks = list_chunks(bytes, !is_wav);
    for (const std::string& id : peer.holds) {
        EXPECT_NE(find_chunk(chunks, id), nullptr) << "no " << id << " chunk";
    }
    if (peer.tag != 0) {
        const FileChunk* fmt = find_chunk(chunks, "fmt ");
        ASSERT_NE(fmt, nullptr);
        EXPECT_EQ(get_le16(fmt->body, 0), peer.tag);
    }
    if (peer.unknown_length) {
        EXPECT_GT(get_le32(bytes, 4) + uint64_t{8}, bytes.size()) << "the peer knew the size after all";
    }

    const RunResult plain = run_quelvanes({source});
    ASSERT_EQ(plain.exit_status, 0) << plain.err;
    const std::vector<std::string> expected = table_figures(plain.err);
    ASSERT_EQ(expected.size(), 1u) << plain.err;

    const RunResult analysed = run_quelvanes({written});
    EXPECT_EQ(analysed.exit_status, 0);
    EXPECT_EQ(table_figures(analysed.err), expected) << analysed.err;
    EXPECT_EQ(album_gain_line(analysed.err), album_gain_line(plain.err));
    if (peer.unknown_length) {
        // Kept as a file, the placeholder size declares more than the file
        // holds, which is told once with the bytes that are not there.
        const std::string data_id = "data";
        const size_t data_at = static_cast<size_t>(
            std::search(bytes.begin() + 12, bytes.end(), data_id.begin(), data_id.end()) - bytes.begin());
        ASSERT_LT(data_at + 8, bytes.size());
        const uint64_t missing = get_le32(bytes, data_at + 4) - (bytes.size() - (data_at + 8));
        const std::string warning = "Warning: " + written + " is " + std::to_string(missing) + " bytes shorter";
        EXPECT_TRUE(contains(analysed.err, warning)) << analysed.err;
        EXPECT_EQ(analysed.err.find("Warning"), analysed.err.rfind("Warning")) << analysed.err;
    } else {
        EXPECT_EQ(analysed.err.find("Warning"), std::string::npos) << analysed.err;
    }

    // The same bytes through standard input, as from a pipe.
    RunOptions piped;
    piped.stdin_data.assign(bytes.begin(), bytes.end());
    const RunResult from_stdin = run_quelvanes({"-"}, piped);
    EXPECT_EQ(from_stdin.exit_status, 0) << from_stdin.err;
    EXPECT_EQ(table_figures(from_stdin.err), expected) << from_stdin.err;
    // Through a pipe no length is known, so nothing can be missing.
    EXPECT_EQ(from_stdin.err.find("Warning"), std::string::npos) << from_stdin.err;
}

INSTANTIATE_TEST_SUITE_P(Peers, PeerWrittenInput, testing::ValuesIn(peer_files),
                         [](const testing::TestParamInfo<PeerFile>& info) { return info.param.name; });

// ---- mono channel files split from a six-channel source ------------------------

constexpr const char* channel_names[] = {"FL", "FR", "FC", "LFE", "BL", "BR"};

struct SplitCase {
    const char* name;
    int bits;
    uint32_t mask;             // of the six-channel source
    const char* ffmpeg_layout; // its name in ffmpeg
    const char* surround[2];   // ffmpeg's names of channels 5 and 6
};

std::ostream& operator<<(std::ostream& out, const SplitCase& c) { return out << c.name; }

const SplitCase split_cases[] = {
    {"s16_5_1_back", 16, 0x3F, "5.1", {"BL", "BR"}},
    {"s24_5_1_back", 24, 0x3F, "5.1", {"BL", "BR"}},
    {"s16_5_1_side", 16, 0x60F, "5.1(side)", {"SL", "SR"}},
};

// Each channel its own level and sound; the LFE holds only a low band.
std::vector<int32_t> six_channel_samples(int bits, size_t frames) {
    std::vector<int32_t> mix = music_like_samples(bits, 6, 48000, frames, 0.25);
    const double full_scale = std::ldexp(1.0, bits - 1) - 1;
    for (size_t i = 0; i < frames; ++i) {
        const double low = 0.3 * std::sin(2 * 3.14159265358979 * 45.0 * static_cast<double>(i) / 48000);
        mix[i * 6 + 3] = static_cast<int32_t>(std::lround(low * full_scale));
    }
    return mix;
}

class SixChannelSplit : public testing::TestWithParam<SplitCase> {
protected:
    void SetUp() override {
        const SplitCase& c = GetParam();
        mix_ = six_channel_samples(c.bits, 96000);
        source_ = dir_.file("movie.wav");
        write_file(source_, WavBuilder{}.channels(6).rate(48000).bits(c.bits).extensible(c.mask)
                                .int_samples(mix_).bytes());
        // The reference: one plain mono file per channel.
        for (int ch = 0; ch < 6; ++ch) {
            const std::string path = dir_.file(std::string("plain_") + channel_names[ch] + ".wav");
            write_file(path, WavBuilder{}.rate(48000).bits(c.bits).int_samples(channel_of(mix_, 6, ch)).bytes());
            plain_.push_back(path);
        }
        reference_ = run_quelvanes(plain_);
        ASSERT_EQ(reference_.exit_status, 0) << reference_.err;
        ASSERT_EQ(table_figures(reference_.err).size(), 6u) << reference_.err;
    }

    // The split files make the same table, row for row, and the same album gain.
    void expect_same_album(const std::vector<std::string>& split) {
        const RunResult run = run_quelvanes(split);
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(table_figures(run.err), table_figures(reference_.err)) << run.err;
        EXPECT_EQ(album_gain_line(run.err), album_gain_line(reference_.err));
        EXPECT_NE(album_gain_line(run.err), "");
    }

    TempDir dir_;
    std::vector<int32_t> mix_;
    std::string source_;
    std::vector<std::string> plain_;
    RunResult reference_;
};

TEST_P(SixChannelSplit, FfmpegChannelsplitFilesFormOneAlbum) {
    SKIP_WITHOUT_TOOL("ffmpeg");
    const SplitCase& c = GetParam();
    const char* const names[] = {"FL", "FR", "FC", "LFE", c.surround[0], c.surround[1]};
    std::string graph = std::string("channelsplit=channel_layout=") + c.ffmpeg_layout;
    for (const char* name : names) graph += std::string("[") + name + "]";
    std::vector<std::string> args{"-i", source_, "-filter_complex", graph};
    std::vector<std::string> split;
    for (const char* name : names) {
        split.push_back(dir_.file(std::string(name) + ".wav"));
        args.insert(args.end(), {"-map", std::string("[") + name + "]", "-c:a",
                                 c.bits == 24 ? "pcm_s24le" : "pcm_s16le", split.back()});
    }
    const RunResult made = run_ffmpeg(args);
    ASSERT_EQ(made.exit_status, 0) << made.err;
    expect_same_album(split);
}

TEST_P(SixChannelSplit, SoxRemixFilesFormOneAlbum) {
    SKIP_WITHOUT_TOOL("sox");
    std::vector<std::string> split;
    for (int ch = 0; ch < 6; ++ch) {
        split.push_back(dir_.file(std::string("sox_") + channel_names[ch] + ".wav"));
        const RunResult made = run_command({"sox", "-D", source_, split.back(), "remix", std::to_string(ch + 1)});
        ASSERT_EQ(made.exit_status, 0) << made.err;
    }
    expect_same_album(split);
}

TEST_P(SixChannelSplit, TheSixChannelFileItselfIsTheAlbumOfItsChannels) {
    const RunResult run = run_quelvanes({source_});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(table_figures(run.err), table_figures(reference_.err)) << run.err;
    EXPECT_EQ(album_gain_line(run.err), album_gain_line(reference_.err));
}

INSTANTIATE_TEST_SUITE_P(Layouts, SixChannelSplit, testing::ValuesIn(split_cases),
                         [](const testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

}  // namespace
