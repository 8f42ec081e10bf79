// A file of N interleaved channels is measured as its N mono files would be,
// given together as one album: the same rows (but for their names), the same
// album gain and DC, the same figures in -e and the report, in every layout,
// sample format and rate, with and without -q and -s.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/audio_fixtures.h"
#include "support/json_value.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "e2e/multichannel_layouts.h"

#if QUELVANES_HAVE_LIBEBUR128
#include <ebur128.h>
#endif

namespace {

using namespace multichannel;

// The table of a run: every row and "(clip limited)" line without the name
// column, the names, and the album lines.
struct Table {
    std::vector<std::string> figures;
    std::vector<std::string> names;
    std::string album;
};

Table table_of(const std::string& console) {
    Table table;
    std::istringstream lines(console);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find(" dB | ") != std::string::npos && line.find("Album") == std::string::npos) {
            const size_t cut = line.rfind("| ");
            table.figures.push_back(line.substr(0, cut));
            table.names.push_back(line.substr(cut + 2));
        } else if (line.find("(clip limited)") != std::string::npos) {
            table.figures.push_back(line);
        } else if (line.find("Album") != std::string::npos) {
            table.album += line + "\n";
        }
    }
    return table;
}

std::vector<std::string> row_names(const std::string& file, const Layout& layout) {
    std::vector<std::string> names;
    for (int c = 0; c < layout.channels; ++c) {
        const std::string& role = layout.roles[static_cast<size_t>(c)];
        names.push_back(file + " [" + std::to_string(c + 1) + (role.empty() ? "" : " " + role) + "]");
    }
    return names;
}

std::vector<std::string> with(std::vector<std::string> options, const std::vector<std::string>& files) {
    options.insert(options.end(), files.begin(), files.end());
    return options;
}

struct InvariantCase {
    const char* name;
    const Layout* layout;
    Stored stored;
    int rate;
};

class SplitInvariant : public testing::TestWithParam<InvariantCase> {};

TEST_P(SplitInvariant, RowsAndAlbumAreThoseOfItsMonoFilesAsOneAlbum) {
    const InvariantCase& c = GetParam();
    TempDir dir;
    const std::vector<std::vector<double>> signals = channel_signals(c.layout->channels, c.rate, 1.5);
    write_file(dir.file("multi.wav"), interleaved_file(*c.layout, c.stored, c.rate, signals));
    const std::vector<std::string> mono = write_mono_files(dir, c.stored, c.rate, signals);

    // Several option sets: the album DC (-q), a gain that clip limits the
    // loud channel (-g), no DC removal (-p).
    const std::vector<std::vector<std::string>> option_sets = {{}, {"-q"}, {"-g", "12"}, {"-p", "-n"}};
    for (const std::vector<std::string>& options : option_sets) {
        SCOPED_TRACE(testing::PrintToString(options));
        const RunResult whole = run_quelvanes(with(options, {"multi.wav"}), in_folder(dir.path()));
        const RunResult split = run_quelvanes(with(options, mono), in_folder(dir.path()));
        ASSERT_EQ(whole.exit_status, 0) << whole.err;
        ASSERT_EQ(split.exit_status, 0) << split.err;
        const Table a = table_of(whole.err);
        const Table b = table_of(split.err);
        EXPECT_EQ(a.figures, b.figures) << whole.err << split.err;
        EXPECT_EQ(a.album, b.album);
        EXPECT_EQ(a.names, row_names("multi.wav", *c.layout));
        EXPECT_NE(a.album, "");
    }

    // The mono files as ffmpeg's channelsplit makes them.
    if (c.layout->ffmpeg_layout == nullptr || !command_available("ffmpeg")) return;
    const char* codec = c.stored == Stored::pcm16 ? "pcm_s16le" : c.stored == Stored::pcm24 ? "pcm_s24le" : "pcm_f32le";
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-i", dir.file("multi.wav"),
                                     "-filter_complex"};
    std::string graph = std::string("channelsplit=channel_layout=") + c.layout->ffmpeg_layout;
    for (int ch = 0; ch < c.layout->channels; ++ch) graph += "[c" + std::to_string(ch) + "]";
    argv.push_back(graph);
    std::vector<std::string> split_names;
    for (int ch = 0; ch < c.layout->channels; ++ch) {
        split_names.push_back("ff" + std::to_string(ch + 1) + ".wav");
        for (const std::string& word : {std::string("-map"), "[c" + std::to_string(ch) + "]", std::string("-c:a"),
                                        std::string(codec), dir.file(split_names.back())})
            argv.push_back(word);
    }
    const RunResult ffmpeg = run_command(argv);
    ASSERT_EQ(ffmpeg.exit_status, 0) << ffmpeg.err;
    const RunResult whole = run_quelvanes({"multi.wav"}, in_folder(dir.path()));
    const RunResult split = run_quelvanes(split_names, in_folder(dir.path()));
    EXPECT_EQ(table_of(whole.err).figures, table_of(split.err).figures) << split.err;
    EXPECT_EQ(table_of(whole.err).album, table_of(split.err).album);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, SplitInvariant,
    testing::Values(InvariantCase{"five_one_16_bit_48k", &five_one, Stored::pcm16, 48000},
                    InvariantCase{"five_one_float_44k", &five_one, Stored::float32, 44100},
                    InvariantCase{"seven_one_24_bit_44k", &seven_one, Stored::pcm24, 44100},
                    InvariantCase{"seven_one_four_float_48k", &seven_one_four, Stored::float32, 48000},
                    InvariantCase{"seven_one_four_24_bit_44k", &seven_one_four, Stored::pcm24, 44100},
                    InvariantCase{"poly_eight_16_bit_44k", &poly_eight, Stored::pcm16, 44100},
                    InvariantCase{"poly_eight_24_bit_48k", &poly_eight, Stored::pcm24, 48000}),
    [](const testing::TestParamInfo<InvariantCase>& info) { return std::string(info.param.name); });

// A file of several channels beside files of one and two in one album: the
// album is that of all their mono and stereo files.
TEST(MultichannelInput, JoinsAnAlbumOfMonoAndStereoFilesAsItsChannelsWould) {
    TempDir dir;
    const std::vector<std::vector<double>> signals = channel_signals(6, 48000, 1.0);
    write_file(dir.file("multi.wav"), interleaved_file(five_one, Stored::pcm16, 48000, signals));
    const std::vector<std::string> mono = write_mono_files(dir, Stored::pcm16, 48000, signals);
    write_file(dir.file("stereo.wav"),
               WavBuilder{}.channels(2).rate(48000).samples(noise(0.3, 30000, 2, 99)).bytes());
    write_file(dir.file("centre.wav"), WavBuilder{}.rate(48000).samples(sine_wave(500, 0.95, 48000, 40000)).bytes());
    for (const std::vector<std::string>& options : {std::vector<std::string>{}, std::vector<std::string>{"-q"}}) {
        SCOPED_TRACE(testing::PrintToString(options));
        std::vector<std::string> split = {"stereo.wav"};
        split.insert(split.end(), mono.begin(), mono.end());
        split.push_back("centre.wav");
        const RunResult whole = run_quelvanes(with(options, {"stereo.wav", "multi.wav", "centre.wav"}), in_folder(dir.path()));
        const RunResult apart = run_quelvanes(with(options, split), in_folder(dir.path()));
        EXPECT_EQ(table_of(whole.err).figures, table_of(apart.err).figures) << whole.err << apart.err;
        EXPECT_EQ(table_of(whole.err).album, table_of(apart.err).album);
    }
}

// -s samples a large file at the places a mono file of each channel would be
// sampled (with the canonical 44-byte header the fixture writer gives it).
TEST(MultichannelInput, FastModeSamplesEachChannelWhereItsMonoFileWouldBe) {
    TempDir dir;
    // More than 8,192,000 bytes a channel: 4,200,000 16-bit frames.
    constexpr size_t frames = 4200000;
    std::vector<std::vector<double>> signals;
    for (int c = 0; c < 3; ++c) {
        std::vector<double> signal = noise(0.1 + 0.2 * c, frames, 1, 5 + static_cast<uint32_t>(c));
        // A level that changes along the file, so that where it is sampled matters.
        for (size_t i = 0; i < frames; ++i) signal[i] *= 0.2 + static_cast<double>(i % 1000003) / 1000003.0;
        signals.push_back(std::move(signal));
    }
    write_file(dir.file("multi.wav"), WavBuilder{}.channels(3).samples(interleave(signals)).bytes());
    const std::vector<std::string> mono = write_mono_files(dir, Stored::pcm16, 44100, signals);
    const RunResult whole = run_quelvanes({"-s", "multi.wav"}, in_folder(dir.path()));
    const RunResult split = run_quelvanes(with({"-s"}, mono), in_folder(dir.path()));
    const RunResult in_full = run_quelvanes({"multi.wav"}, in_folder(dir.path()));
    EXPECT_EQ(table_of(whole.err).figures, table_of(split.err).figures) << whole.err << split.err;
    EXPECT_EQ(table_of(whole.err).album, table_of(split.err).album);
    // Sampling read less than the whole: its figures are not the full reading's.
    EXPECT_NE(table_of(whole.err).figures, table_of(in_full.err).figures);
}

// The same samples from a pipe, from standard input, as RF64 and as AIFF
// give the same rows (AIFF and a plain header name no roles).
TEST(MultichannelInput, EveryContainerAndStreamGivesTheSameRows) {
    TempDir dir;
    const std::vector<std::vector<double>> signals = channel_signals(6, 44100, 1.0);
    const std::vector<double> samples = interleave(signals);
    const Bytes wav = WavBuilder{}.channels(6).extensible(0x3F).samples(samples).bytes();
    write_file(dir.file("multi.wav"), wav);
    write_file(dir.file("multi_rf64.wav"), WavBuilder{}.channels(6).extensible(0x3F).rf64().samples(samples).bytes());
    write_file(dir.file("multi_bw64.wav"), WavBuilder{}.channels(6).extensible(0x3F).rf64("BW64").samples(samples).bytes());
    write_file(dir.file("multi.aiff"), AiffBuilder{}.channels(6).samples(samples).bytes());
    write_file(dir.file("multi.aifc"), AiffBuilder{}.aifc("sowt").channels(6).samples(samples).bytes());

    const Table reference = table_of(run_quelvanes({"multi.wav"}, in_folder(dir.path())).err);
    ASSERT_EQ(reference.names, row_names("multi.wav", five_one));
    for (const char* name : {"multi_rf64.wav", "multi_bw64.wav", "multi.aiff", "multi.aifc"}) {
        SCOPED_TRACE(name);
        const Table table = table_of(run_quelvanes({name}, in_folder(dir.path())).err);
        EXPECT_EQ(table.figures, reference.figures);
        EXPECT_EQ(table.album, reference.album);
        const bool has_mask = std::string(name).find(".wav") != std::string::npos;
        EXPECT_EQ(table.names, row_names(name, has_mask ? five_one : six_tracks));
    }
    // Standard input, from a regular file and from a pipe (the header's
    // sizes as a streaming writer leaves them).
    const std::string bytes(wav.begin(), wav.end());
    const Table from_stdin = table_of(run_quelvanes({"-"}, in_folder(dir.path(), bytes)).err);
    EXPECT_EQ(from_stdin.figures, reference.figures);
    EXPECT_EQ(from_stdin.names, row_names("-", five_one));
    const Bytes streamed = WavBuilder{}.channels(6).extensible(0x3F).samples(samples).riff_size(0xFFFFFFFF)
                               .data_size(0xFFFFFFFF).bytes();
    const Table from_pipe =
        table_of(run_quelvanes({"-"}, in_folder(dir.path(), std::string(streamed.begin(), streamed.end()))).err);
    EXPECT_EQ(from_pipe.figures, reference.figures);
}

// One file, one command: TRACK_* of its loudest channel, CHANNELS and the
// gain of every channel in channel order; the report's channels_detail has
// the figures of the channel's mono file.
TEST(MultichannelInput, PostRunCommandAndReportSeeEachChannel) {
    TempDir dir;
    const std::vector<std::vector<double>> signals = channel_signals(6, 48000, 1.0);
    write_file(dir.file("multi.wav"), interleaved_file(five_one, Stored::pcm24, 48000, signals));
    const std::vector<std::string> mono = write_mono_files(dir, Stored::pcm24, 48000, signals);

    const RunResult whole =
        run_quelvanes({"--report", "whole.jsonl", "multi.wav", "-e", "sh", "-c",
                       "echo \"[$CHANNELS|$TRACK_GAINS|$TRACK_GAIN|$TRACK_PEAK|$TRACK_NEW_PEAK]\""},
                      in_folder(dir.path()));
    ASSERT_EQ(whole.exit_status, 0) << whole.err;
    EXPECT_EQ(std::count(whole.out.begin(), whole.out.end(), '\n'), 1) << whole.out;
    const RunResult split = run_quelvanes(with({"--report", "split.jsonl"}, mono), in_folder(dir.path()));

    std::vector<JsonValue> mono_files;
    JsonValue multi;
    for (const auto& [name, into] : {std::pair<std::string, bool>{"split.jsonl", true}, {"whole.jsonl", false}}) {
        const Bytes report = read_file(dir.file(name));
        std::istringstream lines(std::string(report.begin(), report.end()));
        std::string line;
        while (std::getline(lines, line)) {
            std::optional<JsonValue> object = parse_json(line);
            ASSERT_TRUE(object) << line;
            if ((*object)["type"].string != "file") continue;
            if (into) mono_files.push_back(*object); else multi = *object;
        }
    }
    ASSERT_EQ(mono_files.size(), 6u);
    const JsonValue& detail = multi["channels_detail"];
    ASSERT_EQ(detail.array.size(), 6u);
    std::string gains;
    size_t loudest = 0;
    for (size_t c = 0; c < 6; ++c) {
        SCOPED_TRACE(c);
        const JsonValue& channel = detail.array[c];
        EXPECT_EQ(channel["index"].number, static_cast<double>(c + 1));
        EXPECT_EQ(channel["role"].string, five_one.roles[c]);
        EXPECT_EQ(channel["track_gain_db"].number, mono_files[c]["track_gain_db"].number);
        EXPECT_EQ(channel["peak"].number, mono_files[c]["peak"].number);
        EXPECT_EQ(channel["new_peak"].number, mono_files[c]["new_peak"].number);
        EXPECT_EQ(channel["scale"].number, mono_files[c]["scale"].number);
        EXPECT_EQ(channel["dc_offset"].number, mono_files[c]["dc_offset_left"].number);
        EXPECT_TRUE(channel["weight"].is_null());
        char gain[32];
        std::snprintf(gain, sizeof gain, "%.2f", mono_files[c]["track_gain_db"].number);
        gains += (c == 0 ? "" : ",") + std::string(gain);
        if (mono_files[c]["track_gain_db"].number < mono_files[loudest]["track_gain_db"].number) loudest = c;
    }
    const JsonValue& lowest = mono_files[loudest];
    char expected[256];
    std::snprintf(expected, sizeof expected, "[6|%s|%.2f|%.0f|%.0f]\n", gains.c_str(), lowest["track_gain_db"].number,
                  lowest["peak"].number, lowest["new_peak"].number);
    EXPECT_EQ(whole.out, expected);
    EXPECT_EQ(multi["channels"].number, 6.0);
    EXPECT_EQ(multi["track_gain_db"].number, lowest["track_gain_db"].number);
    // Files of one and two channels are one track: no channel detail.
    EXPECT_TRUE(mono_files[0]["channels_detail"].is_null());
}

// The channels share the processors as files do, with the same results.
TEST(MultichannelInput, ResultsDoNotDependOnTheJobs) {
    TempDir dir;
    const std::vector<std::vector<double>> signals = channel_signals(12, 48000, 4.0);
    write_file(dir.file("multi.wav"), interleaved_file(seven_one_four, Stored::float32, 48000, signals));
    const RunResult one = run_quelvanes({"-j", "1", "multi.wav"}, in_folder(dir.path()));
    const RunResult eight = run_quelvanes({"-j", "8", "multi.wav"}, in_folder(dir.path()));
    EXPECT_EQ(one.err, eight.err);
    EXPECT_EQ(table_of(one.err).names.size(), 12u);
}

struct RefusalCase {
    const char* name;
    int channels;
    uint32_t mask;
    std::string message;   // on standard error
};

TEST(MultichannelInput, RefusesCountsBeyondItsReachNamingTheFileAndTheCount) {
    TempDir dir;
    const RefusalCase cases[] = {
        {"sixty_five", 65, 0, " Not able to analyse f.wav: it has 65 channels (at most 64 supported).\n"},
        {"zero", 0, 0, "ERROR: Wav file has an unusable channel count (0)\n Unrecognized file format for f.wav.\n"},
        {"mask_beyond_channels", 4, 0x3F,
         "ERROR: Wav file's channel mask 0x3F names more speakers (6) than the file has channels (4)\n"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        WavBuilder builder = WavBuilder{}.channels(c.channels);
        if (c.mask != 0) builder.extensible(c.mask);
        write_file(dir.file("f.wav"), builder.int_samples(std::vector<int32_t>(static_cast<size_t>(c.channels) * 4410, 100)).bytes());
        const RunResult run = run_quelvanes({"f.wav"}, in_folder(dir.path()));
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_TRUE(contains(run.err, c.message)) << run.err;
    }
    // The most channels a file may have.
    std::vector<std::vector<double>> signals = channel_signals(64, 8000, 0.5);
    write_file(dir.file("f.wav"), WavBuilder{}.channels(64).rate(8000).samples(interleave(signals)).bytes());
    const RunResult run = run_quelvanes({"f.wav"}, in_folder(dir.path()));
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(table_of(run.err).names.back(), "f.wav [64]");
}

#if QUELVANES_HAVE_LIBEBUR128

struct PeerDeleter {
    void operator()(ebur128_state* state) const { ebur128_destroy(&state); }
};

double peer_loudness(const std::vector<std::vector<double>>& signals, int rate, const std::vector<int>& roles) {
    std::unique_ptr<ebur128_state, PeerDeleter> peer(
        ebur128_init(static_cast<unsigned>(signals.size()), static_cast<unsigned long>(rate), EBUR128_MODE_I));
    for (size_t c = 0; c < roles.size(); ++c)
        EXPECT_EQ(ebur128_set_channel(peer.get(), static_cast<unsigned>(c), roles[c]), EBUR128_SUCCESS);
    const std::vector<double> samples = interleave(signals);
    EXPECT_EQ(ebur128_add_frames_double(peer.get(), samples.data(), signals[0].size()), EBUR128_SUCCESS);
    double lufs = 0.0;
    EXPECT_EQ(ebur128_loudness_global(peer.get(), &lufs), EBUR128_SUCCESS);
    return lufs;
}

// The first figure of the file's row in a loudness mode.
double printed_loudness(const std::string& console, const std::string& file) {
    std::istringstream lines(console);
    std::string line;
    while (std::getline(lines, line))
        if (line.size() > file.size() && line.compare(line.size() - file.size(), file.size(), file) == 0 &&
            line.find(" | ") != std::string::npos)
            return std::strtod(line.c_str(), nullptr);
    ADD_FAILURE() << console;
    return 0.0;
}

// The loudness of the album line.
double album_loudness(const std::string& console) {
    const size_t at = console.find(" Album as a ");
    if (at == std::string::npos) {
        ADD_FAILURE() << console;
        return 0.0;
    }
    return std::strtod(console.c_str() + console.find(": ", at) + 2, nullptr);
}

// The 5.1 file is one programme of its speakers: LFE left out, the back
// pair at 1.41; a poly file without a mask counts every track at 1.0.
TEST(MultichannelInput, LoudnessOfTheFileIsThatOfItsSpeakersAsThePeerWeighsThem) {
    TempDir dir;
    const std::vector<std::vector<double>> signals = channel_signals(6, 48000, 6.0);
    // Samples stored as floats, so that the peer meets the same values.
    std::vector<std::vector<double>> as_stored = signals;
    for (auto& channel : as_stored)
        for (double& v : channel) v = static_cast<double>(static_cast<float>(v));
    write_file(dir.file("surround.wav"), interleaved_file(five_one, Stored::float32, 48000, signals));
    write_file(dir.file("poly.wav"), WavBuilder{}.channels(6).rate(48000).float_format().samples(interleave(signals)).bytes());
    const std::vector<int> surround_roles = {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_UNUSED,
                                             EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND};
    const std::vector<int> tracks(6, EBUR128_LEFT);
    for (const char* mode : {"r128", "atsc", "rg2"}) {
        SCOPED_TRACE(mode);
        const RunResult surround = run_quelvanes({"--loudness", mode, "surround.wav"}, in_folder(dir.path()));
        const RunResult poly = run_quelvanes({"--loudness", mode, "poly.wav"}, in_folder(dir.path()));
        // Within 0.01 LU, and the row prints two decimals.
        EXPECT_NEAR(printed_loudness(surround.err, "surround.wav"), peer_loudness(as_stored, 48000, surround_roles),
                    0.015)
            << surround.err;
        EXPECT_NEAR(printed_loudness(poly.err, "poly.wav"), peer_loudness(as_stored, 48000, tracks), 0.015)
            << poly.err;
        // --roles names the poly file's channels in channel order: its
        // programme in the album then weighs them as speakers.
        const RunResult named = run_quelvanes({"--loudness", mode, "--roles", "L,R,C,LFE,Ls,Rs", "poly.wav"},
                                              in_folder(dir.path()));
        EXPECT_NEAR(album_loudness(named.err), peer_loudness(as_stored, 48000, surround_roles), 0.015) << named.err;
        EXPECT_NEAR(album_loudness(surround.err), peer_loudness(as_stored, 48000, surround_roles), 0.015);
    }
}

// In the loudness modes the file is one programme of its speakers, as its
// mono files are one channel set: the same album.
TEST(MultichannelInput, LoudnessAlbumIsThatOfItsMonoFilesAsAChannelSet) {
    TempDir dir;
    const std::vector<std::vector<double>> signals = channel_signals(8, 48000, 3.0);
    write_file(dir.file("multi.wav"), interleaved_file(seven_one, Stored::pcm24, 48000, signals));
    std::vector<std::string> mono;
    for (int c = 0; c < 8; ++c) {
        mono.push_back(seven_one.roles[static_cast<size_t>(c)] + ".wav");
        write_file(dir.file(mono.back()), WavBuilder{}.bits(24).rate(48000)
                                              .extensible(uint32_t{1} << (c < 6 ? c : c + 3))
                                              .samples(signals[static_cast<size_t>(c)]).bytes());
    }
    for (const char* mode : {"r128", "rg2"}) {
        SCOPED_TRACE(mode);
        const RunResult whole = run_quelvanes({"--loudness", mode, "multi.wav"}, in_folder(dir.path()));
        const RunResult split = run_quelvanes(with({"--loudness", mode}, mono), in_folder(dir.path()));
        EXPECT_EQ(album_loudness(whole.err), album_loudness(split.err)) << whole.err << split.err;
        EXPECT_EQ(table_of(whole.err).album.substr(table_of(whole.err).album.find("Recommended")),
                  table_of(split.err).album.substr(table_of(split.err).album.find("Recommended")));
    }
}

#endif

}  // namespace
