// A rewrite of an interleaved file of N channels is the rewrite of its N
// mono files joined back: the same scale for every channel, each channel's
// samples as its mono file's, in every output format, with the container,
// its fmt and every other chunk kept. Dithered rewrites stay within the
// dither's reach of the undithered ones and are the same whatever -j says.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/audio_fixtures.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

constexpr double recorded_scale = 0.7;

// The chunks of a RIFF, RF64 or IFF file in order, and where its sample bytes
// start. The data chunk's own size is not trusted (RF64 puts 0xFFFFFFFF
// there): the caller says how many sample bytes it holds.
struct WalkedFile {
    std::vector<std::pair<std::string, Bytes>> chunks;  // the data chunk's body left empty
    size_t samples_at = 0;
};

WalkedFile walk(const Bytes& file, size_t sample_bytes) {
    WalkedFile walked;
    const bool iff = file.size() >= 4 && std::string(file.begin(), file.begin() + 4) == "FORM";
    size_t at = 12;
    while (at + 8 <= file.size()) {
        const std::string id(file.begin() + static_cast<std::ptrdiff_t>(at),
                             file.begin() + static_cast<std::ptrdiff_t>(at + 4));
        size_t size = iff ? get_be32(file, at + 4) : get_le32(file, at + 4);
        if (id == "data" || id == "SSND") {
            const size_t header = id == "SSND" ? 8 : 0;
            walked.samples_at = at + 8 + header;
            size = header + sample_bytes;
            walked.chunks.emplace_back(id, Bytes());
        } else {
            if (at + 8 + size > file.size()) break;
            walked.chunks.emplace_back(id, Bytes(file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                                                 file.begin() + static_cast<std::ptrdiff_t>(at + 8 + size)));
        }
        at += 8 + size + (size % 2);
    }
    return walked;
}

// The chunks a rewrite copies as they are: all but those it writes itself.
std::vector<std::pair<std::string, Bytes>> copied_chunks(const WalkedFile& walked) {
    std::vector<std::pair<std::string, Bytes>> kept;
    for (const auto& chunk : walked.chunks)
        if (chunk.first != "fmt " && chunk.first != "data" && chunk.first != "gain" && chunk.first != "ds64" &&
            chunk.first != "fact")
            kept.push_back(chunk);
    return kept;
}

const Bytes* chunk_body(const WalkedFile& walked, const std::string& id) {
    for (const auto& chunk : walked.chunks)
        if (chunk.first == id) return &chunk.second;
    return nullptr;
}

// Bytes of one stored sample of a -b code (0: the input's own width).
size_t output_width(int code, int input_bits) {
    switch (code) {
        case 1: return 1;
        case 2: case 6: return 2;
        case 3: return 3;
        case 4: case 5: return 4;
        default: return static_cast<size_t>(input_bits / 8);
    }
}

struct Layout {
    const char* name;
    int channels;
    int bits;
    bool is_float;
    uint32_t mask;     // 0: a plain fmt
    bool rf64;
    std::vector<std::string> args;  // besides --undo-gain
};

WavBuilder wav_of(const Layout& layout, int channels, uint32_t mask, const std::vector<double>& interleaved) {
    WavBuilder builder;
    builder.channels(channels).bits(layout.bits);
    if (mask != 0)
        builder.extensible(mask, layout.is_float);
    else if (layout.is_float)
        builder.float_format();
    builder.gain_chunk(recorded_scale).samples(interleaved);
    return builder;
}

std::vector<std::vector<double>> channel_signals(int channels, size_t frames) {
    std::vector<std::vector<double>> signals;
    // Above half scale once undone, where the limiter bends, yet inside full scale.
    for (int c = 0; c < channels; ++c)
        signals.push_back(noise(0.2 + 0.08 * (c % 7), frames, 1, static_cast<uint32_t>(11 + c)));
    return signals;
}

std::vector<double> interleave(const std::vector<std::vector<double>>& signals) {
    std::vector<double> interleaved;
    for (size_t i = 0; i < signals[0].size(); ++i)
        for (const auto& channel : signals) interleaved.push_back(channel[i]);
    return interleaved;
}

class ManyChannelUndo : public testing::TestWithParam<Layout> {};

TEST_P(ManyChannelUndo, EqualsItsMonoFilesUndoneAndJoined) {
    const Layout& layout = GetParam();
    constexpr size_t frames = 20000;  // a whole block of the rewrite and a part
    const auto signals = channel_signals(layout.channels, frames);
    const Bytes ixml = ascii("<BWFXML><TRACK_LIST/></BWFXML>");
    // Version 1, whose loudness fields an undo leaves alone (it sets those of version 2 and later).
    Bytes bext(602, 0x42);
    bext[346] = 1;
    bext[347] = 0;
    const Bytes trailing = ascii("a chunk after the samples");

    TempDir dir;
    WavBuilder many = wav_of(layout, layout.channels, layout.mask, interleave(signals));
    many.chunk_after_fmt("bext", bext).chunk_after_fmt("iXML", ixml).chunk_after_data("cue ", trailing);
    if (layout.rf64) many.rf64();
    const Bytes input = many.bytes();
    write_file(dir.file("many.wav"), input);
    std::vector<std::string> mono_names;
    for (int c = 0; c < layout.channels; ++c) {
        mono_names.push_back("mono" + std::to_string(c) + ".wav");
        write_file(dir.file(mono_names.back()), wav_of(layout, 1, 0, signals[static_cast<size_t>(c)]).bytes());
    }

    std::vector<std::string> args = {"--undo-gain"};
    args.insert(args.end(), layout.args.begin(), layout.args.end());
    std::vector<std::string> many_args = args;
    many_args.push_back("many.wav");
    const RunResult run = run_quelvanes(many_args, in_folder(dir.path()));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    std::vector<std::string> mono_args = args;
    mono_args.insert(mono_args.end(), mono_names.begin(), mono_names.end());
    const RunResult mono_run = run_quelvanes(mono_args, in_folder(dir.path()));
    ASSERT_EQ(mono_run.exit_status, 0) << mono_run.err;

    int code = 0;
    for (size_t i = 0; i + 1 < layout.args.size(); ++i)
        if (layout.args[i] == "-b") code = std::stoi(layout.args[i + 1]);
    const size_t width = output_width(code, layout.bits);
    const auto channels = static_cast<size_t>(layout.channels);
    const Bytes output = read_file(dir.file("many.wav"));
    const WalkedFile walked = walk(output, frames * channels * width);
    ASSERT_NE(walked.samples_at, 0u);
    ASSERT_LE(walked.samples_at + frames * channels * width, output.size());
    for (size_t c = 0; c < channels; ++c) {
        const Bytes mono = read_file(dir.file(mono_names[c]));
        const WalkedFile mono_walked = walk(mono, frames * width);
        ASSERT_NE(mono_walked.samples_at, 0u);
        for (size_t i = 0; i < frames; ++i) {
            const auto in_many = static_cast<std::ptrdiff_t>(walked.samples_at + (i * channels + c) * width);
            const auto in_mono = static_cast<std::ptrdiff_t>(mono_walked.samples_at + i * width);
            ASSERT_TRUE(std::equal(output.begin() + in_many, output.begin() + in_many + static_cast<std::ptrdiff_t>(width),
                                   mono.begin() + in_mono))
                << "channel " << c << ", frame " << i;
        }
    }

    if (code == 6) {
        EXPECT_EQ(std::string(output.begin(), output.begin() + 4), "FORM");
        const Bytes* comm = chunk_body(walked, "COMM");
        ASSERT_NE(comm, nullptr);
        EXPECT_EQ(get_be16(*comm, 0), channels);
        return;
    }
    EXPECT_EQ(std::string(output.begin(), output.begin() + 4), layout.rf64 ? "RF64" : "RIFF");
    const WalkedFile walked_input = walk(input, frames * channels * static_cast<size_t>(layout.bits / 8));
    EXPECT_EQ(copied_chunks(walked), copied_chunks(walked_input)) << "every other chunk kept, in its place";
    const Bytes* fmt = chunk_body(walked, "fmt ");
    const Bytes* input_fmt = chunk_body(walked_input, "fmt ");
    ASSERT_NE(fmt, nullptr);
    ASSERT_NE(input_fmt, nullptr);
    EXPECT_EQ(get_le16(*fmt, 2), channels);
    EXPECT_EQ(get_le16(*fmt, 12), channels * width) << "block align";
    if (layout.mask != 0) {
        ASSERT_EQ(fmt->size(), 40u);
        EXPECT_EQ(get_le16(*fmt, 0), 0xFFFEu) << "extensible stays extensible";
        EXPECT_EQ(get_le32(*fmt, 20), layout.mask) << "with its channel mask";
    }
    if (code == 0) {
        EXPECT_EQ(*fmt, *input_fmt) << "the same format: the fmt chunk as it was";
    }
}

const Layout layouts[] = {
    {"six_channels_16_bit", 6, 16, false, 0, false, {}},
    {"six_channels_rf64_24_bit_to_16", 6, 24, false, 0, true, {"-b", "2"}},
    {"twelve_channels_float", 12, 32, true, 0, false, {}},
    {"eight_tracks_24_bit", 8, 24, false, 0, false, {}},
    {"eight_tracks_to_8_bit", 8, 16, false, 0, false, {"-b", "1"}},
    {"six_channels_to_24_bit_limited", 6, 16, false, 0, false, {"-b", "3", "-t"}},
    {"six_channels_to_32_bit", 6, 24, false, 0, false, {"-b", "4"}},
    {"eight_channels_to_float", 8, 16, false, 0, false, {"-b", "5"}},
    {"six_channels_to_aiff", 6, 16, false, 0, false, {"-b", "6", "--drop-metadata"}},
    {"sixty_four_tracks", 64, 16, false, 0, false, {}},
};

INSTANTIATE_TEST_SUITE_P(Layouts, ManyChannelUndo, testing::ValuesIn(layouts),
                         [](const testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

// 16-bit samples of a rewritten plain WAV written by the fixtures' layout.
std::vector<int32_t> samples_16(const Bytes& file, size_t count) {
    const WalkedFile walked = walk(file, count * 2);
    std::vector<int32_t> values;
    for (size_t i = 0; i < count; ++i)
        values.push_back(static_cast<int16_t>(get_le16(file, walked.samples_at + 2 * i)));
    return values;
}

// An album of six-channel files of lengths around the rewrite's blocks:
// dithered, each file's generator starts where the files before it leave
// it, so one file at a time and eight at a time write the same bytes; and
// without noise shaping no sample lands more than one step from the
// undithered rewrite.
TEST(ManyChannelDither, SameBytesWhateverTheJobsAndWithinAStepOfNoDither) {
    constexpr int channels = 6;
    const size_t lengths[] = {20000, 2 * 16384 + 77, 5000, 16384};
    const std::vector<std::string> names = {"a.wav", "b.wav", "c.wav", "d.wav"};
    std::vector<Bytes> inputs;
    for (size_t f = 0; f < names.size(); ++f) {
        const auto signals = channel_signals(channels, lengths[f]);
        inputs.push_back(WavBuilder{}.channels(channels).gain_chunk(recorded_scale)
                             .samples(interleave(signals)).bytes());
    }
    const auto rewrite = [&](const std::vector<std::string>& options) {
        TempDir dir;
        for (size_t f = 0; f < names.size(); ++f) write_file(dir.file(names[f]), inputs[f]);
        std::vector<std::string> args = {"--undo-gain"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), names.begin(), names.end());
        const RunResult run = run_quelvanes(args, in_folder(dir.path()));
        EXPECT_EQ(run.exit_status, 0) << run.err;
        std::vector<Bytes> outputs;
        for (const std::string& name : names) outputs.push_back(read_file(dir.file(name)));
        return outputs;
    };
    const std::vector<Bytes> plain = rewrite({"-j", "1"});
    for (const char* dither : {"1", "2", "4"}) {
        SCOPED_TRACE(std::string("-d ") + dither);
        const std::vector<Bytes> one_at_a_time = rewrite({"-d", dither, "-j", "1"});
        const std::vector<Bytes> eight_at_a_time = rewrite({"-d", dither, "-j", "8"});
        for (size_t f = 0; f < names.size(); ++f) {
            EXPECT_TRUE(one_at_a_time[f] == eight_at_a_time[f]) << names[f];
            EXPECT_TRUE(one_at_a_time[f] != plain[f]) << names[f] << " is dithered";
        }
        if (std::string(dither) != "1") continue;
        for (size_t f = 0; f < names.size(); ++f) {
            const size_t count = lengths[f] * channels;
            const auto dithered = samples_16(one_at_a_time[f], count);
            const auto undithered = samples_16(plain[f], count);
            for (size_t i = 0; i < count; ++i)
                ASSERT_LE(std::abs(dithered[i] - undithered[i]), 1)
                    << names[f] << ", channel " << i % channels << ", frame " << i / channels;
        }
    }
}

TEST(ManyChannelUndo, MoreChannelsThanTheLimitAreRefusedByName) {
    TempDir dir;
    const Bytes input = WavBuilder{}.channels(65).gain_chunk(recorded_scale).samples(noise(0.2, 100 * 65)).bytes();
    write_file(dir.file("wide.wav"), input);
    const RunResult run = run_quelvanes({"--undo-gain", "wide.wav"}, in_folder(dir.path()));
    EXPECT_EQ(run.exit_status, 1) << run.err;
    EXPECT_TRUE(contains(run.err, " Not able to process wide.wav: it has 65 channels (at most 64 supported).\n"))
        << run.err;
    EXPECT_EQ(read_file(dir.file("wide.wav")), input);
}

}  // namespace
