// The analysis pass end to end: the table for every input format, the album
// figures, the manual gain and clipping prevention, the DC columns, fast
// reading, standard input, the -x scale and every reason a file is dropped.
// Expected figures come from the samples the test wrote (peaks, means), from
// the clipping limit's definition (32767 / (peak + 1)), or from ffmpeg's
// loudness filter as a peer; never from the program's own output.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "e2e/known_audio.h"
#include "e2e/report_parsing.h"
#include "support/audio_fixtures.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using namespace e2e;

// ffmpeg's track gain for the file; mono is handed over as two equal channels,
// which the loudness measure treats as the mono signal.
std::optional<double> peer_track_gain(const std::string& path, int channels) {
    const std::string filters = channels == 1 ? "pan=stereo|c0=c0|c1=c0,replaygain" : "replaygain";
    const RunResult result = run_command({"ffmpeg", "-hide_banner", "-nostats", "-i", path, "-af",
                                          filters, "-f", "null", "-"});
    const size_t at = result.err.find("track_gain = ");
    if (result.exit_status != 0 || at == std::string::npos) return std::nullopt;
    return std::atof(result.err.c_str() + at + std::strlen("track_gain = "));
}

// Two implementations of the measure differ in rounding and filter precision.
constexpr double peer_tolerance_db = 0.15;

// ---- The row for every input format -------------------------------------------

enum class Container { wav, wav_extensible, aiff, aifc };

struct FormatCase {
    const char* name;
    Container container;
    int bits;
    bool is_float;
    int channels;
    const char* compression;  // AIFF-C only
};

constexpr FormatCase format_cases[] = {
    {"Wav8BitMono", Container::wav, 8, false, 1, ""},
    {"Wav16BitMono", Container::wav, 16, false, 1, ""},
    {"Wav16BitStereo", Container::wav, 16, false, 2, ""},
    {"Wav24BitMono", Container::wav, 24, false, 1, ""},
    {"Wav32BitStereo", Container::wav, 32, false, 2, ""},
    {"WavFloatMono", Container::wav, 32, true, 1, ""},
    {"WavFloatStereo", Container::wav, 32, true, 2, ""},
    {"Extensible16BitMono", Container::wav_extensible, 16, false, 1, ""},
    {"Extensible24BitStereo", Container::wav_extensible, 24, false, 2, ""},
    {"ExtensibleFloatStereo", Container::wav_extensible, 32, true, 2, ""},
    {"Aiff8BitMono", Container::aiff, 8, false, 1, ""},
    {"Aiff16BitMono", Container::aiff, 16, false, 1, ""},
    {"Aiff16BitStereo", Container::aiff, 16, false, 2, ""},
    {"AifcNone8BitMono", Container::aifc, 8, false, 1, "NONE"},
    {"AifcNone16BitStereo", Container::aifc, 16, false, 2, "NONE"},
    {"AifcSowtMono", Container::aifc, 16, false, 1, "sowt"},
    {"AifcSowtStereo", Container::aifc, 16, false, 2, "sowt"},
};

// A 997 Hz tone at half of full scale, 2 s, with a DC offset of +1/1000 of
// full scale on the left and -2/1000 on the right.
KnownAudio format_file(const FormatCase& c) {
    std::vector<double> signal = sine_wave(997.0, 0.5, 44100, 88200, c.channels);
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] += i % static_cast<size_t>(c.channels) == 0 ? 0.001 : -0.002;

    KnownAudio audio;
    audio.channels = c.channels;
    const uint32_t mask = c.channels == 1 ? 0x4 : 0x3;
    if (c.is_float) {
        WavBuilder builder;
        builder.channels(c.channels);
        if (c.container == Container::wav_extensible) builder.extensible(mask, true);
        else builder.float_format();
        audio.file = builder.samples(signal).bytes();
        for (double v : signal) audio.decoded.push_back(static_cast<float>(v));
        return audio;
    }
    const std::vector<int32_t> values = quantized(signal, c.bits);
    audio.decoded = decoded_integers(values, c.bits);
    if (c.container == Container::wav || c.container == Container::wav_extensible) {
        WavBuilder builder;
        builder.channels(c.channels).bits(c.bits);
        if (c.container == Container::wav_extensible) builder.extensible(mask);
        audio.file = builder.int_samples(values).bytes();
    } else {
        AiffBuilder builder;
        builder.channels(c.channels).bits(c.bits);
        if (c.container == Container::aifc) builder.aifc(c.compression);
        audio.file = builder.int_samples(values).bytes();
    }
    return audio;
}

void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.name; }

class FormatRow : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatRow, PrintsHeaderRowAndSingleFileAlbum) {
    const FormatCase& c = GetParam();
    TempDir dir;
    const bool is_aiff = c.container == Container::aiff || c.container == Container::aifc;
    const std::string name = std::string(c.name) + (is_aiff ? ".aif" : ".wav");
    const KnownAudio audio = format_file(c);
    write_file(dir.file(name), audio.file);

    const RunResult run = run_quelvanes({name}, in_folder(dir.path()));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(count_of(run.err, table_header), 1u) << run.err;
    const std::vector<TableRow> rows = table_rows(run.err);
    ASSERT_EQ(rows.size(), 1u) << run.err;
    const TableRow& row = rows[0];
    EXPECT_LT(run.err.find(table_header), run.err.find(row.text));
    EXPECT_EQ(row.track, name);

    EXPECT_EQ(printed("%.0f", row.peak), printed("%.0f", audio.peak()));
    EXPECT_EQ(row.left_dc, audio.dc_column(0));
    EXPECT_EQ(row.right_dc, audio.dc_column(1));
    if (c.channels == 1) {
        EXPECT_EQ(row.right_dc, 0);
    }
    // The gain is printed to 0.01 dB; scale and new peak follow from it.
    const double scale = std::pow(10.0, row.gain / 20.0);
    EXPECT_NEAR(row.scale, scale, 0.006);
    EXPECT_NEAR(row.new_peak, audio.rewrite_peak() * scale, 1.0 + 0.0006 * row.new_peak);

    // One file: the album gain is its track gain, limited by its own peak.
    const std::vector<std::string> album = album_lines(run.err);
    ASSERT_EQ(album.size(), 1u) << run.err;
    EXPECT_DOUBLE_EQ(album_gain_of(album[0]), row.gain);
    EXPECT_EQ(count_of(run.err, completion), 1u);

    if (!command_available("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed (apt-get install ffmpeg): gain not compared with a peer";
    const std::optional<double> peer = peer_track_gain(dir.file(name), c.channels);
    ASSERT_TRUE(peer.has_value());
    EXPECT_NEAR(row.gain, *peer, peer_tolerance_db);
}

INSTANTIATE_TEST_SUITE_P(EveryInputFormat, FormatRow, testing::ValuesIn(format_cases),
                         [](const testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

// ---- Album figures --------------------------------------------------------------

TEST(AlbumFigures, ThreeFilesTakeTheLowestTrackGain) {
    TempDir dir;
    const std::vector<std::pair<std::string, double>> tracks = {
        {"one.wav", -3.1}, {"two.wav", -7.4}, {"three.wav", -5.0}};
    std::vector<KnownAudio> audio;
    for (size_t i = 0; i < tracks.size(); ++i) {
        audio.push_back(clip_limited_float(tracks[i].second, static_cast<uint32_t>(i + 3)));
        write_file(dir.file(tracks[i].first), audio.back().file);
    }

    const RunResult run = run_quelvanes({"one.wav", "two.wav", "three.wav"}, in_folder(dir.path()));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(count_of(run.err, table_header), 1u);
    const std::vector<TableRow> rows = table_rows(run.err);
    ASSERT_EQ(rows.size(), 3u) << run.err;
    for (size_t i = 0; i < tracks.size(); ++i) {
        EXPECT_EQ(rows[i].text, clip_limited_row(audio[i], tracks[i].first));
        EXPECT_EQ(printed("%+.2f", rows[i].gain), printed("%+.2f", tracks[i].second));
    }
    EXPECT_TRUE(contains(run.err, " Recommended Album Gain:  -7.40 dB\tScale: 0.4266\n\n")) << run.err;
    EXPECT_EQ(album_lines(run.err).size(), 1u);
}

// The clipping limits above would hide which track gain the album takes;
// here no file comes near its limit, so only the lowest gain decides.
TEST(AlbumFigures, LowestGainWinsWhenNoFileIsLimited) {
    TempDir dir;
    const std::vector<std::pair<std::string, double>> tracks = {
        {"quiet.wav", 0.05}, {"loudest.wav", 0.1}, {"middle.wav", 0.07}};
    for (size_t i = 0; i < tracks.size(); ++i) {
        const auto seed = static_cast<uint32_t>(i + 30);
        const std::vector<double> samples = noise(tracks[i].second, 44100, 1, seed);
        write_file(dir.file(tracks[i].first), WavBuilder{}.samples(samples).bytes());
    }

    const RunResult run = run_quelvanes({"quiet.wav", "loudest.wav", "middle.wav"}, in_folder(dir.path()));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const std::vector<TableRow> rows = table_rows(run.err);
    ASSERT_EQ(rows.size(), 3u) << run.err;
    for (const TableRow& row : rows) {
        SCOPED_TRACE(row.track);
        EXPECT_GT(row.gain, 1.0);
        EXPECT_LT(row.new_peak, 32000.0);
    }
    EXPECT_GT(rows[0].gain, rows[2].gain);
    EXPECT_GT(rows[2].gain, rows[1].gain);
    const std::vector<std::string> album = album_lines(run.err);
    ASSERT_EQ(album.size(), 1u) << run.err;
    EXPECT_DOUBLE_EQ(album_gain_of(album[0]), rows[1].gain);
}

// A 16-bit file of quiet noise with one sample at 30000: its measured gain is
// far above the clipping limit of its peak.
KnownAudio file_that_would_clip() {
    std::vector<int32_t> values = quantized(noise(0.05, 88200, 1, 11), 16);
    values[40000] = 30000;
    return wav16(values);
}

// A row whose gain the peak set, not the loudness, is marked on the line
// below it; -n, which lets the gain be, marks nothing.
TEST(ManualGainAndClipping, LimitedRowsAreMarked) {
    TempDir dir;
    const KnownAudio limited = clip_limited_float(-3.1, 31);
    write_file(dir.file("limited.wav"), limited.file);
    write_file(dir.file("free.wav"), WavBuilder{}.samples(noise(0.3, 22050, 1, 4)).bytes());
    const std::string mark = "           (clip limited)\n";

    const RunResult run = run_quelvanes({"limited.wav", "free.wav"}, in_folder(dir.path()));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_TRUE(contains(run.err, clip_limited_row(limited, "limited.wav") + mark)) << run.err;
    EXPECT_EQ(count_of(run.err, mark), 1u) << run.err;

    const RunResult unlimited = run_quelvanes({"-n", "limited.wav"}, in_folder(dir.path()));
    EXPECT_FALSE(contains(unlimited.err, mark)) << unlimited.err;
}

TEST(ManualGainAndClipping, GainIsShiftedFirstThenLimitedByThePeak) {
    TempDir dir;
    const KnownAudio audio = file_that_would_clip();
    write_file(dir.file("loud.wav"), audio.file);
    const double limit = clip_limit(audio.rewrite_peak());
    const double limit_gain = 20.0 * std::log10(limit);

    // Without clipping prevention the row shows the measured gain itself.
    const RunResult unlimited = run_quelvanes({"-n", "loud.wav"}, in_folder(dir.path()));
    ASSERT_EQ(unlimited.exit_status, 0) << unlimited.err;
    const std::vector<TableRow> unlimited_rows = table_rows(unlimited.err);
    ASSERT_EQ(unlimited_rows.size(), 1u) << unlimited.err;
    const double measured = unlimited_rows[0].gain;
    // The fixture clips as it is, but no longer 20 dB lower.
    ASSERT_GT(measured, limit_gain + 1.0);
    ASSERT_LT(measured - 20.0, limit_gain - 1.0);
    EXPECT_GT(unlimited_rows[0].new_peak, 32767.0);
    if (command_available("ffmpeg")) {
        const std::optional<double> peer = peer_track_gain(dir.file("loud.wav"), 1);
        ASSERT_TRUE(peer.has_value());
        EXPECT_NEAR(measured, *peer, peer_tolerance_db);
    }

    struct Case {
        const char* name;
        std::vector<std::string> options;
        double manual_gain;
        bool clip_prevention;
    };
    const Case cases[] = {
        {"limited by default", {}, 0.0, true},
        {"positive manual gain cancelled by the limit", {"-g", "12"}, 12.0, true},
        {"manual gain that clips less still limited", {"-g", "-5"}, -5.0, true},
        {"lowest manual gain", {"-g", "-20"}, -20.0, true},
        {"raised without clipping prevention", {"-n", "-g", "12"}, 12.0, false},
        {"lowered without clipping prevention", {"-n", "-g", "-20"}, -20.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.options;
        args.push_back("loud.wav");
        const RunResult run = run_quelvanes(args, in_folder(dir.path()));
        ASSERT_EQ(run.exit_status, 0) << run.err;
        const std::vector<TableRow> rows = table_rows(run.err);
        ASSERT_EQ(rows.size(), 1u) << run.err;
        const std::vector<std::string> album = album_lines(run.err);
        ASSERT_EQ(album.size(), 1u) << run.err;

        const double wanted = measured + c.manual_gain;
        if (c.clip_prevention && wanted >= limit_gain) {
            // The scale becomes the limit, the new peak just under full scale.
            EXPECT_EQ(rows[0].text, row_text(limit_gain, audio.peak(), limit, audio.rewrite_peak() * limit,
                                             audio.dc_column(0), 0, "loud.wav"));
            EXPECT_LT(audio.rewrite_peak() * limit, 32767.0);
            EXPECT_EQ(album[0], recommended_line(limit_gain, limit));
        } else {
            // The measured gain is a multiple of 0.01 dB, so the shift is exact.
            EXPECT_NEAR(rows[0].gain, wanted, 0.0051);
            EXPECT_NEAR(rows[0].new_peak, audio.rewrite_peak() * std::pow(10.0, wanted / 20.0),
                        1.0 + 0.0006 * rows[0].new_peak);
            EXPECT_DOUBLE_EQ(album_gain_of(album[0]), rows[0].gain);
        }
    }
}

// ---- DC columns and the no-adjustment rule ------------------------------------

struct DcCase {
    const char* name;
    double left_steps, right_steps;
    int left_column, right_column;
    bool work_needed;
};

constexpr DcCase dc_cases[] = {
    {"NoOffset", 0.0, 0.0, 0, 0, false},
    {"OneStepLeft", 1.5, 0.0, -1, 0, false},
    {"MinusOneStepRight", 0.0, -1.5, 0, 1, false},
    {"TwoStepsLeft", 2.5, 0.0, -2, 0, true},
    {"MinusTwoStepsRight", 0.0, -2.5, 0, 2, true},
    // +-1/1000 of full scale: 32.768 steps, printed negated and truncated.
    {"OneThousandthOfFullScale", 32.768, -32.768, -32, 32, true},
};

void PrintTo(const DcCase& c, std::ostream* out) { *out << c.name; }

class DcColumns : public testing::TestWithParam<DcCase> {};

TEST_P(DcColumns, PrintTheNegatedMeanAndDecideWhetherWorkIsNeeded) {
    const DcCase& c = GetParam();
    TempDir dir;
    const KnownAudio audio = near_zero_gain_file(c.left_steps, c.right_steps);
    ASSERT_EQ(audio.dc_column(0), c.left_column);
    ASSERT_EQ(audio.dc_column(1), c.right_column);
    write_file(dir.file("dc.wav"), audio.file);

    const RunResult run = run_quelvanes({"dc.wav"}, in_folder(dir.path()));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const std::vector<TableRow> rows = table_rows(run.err);
    ASSERT_EQ(rows.size(), 1u) << run.err;
    EXPECT_EQ(rows[0].text, clip_limited_row(audio, "dc.wav"));

    const double limit = clip_limit(audio.rewrite_peak());
    ASSERT_LT(std::fabs(20.0 * std::log10(limit)), 0.1);
    if (c.work_needed) {
        EXPECT_TRUE(contains(run.err, clip_limited_album_line(audio) + "\n")) << run.err;
        EXPECT_FALSE(contains(run.err, no_adjustment));
    } else {
        EXPECT_TRUE(contains(run.err, no_adjustment)) << run.err;
        EXPECT_TRUE(album_lines(run.err).empty());
    }
    EXPECT_EQ(count_of(run.err, completion), 1u);

    // -p shows no offsets; whether work is needed still follows the measured ones.
    const RunResult hidden = run_quelvanes({"-p", "dc.wav"}, in_folder(dir.path()));
    const std::vector<TableRow> hidden_rows = table_rows(hidden.err);
    ASSERT_EQ(hidden_rows.size(), 1u) << hidden.err;
    EXPECT_EQ(hidden_rows[0].left_dc, 0);
    EXPECT_EQ(hidden_rows[0].right_dc, 0);
}

INSTANTIATE_TEST_SUITE_P(Offsets, DcColumns, testing::ValuesIn(dc_cases),
                         [](const testing::TestParamInfo<DcCase>& info) { return info.param.name; });

// ---- Fast reading -----------------------------------------------------------

TEST(FastReading, OnlyFilesOverTheThresholdAreSampledWithoutDc) {
    TempDir dir;
    // 16-bit stereo: 2,048,000 frames are exactly 8,192,000 data bytes.
    constexpr size_t threshold_frames = 2048000;
    auto make = [&](const std::string& name, size_t frames) {
        std::vector<double> signal = sine_wave(997.0, 0.5, 44100, frames, 2);
        for (double& v : signal) v += 0.001;
        const std::vector<int32_t> values = quantized(signal, 16);
        KnownAudio audio = wav16(values, 2);
        write_file(dir.file(name), audio.file);
        return audio;
    };
    const KnownAudio at_threshold = make("at.wav", threshold_frames);
    const KnownAudio over = make("over.wav", threshold_frames + 1);
    ASSERT_EQ(at_threshold.dc_column(0), -32);
    ASSERT_EQ(over.dc_column(0), -32);

    struct Case {
        const char* name;
        std::vector<std::string> args;
        int expected_dc;
    };
    const Case cases[] = {
        {"at the threshold, read in full", {"-s", "at.wav"}, -32},
        {"one frame over, sampled", {"-s", "over.wav"}, 0},
        {"one frame over without -s, read in full", {"over.wav"}, -32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult run = run_quelvanes(c.args, in_folder(dir.path()));
        ASSERT_EQ(run.exit_status, 0) << run.err;
        const std::vector<TableRow> rows = table_rows(run.err);
        ASSERT_EQ(rows.size(), 1u) << run.err;
        EXPECT_EQ(rows[0].left_dc, c.expected_dc);
        EXPECT_EQ(rows[0].right_dc, c.expected_dc);
        // Sampled blocks may miss the very largest sample of the tone.
        EXPECT_NEAR(rows[0].peak, over.peak(), 16.0);
    }
}

// ---- Standard input ---------------------------------------------------------

TEST(StandardInput, AnalysesTheStreamAloneAndIgnoresLaterArguments) {
    TempDir dir;
    std::vector<double> signal = sine_wave(997.0, 0.5, 44100, 44100);
    for (double& v : signal) v += 0.001;
    const KnownAudio streamed = wav16(quantized(signal, 16));
    write_file(dir.file("later.wav"), streamed.file);

    const std::string stream(streamed.file.begin(), streamed.file.end());
    const RunResult run = run_quelvanes({"-", "later.wav"}, in_folder(dir.path(), stream));
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(count_of(run.err, table_header), 1u) << run.err;
    const std::vector<TableRow> rows = table_rows(run.err);
    ASSERT_EQ(rows.size(), 1u) << run.err;
    EXPECT_EQ(rows[0].track, "-");
    EXPECT_EQ(rows[0].left_dc, -32);
    EXPECT_EQ(printed("%.0f", rows[0].peak), printed("%.0f", streamed.peak()));
    EXPECT_TRUE(album_lines(run.err).empty()) << run.err;
    EXPECT_FALSE(contains(run.err, no_adjustment));
    EXPECT_FALSE(contains(run.err, completion));
    EXPECT_TRUE(run.out.empty());
}

TEST(StandardInput, StreamsWithoutLengthOrWithGainChunkAreMeasured) {
    std::vector<double> signal = sine_wave(997.0, 0.5, 44100, 44100, 2);
    for (size_t i = 0; i < signal.size(); ++i) signal[i] += i % 2 == 0 ? 0.001 : -0.002;
    const std::vector<int32_t> values = quantized(signal, 16);
    const KnownAudio reference = wav16(values, 2);

    struct Case {
        const char* name;
        Bytes stream;
    };
    const Case cases[] = {
        // A writer that cannot seek back leaves the data size at 0.
        {"no declared length", WavBuilder{}.channels(2).data_size(0).int_samples(values).bytes()},
        {"gain chunk present", WavBuilder{}.channels(2).gain_chunk(0.5).int_samples(values).bytes()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stream(c.stream.begin(), c.stream.end());
        const RunResult run = run_quelvanes({"-"}, in_folder(".", stream));
        EXPECT_EQ(run.exit_status, 0) << run.err;
        const std::vector<TableRow> rows = table_rows(run.err);
        ASSERT_EQ(rows.size(), 1u) << run.err;
        EXPECT_EQ(rows[0].left_dc, reference.dc_column(0));
        EXPECT_EQ(rows[0].right_dc, reference.dc_column(1));
        EXPECT_EQ(rows[0].right_dc, 65);
    }
}

TEST(StandardInput, FailedAnalysisExitsWithOne) {
    const Bytes too_short = WavBuilder{}.samples(noise(0.25, 1000)).bytes();
    struct Case {
        const char* name;
        std::string stream;
        std::string message;
    };
    const Case cases[] = {
        {"not audio", "plain text, not a sound file\n", " Unrecognized file format for -.\n"},
        {"no complete window", std::string(too_short.begin(), too_short.end()),
         " Not enough audio in - to measure (less than 50 ms), skipping it.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult run = run_quelvanes({"-"}, in_folder(".", c.stream));
        EXPECT_EQ(run.exit_status, 1) << run.err;
        EXPECT_TRUE(contains(run.err, c.message)) << run.err;
        EXPECT_TRUE(table_rows(run.err).empty());
    }
}

// ---- -x -----------------------------------------------------------------------

TEST(PrintScale, EachAlbumsScaleIsALine) {
    TempDir dir;
    const KnownAudio first = clip_limited_float(-3.1, 5);
    const KnownAudio second = clip_limited_float(-7.4, 6);
    write_file(dir.file("first.wav"), first.file);
    fs::create_directory(dir.file("more"));
    write_file(dir.file("more/second.wav"), second.file);

    const RunResult run = run_quelvanes({"-x", "first.wav", "more"}, in_folder(dir.path()));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out,
              printed("%8.6lf\n", clip_limit(first.rewrite_peak())) +
                           printed("%8.6lf\n", clip_limit(second.rewrite_peak())));
}

// ---- Files the analysis drops -------------------------------------------------

TEST(ShortFiles, FileWithoutOneCompleteWindowIsDropped) {
    TempDir dir;
    // 50 ms at 44100 Hz are 2205 frames.
    write_file(dir.file("short.wav"), WavBuilder{}.samples(noise(0.25, 2204, 1, 2)).bytes());
    write_file(dir.file("empty.wav"), WavBuilder{}.samples({}).bytes());
    write_file(dir.file("window.wav"), WavBuilder{}.samples(noise(0.25, 2205, 1, 3)).bytes());
    const KnownAudio loud = clip_limited_float(-3.1, 4);
    write_file(dir.file("loud.wav"), loud.file);

    const RunResult run = run_quelvanes({"short.wav", "window.wav", "empty.wav", "loud.wav"},
                                        in_folder(dir.path()));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    for (const char* name : {"short.wav", "empty.wav"}) {
        const std::string message =
            message_for(" Not enough audio in %s to measure (less than 50 ms), skipping it.\n", name);
        EXPECT_EQ(count_of(run.err, message), 1u) << run.err;
    }
    EXPECT_EQ(count_of(run.err, table_header), 1u);
    // The header comes at the first file that reaches the engine, dropped or not.
    EXPECT_LT(run.err.find(table_header), run.err.find(" Not enough audio in short.wav"));
    const std::vector<TableRow> rows = table_rows(run.err);
    ASSERT_EQ(rows.size(), 2u) << run.err;
    EXPECT_EQ(rows[0].track, "window.wav");
    EXPECT_EQ(rows[1].text, clip_limited_row(loud, "loud.wav"));
    EXPECT_EQ(album_lines(run.err), std::vector<std::string>{clip_limited_album_line(loud)});
}

TEST(MixedRates, EachFileIsMeasuredAtItsOwnRateWithOneWarning) {
    TempDir dir;
    write_file(dir.file("a44.wav"), WavBuilder{}.rate(44100).samples(noise(0.25, 44100, 1, 7)).bytes());
    write_file(dir.file("b48.wav"), WavBuilder{}.rate(48000).samples(noise(0.25, 48000, 1, 8)).bytes());
    write_file(dir.file("c44.wav"), WavBuilder{}.rate(44100).samples(noise(0.25, 44100, 1, 9)).bytes());
    write_file(dir.file("d32.wav"), WavBuilder{}.rate(32000).samples(noise(0.25, 32000, 1, 10)).bytes());

    const RunResult album =
        run_quelvanes({"a44.wav", "b48.wav", "c44.wav", "d32.wav"}, in_folder(dir.path()));
    ASSERT_EQ(album.exit_status, 0) << album.err;
    size_t warnings = 0;
    for (const std::string& line : lines_of(album.err))
        if (line.rfind("Warning: ", 0) == 0) ++warnings;
    EXPECT_EQ(warnings, 1u) << album.err;
    EXPECT_EQ(count_of(album.err, table_header), 1u);
    const std::vector<TableRow> rows = table_rows(album.err);
    ASSERT_EQ(rows.size(), 4u) << album.err;

    // Each row is what the file gets in an album of its own.
    for (const TableRow& row : rows) {
        SCOPED_TRACE(row.track);
        const RunResult alone = run_quelvanes({row.track}, in_folder(dir.path()));
        const std::vector<TableRow> alone_rows = table_rows(alone.err);
        ASSERT_EQ(alone_rows.size(), 1u) << alone.err;
        EXPECT_EQ(row.text, alone_rows[0].text);
    }
}

struct DroppedFileCase {
    const char* name;
    // Writes the file the analysis must drop; false when that cannot be arranged here.
    bool (*make)(const std::string& path);
    const char* message;
    int exit_status;
};

bool make_unreadable(const std::string& path) {
    if (geteuid() == 0) return false;
    write_file(path, WavBuilder{}.samples(noise(0.25, 4410)).bytes());
    return ::chmod(path.c_str(), 0) == 0;
}

// A bound socket exists to stat, but no one, root included, can open it as a file.
bool make_socket(const std::string& path) {
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

bool make_text(const std::string& path) {
    write_file(path, Bytes{'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o', '\n'});
    return true;
}

bool make_processed(const std::string& path) {
    write_file(path, WavBuilder{}.gain_chunk(0.5).samples(noise(0.25, 4410)).bytes());
    return true;
}

bool make_sixty_five_channels(const std::string& path) {
    write_file(path, WavBuilder{}.channels(65).samples(noise(0.25, 4410, 65)).bytes());
    return true;
}

bool make_three_channels_four_speakers(const std::string& path) {
    write_file(path, WavBuilder{}.channels(3).extensible(0xF).samples(noise(0.25, 4410, 3)).bytes());
    return true;
}

bool make_odd_rate(const std::string& path) {
    write_file(path, WavBuilder{}.rate(44000).samples(noise(0.25, 4400)).bytes());
    return true;
}

const DroppedFileCase dropped_file_cases[] = {
    {"Unreadable", make_unreadable, " Not able to open input file %s: Permission denied.\n", 1},
    {"Socket", make_socket, " Not able to open input file %s: No such device or address.\n", 1},
    {"NotAudio", make_text, " Unrecognized file format for %s.\n", 1},
    // A skip by rule, not a failure.
    {"AlreadyProcessed", make_processed, " Skipping File %s, it has already been processed.\n", 0},
    {"SixtyFiveChannels", make_sixty_five_channels,
     " Not able to analyse %s: it has 65 channels (at most 64 supported).\n", 1},
    {"ThreeChannelsMaskOfFourSpeakers", make_three_channels_four_speakers, " Unrecognized file format for %s.\n", 1},
    {"RateNotSupported", make_odd_rate,
     " Error Initializing Gain Analysis (non-standard samplerate?): %s has a sample rate of 44000 Hz.\n", 1},
};

void PrintTo(const DroppedFileCase& c, std::ostream* out) { *out << c.name; }

class DroppedFile : public testing::TestWithParam<DroppedFileCase> {};

TEST_P(DroppedFile, IsReportedAndLeavesTheAlbumToTheOthers) {
    const DroppedFileCase& c = GetParam();
    TempDir dir;
    if (!c.make(dir.file("bad.wav"))) GTEST_SKIP() << "this case cannot be arranged (running as root?)";
    const KnownAudio good = clip_limited_float(-3.1, 12);
    write_file(dir.file("good.wav"), good.file);
    const std::string message = message_for(c.message, "bad.wav");

    for (const bool bad_first : {true, false}) {
        SCOPED_TRACE(bad_first ? "dropped file first" : "dropped file last");
        const std::vector<std::string> args = bad_first ? std::vector<std::string>{"bad.wav", "good.wav"}
                                                        : std::vector<std::string>{"good.wav", "bad.wav"};
        const RunResult run = run_quelvanes(args, in_folder(dir.path()));
        EXPECT_EQ(run.exit_status, c.exit_status) << run.err;
        EXPECT_EQ(count_of(run.err, message), 1u) << run.err;
        EXPECT_EQ(count_of(run.err, table_header), 1u) << run.err;
        if (bad_first) {
            EXPECT_LT(run.err.find(message), run.err.find(table_header));
        }
        const std::vector<TableRow> rows = table_rows(run.err);
        ASSERT_EQ(rows.size(), 1u) << run.err;
        EXPECT_EQ(rows[0].text, clip_limited_row(good, "good.wav"));
        EXPECT_EQ(album_lines(run.err), std::vector<std::string>{clip_limited_album_line(good)});
    }
}

INSTANTIATE_TEST_SUITE_P(EveryReason, DroppedFile, testing::ValuesIn(dropped_file_cases),
                         [](const testing::TestParamInfo<DroppedFileCase>& info) { return info.param.name; });

TEST(AlreadyProcessed, ForceAnalysesAFileWithAGainChunk) {
    TempDir dir;
    const KnownAudio plain = clip_limited_float(-5.0, 13);
    std::vector<double> samples;
    for (double v : plain.decoded) samples.push_back(v);
    write_file(dir.file("done.wav"), WavBuilder{}.float_format().gain_chunk(0.5).samples(samples).bytes());

    const RunResult run = run_quelvanes({"--force", "done.wav"}, in_folder(dir.path()));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_FALSE(contains(run.err, "Skipping File"));
    const std::vector<TableRow> rows = table_rows(run.err);
    ASSERT_EQ(rows.size(), 1u) << run.err;
    EXPECT_EQ(rows[0].text, clip_limited_row(plain, "done.wav"));
}

}  // namespace
