// The -y rewrite of an interleaved file is, sample for sample, the -y
// rewrite of its mono files given together as one album, joined back: in
// every layout, sample format and rate, with each channel's DC or the
// album's, with the fmt, bext and iXML chunks as they were; dithered, every
// channel stays within a step of the undithered rewrite, and --undo-gain
// brings back the samples the file held before -y -w.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "e2e/multichannel_layouts.h"
#include "support/audio_fixtures.h"
#include "support/decoded_audio.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

using namespace multichannel;

constexpr double seconds = 0.6;  // past a block of the rewrite, and a part of one

// A version 1 bext: the program fills the loudness fields of version 2 and
// later, and this chunk must come through as it was.
const Bytes bext_body = [] {
    Bytes body(602, 0x42);
    body[346] = 1;
    body[347] = 0;
    return body;
}();
const Bytes ixml_body = ascii("<BWFXML><TRACK_LIST><TRACK_COUNT>n</TRACK_COUNT></TRACK_LIST></BWFXML>");

// The interleaved file with a bext and an iXML chunk between fmt and data.
Bytes interleaved_with_metadata(const Layout& layout, Stored stored, int rate,
                                const std::vector<std::vector<double>>& signals) {
    WavBuilder builder = stored_as(WavBuilder{}.channels(layout.channels).rate(rate), stored);
    if (layout.mask != 0) builder.extensible(layout.mask, stored == Stored::float32);
    return builder.chunk_after_fmt("bext", bext_body).chunk_after_fmt("iXML", ixml_body)
        .samples(interleave(signals)).bytes();
}

std::vector<std::string> with(std::vector<std::string> options, const std::vector<std::string>& files) {
    options.insert(options.end(), files.begin(), files.end());
    return options;
}

DecodedAudio rewritten(const TempDir& dir, const std::vector<std::string>& options,
                       const std::string& file) {
    const RunResult run = run_quelvanes(with(options, {file}), in_folder(dir.path()));
    EXPECT_EQ(run.exit_status, 0) << run.err;
    return decode_wav(read_file(dir.file(file)));
}

// Runs the options on the mono files as one album and returns their samples.
std::vector<std::vector<double>> rewritten_album(const TempDir& dir, const std::vector<std::string>& options,
                                                 const std::vector<std::string>& files) {
    const RunResult run = run_quelvanes(with(options, files), in_folder(dir.path()));
    EXPECT_EQ(run.exit_status, 0) << run.err;
    std::vector<std::vector<double>> channels;
    for (const std::string& file : files) {
        const DecodedAudio mono = decode_wav(read_file(dir.file(file)));
        EXPECT_EQ(mono.channels, 1) << file;
        channels.push_back(mono.samples);
    }
    return channels;
}

// Every sample of the interleaved output equals that of its channel's mono output.
void expect_joined_mono(const DecodedAudio& whole, const std::vector<std::vector<double>>& mono,
                        const std::string& what) {
    ASSERT_EQ(whole.channels, static_cast<int>(mono.size())) << what;
    const auto channels = mono.size();
    for (size_t c = 0; c < channels; ++c) {
        ASSERT_EQ(mono[c].size(), whole.frames()) << what << ", channel " << c + 1;
        for (size_t i = 0; i < whole.frames(); ++i)
            ASSERT_EQ(whole.samples[i * channels + c], mono[c][i])
                << what << ", channel " << c + 1 << ", frame " << i;
    }
}

// The mono files of the interleaved file as ffmpeg's channelsplit writes them.
std::vector<std::string> split_with_ffmpeg(const TempDir& dir, const std::string& file, const Layout& layout,
                                           Stored stored) {
    const char* codec = stored == Stored::pcm16 ? "pcm_s16le" : stored == Stored::pcm24 ? "pcm_s24le" : "pcm_f32le";
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-i", dir.file(file),
                                     "-filter_complex"};
    std::string graph = std::string("channelsplit=channel_layout=") + layout.ffmpeg_layout;
    for (int ch = 0; ch < layout.channels; ++ch) graph += "[c" + std::to_string(ch) + "]";
    argv.push_back(graph);
    std::vector<std::string> names;
    for (int ch = 0; ch < layout.channels; ++ch) {
        names.push_back("ff" + std::to_string(ch + 1) + ".wav");
        for (const std::string& word : {std::string("-map"), "[c" + std::to_string(ch) + "]", std::string("-c:a"),
                                        std::string(codec), dir.file(names.back())})
            argv.push_back(word);
    }
    const RunResult ffmpeg = run_command(argv);
    EXPECT_EQ(ffmpeg.exit_status, 0) << ffmpeg.err;
    return names;
}

struct ApplyCase {
    const char* name;
    const Layout* layout;
    Stored stored;
    int rate;
    bool split_with_ffmpeg_too;
};

class SplitApply : public testing::TestWithParam<ApplyCase> {};

TEST_P(SplitApply, RewriteIsThatOfItsMonoFilesAsOneAlbumJoinedBack) {
    const ApplyCase& c = GetParam();
    const auto signals = channel_signals(c.layout->channels, c.rate, seconds);
    const Bytes input = interleaved_with_metadata(*c.layout, c.stored, c.rate, signals);
    TempDir dir;
    write_file(dir.file("multi.wav"), input);
    const std::vector<std::string> mono = write_mono_files(dir, c.stored, c.rate, signals);

    const DecodedAudio whole = rewritten(dir, {"-y"}, "multi.wav");
    expect_joined_mono(whole, rewritten_album(dir, {"-y"}, mono), "fixture's mono files");
    EXPECT_NE(whole.samples, decode_wav(input).samples) << "the rewrite changed the samples";

    // fmt (extensible with its mask, or plain), bext and iXML as they were, before the data.
    const Bytes output = read_file(dir.file("multi.wav"));
    const std::vector<FileChunk> before = list_chunks(input, false);
    const std::vector<FileChunk> after = list_chunks(output, false);
    const FileChunk* data = find_chunk(after, "data");
    ASSERT_NE(data, nullptr);
    for (const char* id : {"fmt ", "bext", "iXML"}) {
        const FileChunk* kept = find_chunk(after, id);
        ASSERT_NE(kept, nullptr) << id;
        EXPECT_EQ(kept->body, find_chunk(before, id)->body) << id;
        EXPECT_LT(kept->offset, data->offset) << id;
    }
    const Bytes& fmt = find_chunk(after, "fmt ")->body;
    if (c.layout->mask != 0) {
        ASSERT_EQ(fmt.size(), 40u);
        EXPECT_EQ(get_le16(fmt, 0), 0xFFFEu);
        EXPECT_EQ(get_le32(fmt, 20), c.layout->mask);
    } else {
        EXPECT_NE(get_le16(fmt, 0), 0xFFFEu);
    }

    if (!c.split_with_ffmpeg_too) return;
    if (!command_available("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed: its channelsplit files not checked";
    TempDir split_dir;
    write_file(split_dir.file("multi.wav"), input);
    const std::vector<std::string> split = split_with_ffmpeg(split_dir, "multi.wav", *c.layout, c.stored);
    expect_joined_mono(whole, rewritten_album(split_dir, {"-y"}, split), "ffmpeg's channelsplit files");
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, SplitApply,
    testing::Values(ApplyCase{"five_one_16_bit_48k", &five_one, Stored::pcm16, 48000, true},
                    ApplyCase{"five_one_float_44k", &five_one, Stored::float32, 44100, false},
                    ApplyCase{"seven_one_24_bit_44k", &seven_one, Stored::pcm24, 44100, true},
                    ApplyCase{"seven_one_four_24_bit_48k", &seven_one_four, Stored::pcm24, 48000, false},
                    ApplyCase{"seven_one_four_float_44k", &seven_one_four, Stored::float32, 44100, false},
                    ApplyCase{"poly_eight_16_bit_44k", &poly_eight, Stored::pcm16, 44100, false}),
    [](const testing::TestParamInfo<ApplyCase>& info) { return std::string(info.param.name); });

// Each channel of the fixture has its own DC offset: with -q the album's
// one offset comes off every channel, as it would off the mono files.
TEST(MultichannelApply, AlbumDcComesOffEveryChannelAsOffItsMonoFiles) {
    const auto signals = channel_signals(five_one.channels, 48000, seconds);
    TempDir dir;
    write_file(dir.file("multi.wav"), interleaved_with_metadata(five_one, Stored::pcm24, 48000, signals));
    write_file(dir.file("own_dc.wav"), interleaved_with_metadata(five_one, Stored::pcm24, 48000, signals));
    const std::vector<std::string> mono = write_mono_files(dir, Stored::pcm24, 48000, signals);

    const DecodedAudio album_dc = rewritten(dir, {"-y", "-q"}, "multi.wav");
    expect_joined_mono(album_dc, rewritten_album(dir, {"-y", "-q"}, mono), "-q");
    EXPECT_NE(album_dc.samples, rewritten(dir, {"-y"}, "own_dc.wav").samples)
        << "the album's DC is not each channel's own";
}

// Triangular dither without shaping adds at most one step either side before
// the rounding, so each dithered sample rounds to within one step of the
// undithered one: |round(x + d) - round(x)| <= 1 for |d| <= 1.
TEST(MultichannelApply, DitheredChannelsStayWithinAStepOfTheUndithered) {
    const auto signals = channel_signals(seven_one.channels, 44100, seconds);
    const Bytes input = interleaved_with_metadata(seven_one, Stored::pcm16, 44100, signals);
    TempDir dir;
    write_file(dir.file("plain.wav"), input);
    write_file(dir.file("dithered.wav"), input);
    const std::vector<int32_t> plain = rewritten(dir, {"-y"}, "plain.wav").integers();
    const DecodedAudio dithered_file = rewritten(dir, {"-y", "-d", "1"}, "dithered.wav");
    const std::vector<int32_t> dithered = dithered_file.integers();
    ASSERT_EQ(dithered.size(), plain.size());
    const auto channels = static_cast<size_t>(seven_one.channels);
    std::vector<bool> changed(channels, false);
    for (size_t i = 0; i < plain.size(); ++i) {
        ASSERT_LE(std::abs(dithered[i] - plain[i]), 1) << "channel " << i % channels + 1 << ", frame " << i / channels;
        if (dithered[i] != plain[i]) changed[i % channels] = true;
    }
    for (size_t c = 0; c < channels; ++c) EXPECT_TRUE(changed[c]) << "channel " << c + 1 << " is dithered";
}

// -y -w records the scale in a gain chunk; --undo-gain divides it out. The
// DC removal is left out (-p) as the undo cannot bring it back. Rounded
// twice, once scaled by s and once divided by it, a sample comes back
// within 0.5 / s + 0.5 steps of the original: one step of the rewritten
// file, seen at the original's scale, and half a step of the original.
TEST(MultichannelApply, UndoGainAfterWriteBringsBackEverySample) {
    const auto signals = channel_signals(seven_one_four.channels, 48000, seconds);
    const Bytes input = interleaved_with_metadata(seven_one_four, Stored::pcm24, 48000, signals);
    TempDir dir;
    write_file(dir.file("multi.wav"), input);
    const DecodedAudio applied = rewritten(dir, {"-y", "-w", "-p"}, "multi.wav");
    ASSERT_TRUE(applied.gain.has_value()) << "a gain chunk written";
    const double scale = *applied.gain;
    ASSERT_GT(scale, 0.0);
    const DecodedAudio undone = rewritten(dir, {"--undo-gain"}, "multi.wav");
    const std::vector<int32_t> original = decode_wav(input).integers();
    const std::vector<int32_t> back = undone.integers();
    ASSERT_EQ(back.size(), original.size());
    const double bound = 0.5 / scale + 0.5;
    const auto channels = static_cast<size_t>(seven_one_four.channels);
    for (size_t i = 0; i < original.size(); ++i)
        ASSERT_LE(std::abs(back[i] - original[i]), bound)
            << "channel " << i % channels + 1 << ", frame " << i / channels << ", scale " << scale;

    const std::vector<FileChunk> chunks = list_chunks(read_file(dir.file("multi.wav")), false);
    for (const char* id : {"fmt ", "bext", "iXML"}) {
        ASSERT_NE(find_chunk(chunks, id), nullptr) << id;
        EXPECT_EQ(find_chunk(chunks, id)->body, find_chunk(list_chunks(input, false), id)->body) << id;
    }
}

}  // namespace
