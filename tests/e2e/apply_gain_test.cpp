// The apply and undo pass end to end: the rewritten samples, the recorded
// gain value, the output formats, the limiter, DC removal, standard output
// and the progress line. Expected samples come from the input samples, the
// scale and the quantiser's definition (rounding offset, nearest with ties to
// even, arithmetic shift, clamp), never from the program's own output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "support/audio_fixtures.h"
#include "support/decoded_audio.h"
#include "support/json_value.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

// ---- The quantiser, worked out from its definition ------------------------

struct OutputCode {
    int code;
    int bits;
    double low, high;
};

constexpr OutputCode output_codes[] = {
    {1, 8, -128, 127},
    {2, 16, -32768, 32767},
    {3, 24, -8388608, 8388607},
    {4, 32, -2147483647, 2147483647},
    {5, 32, -1.0, 1.0},
    {6, 16, -32768, 32767},
};

const OutputCode& output_code(int code) { return output_codes[code - 1]; }

struct ExpectedSample {
    double value;
    bool near_boundary;  // the scale's last bits could tip it by one step
};

// x is the sample after DC removal, scaling and the limiter, full scale 1.0.
ExpectedSample quantise(double x, int code) {
    const OutputCode& out = output_code(code);
    if (code == 5) return {static_cast<float>(std::fmin(std::fmax(x, -1.0), 1.0)), false};
    double y = std::fmin(std::fmax(x * 2147483648.0, -4294967296.0), 4294967296.0);
    const int k = (32 - out.bits) % 32;
    const double offset = 0.5 * static_cast<double>((uint64_t{1} << k) - 1);
    const double t = y + offset;
    const int64_t q = std::llrint(t);  // nearest, ties to even
    const int shift = 32 - out.bits;
    const double step = std::ldexp(1.0, shift);
    const double to_boundary = std::fmod(std::fabs(t + 0.5), step);
    const bool near = to_boundary < 1e-3 || to_boundary > step - 1e-3;
    double v = static_cast<double>(q >> shift);
    v = std::fmin(std::fmax(v, out.low), out.high);
    return {v, near};
}

void expect_samples(const std::vector<double>& actual, const std::vector<ExpectedSample>& expected,
                    const std::string& what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    int reported = 0;
    for (size_t i = 0; i < actual.size() && reported < 8; ++i) {
        const double allowed = expected[i].near_boundary ? 1.0 : 0.0;
        if (std::fabs(actual[i] - expected[i].value) > allowed) {
            ADD_FAILURE() << what << ": sample " << i << " is " << actual[i] << ", expected "
                          << expected[i].value;
            ++reported;
        }
    }
}

// ---- Fixtures -------------------------------------------------------------

// Deterministic integer noise in [-amplitude, amplitude], plus dc.
std::vector<int32_t> integer_noise(size_t count, int32_t amplitude, int32_t dc, uint32_t seed) {
    std::vector<int32_t> values(count);
    uint32_t state = seed;
    for (auto& v : values) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<int32_t>(state >> 8) % (amplitude + 1) * ((state & 1) ? 1 : -1) + dc;
    }
    return values;
}

// Quiet noise (ReplayGain wants well over +6 dB for it) with one sample of
// exactly half full scale: clipping prevention then sets the album scale to
// 32767 / (16383.5 + 1), whatever the loudness measurement says.
constexpr int32_t spike = 16384;
const double peak_limited_scale = 32767.0 / (0.5 * 32767.0 + 1.0);

std::vector<int32_t> peak_limited_signal(size_t frames, int channels, int32_t dc, uint32_t seed) {
    std::vector<int32_t> values = integer_noise(frames * static_cast<size_t>(channels), 300, dc, seed);
    values[frames / 2 * static_cast<size_t>(channels)] = spike;
    return values;
}

std::vector<double> full_scale(const std::vector<int32_t>& values, int bits) {
    std::vector<double> result;
    for (int32_t v : values) result.push_back(std::ldexp(static_cast<double>(v), 1 - bits));
    return result;
}

// The clipping limit of samples (full scale 1.0) once the rewrite has taken
// the given offsets away, on the 16-bit scale of the peaks.
double limit_after_removing(const std::vector<double>& interleaved, int channels,
                            const std::vector<double>& dc) {
    double largest = 0.0;
    for (size_t i = 0; i < interleaved.size(); ++i)
        largest = std::max(largest, std::fabs(interleaved[i] * 32767.0 -
                                              dc[i % static_cast<size_t>(channels)] * 32767.0));
    return 32767.0 / (largest + 1.0);
}

// Channel means as the analysis sums them: the reader's values, in order.
std::vector<double> channel_sums(const std::vector<double>& interleaved, int channels) {
    std::vector<double> sums(static_cast<size_t>(channels), 0.0);
    for (size_t i = 0; i < interleaved.size(); ++i) sums[i % static_cast<size_t>(channels)] += interleaved[i];
    return sums;
}

std::vector<ExpectedSample> expected_output(const std::vector<double>& interleaved, int channels,
                                            const std::vector<double>& dc, double scale, int code,
                                            bool limiter = false) {
    std::vector<ExpectedSample> result;
    for (size_t i = 0; i < interleaved.size(); ++i) {
        double x = (interleaved[i] - dc[i % static_cast<size_t>(channels)]) * scale;
        if (limiter) {
            if (x < -0.5) x = 0.5 * std::tanh(2.0 * (x + 0.5)) - 0.5;
            else if (x > 0.5) x = 0.5 * std::tanh(2.0 * (x - 0.5)) + 0.5;
        }
        result.push_back(quantise(x, code));
    }
    return result;
}

bool temporary_files_in(const std::string& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind("quelvane.tmp", 0) == 0) return true;
    return false;
}

// ---- Undo runs --------------------------------------------------------------

TEST(ApplyGainUndo, HalfRecordedScaleIsUndoneThenSkippedThenForced) {
    TempDir dir;
    const std::string file = dir.file("a.wav");
    const std::string log = dir.file("log.txt");
    const std::vector<int32_t> values = {1000, -1000, 12345, -16384, 16383, 7, 0, -1};
    write_file(file, WavBuilder{}.channels(2).gain_chunk(0.5).int_samples(values).bytes());
    const std::vector<double> input = full_scale(values, 16);

    RunOptions on_terminal = in_folder(dir.path());
    on_terminal.stderr_on_terminal = true;   // where the progress display is shown
    RunResult first = run_quelvanes({"--undo-gain", "-f", log, "a.wav"}, on_terminal);
    EXPECT_EQ(first.exit_status, 0) << first.err;
    EXPECT_TRUE(contains(first.err, "                                             \r"
                                    " Applying Gain of +6.02 dB to file: a.wav\n")) << first.err;
    EXPECT_TRUE(contains(first.err, "This file 100% done\r")) << first.err;
    EXPECT_FALSE(contains(first.err, "All files")) << "an undo run has no album total";
    EXPECT_FALSE(contains(first.err, "Error processing GAIN")) << first.err;
    DecodedAudio undone = decode_wav(read_file(file));
    ASSERT_TRUE(undone.gain.has_value());
    EXPECT_EQ(*undone.gain, 1.0);
    EXPECT_EQ(undone.header_length, 60u) << "the gain chunk stays where it was";
    expect_samples(undone.samples, expected_output(input, 2, {0.0, 0.0}, 2.0, 2), "undone");
    EXPECT_FALSE(temporary_files_in(dir.path()));

    const Bytes after_first = read_file(file);
    RunResult second = run_quelvanes({"--undo-gain", "-f", log, "a.wav"}, in_folder(dir.path()));
    EXPECT_EQ(second.exit_status, 0);
    EXPECT_TRUE(contains(second.err, " Skipping file: a.wav - Gain already undone.\n")) << second.err;
    EXPECT_FALSE(contains(second.err, "Error processing GAIN")) << second.err;
    EXPECT_EQ(read_file(file), after_first);

    RunResult forced = run_quelvanes({"--undo-gain", "--force", "a.wav"}, in_folder(dir.path()));
    EXPECT_EQ(forced.exit_status, 0) << forced.err;
    EXPECT_TRUE(contains(forced.err, " Applying Gain of +0.00 dB to file: a.wav\n")) << forced.err;
    DecodedAudio again = decode_wav(read_file(file));
    EXPECT_EQ(again.gain, std::optional<double>(1.0));
    EXPECT_EQ(again.samples, undone.samples) << "a scale of 1.0 keeps every sample";

    const Bytes log_text = read_file(log);
    const std::string logged(log_text.begin(), log_text.end());
    EXPECT_TRUE(contains(logged, " Applying Gain of +6.02 dB to file: a.wav\n")) << logged;
    EXPECT_TRUE(contains(logged, " Skipping file: a.wav - Gain already undone.\n")) << logged;
    EXPECT_FALSE(contains(logged, "This file")) << "progress lines are not logged";
}

TEST(ApplyGainUndo, FileWithoutGainChunkIsSkippedUnchanged) {
    TempDir dir;
    const Bytes original = WavBuilder{}.int_samples({1, 2, 3, 4}).bytes();
    write_file(dir.file("plain.wav"), original);
    RunResult run = run_quelvanes({"--undo-gain", "plain.wav"}, in_folder(dir.path()));
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_TRUE(contains(run.err, " Skipping file: plain.wav - 'gain' chunk not found.\n")) << run.err;
    EXPECT_FALSE(contains(run.err, "Error processing GAIN")) << run.err;
    EXPECT_FALSE(contains(run.err, "Applying")) << run.err;
    EXPECT_EQ(read_file(dir.file("plain.wav")), original);
}

// ---- Apply runs -------------------------------------------------------------

TEST(ApplyGainApply, WrittenGainChunkMakesTheNextRunSkipTheFile) {
    TempDir dir;
    const std::vector<int32_t> values = peak_limited_signal(22050, 1, 0, 7);
    write_file(dir.file("a.wav"), WavBuilder{}.int_samples(values).bytes());

    RunResult apply = run_quelvanes({"-y", "-w", "-p", "a.wav"}, in_folder(dir.path()));
    EXPECT_EQ(apply.exit_status, 0) << apply.err;
    EXPECT_TRUE(contains(apply.err, " Applying Gain of +6.02 dB to file: a.wav\n")) << apply.err;
    DecodedAudio applied = decode_wav(read_file(dir.file("a.wav")));
    ASSERT_TRUE(applied.gain.has_value()) << "-w inserts the gain chunk";
    EXPECT_NEAR(*applied.gain, peak_limited_scale, 1e-12);
    EXPECT_EQ(applied.header_length, 60u);
    expect_samples(applied.samples,
                   expected_output(full_scale(values, 16), 1, {0.0, 0.0}, peak_limited_scale, 2),
                   "applied");

    const Bytes after_apply = read_file(dir.file("a.wav"));
    RunResult again = run_quelvanes({"-y", "-w", "-p", "a.wav"}, in_folder(dir.path()));
    EXPECT_EQ(again.exit_status, 0);
    EXPECT_TRUE(contains(again.err, " Skipping File a.wav, it has already been processed.\n")) << again.err;
    EXPECT_FALSE(contains(again.err, "Applying")) << again.err;
    EXPECT_EQ(read_file(dir.file("a.wav")), after_apply);
}

TEST(ApplyGainApply, ForceRecordsTheWholeChangeSinceTheOriginal) {
    TempDir dir;
    const std::vector<int32_t> values = peak_limited_signal(22050, 2, 0, 11);
    write_file(dir.file("a.wav"), WavBuilder{}.channels(2).gain_chunk(0.25).int_samples(values).bytes());

    RunResult run = run_quelvanes({"-y", "--force", "-p", "a.wav"}, in_folder(dir.path()));
    EXPECT_EQ(run.exit_status, 0) << run.err;
    DecodedAudio applied = decode_wav(read_file(dir.file("a.wav")));
    ASSERT_TRUE(applied.gain.has_value());
    EXPECT_NEAR(*applied.gain, 0.25 * peak_limited_scale, 1e-12);
    EXPECT_EQ(applied.header_length, 60u) << "the existing chunk is updated, not doubled";
    expect_samples(applied.samples,
                   expected_output(full_scale(values, 16), 2, {0.0, 0.0}, peak_limited_scale, 2),
                   "forced");
}

TEST(ApplyGainApply, ApplyThenUndoComesBackWithinOneStep) {
    TempDir dir;
    const std::vector<int32_t> values = peak_limited_signal(22050, 2, 0, 3);
    write_file(dir.file("a.wav"), WavBuilder{}.channels(2).int_samples(values).bytes());

    ASSERT_EQ(run_quelvanes({"-y", "-w", "-p", "a.wav"}, in_folder(dir.path())).exit_status, 0);
    RunResult undo = run_quelvanes({"--undo-gain", "a.wav"}, in_folder(dir.path()));
    EXPECT_EQ(undo.exit_status, 0) << undo.err;
    EXPECT_TRUE(contains(undo.err, " Applying Gain of -6.02 dB to file: a.wav\n")) << undo.err;
    DecodedAudio back = decode_wav(read_file(dir.file("a.wav")));
    EXPECT_EQ(back.gain, std::optional<double>(1.0));
    ASSERT_EQ(back.samples.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i)
        ASSERT_LE(std::fabs(back.samples[i] - values[i]), 1.0) << "sample " << i;
}

TEST(ApplyGainApply, DcOffsetRemovalOwnAlbumOrNone) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
    };
    const Case cases[] = {{"own offsets", {}}, {"album offsets (-q)", {"-q"}}, {"none (-p)", {"-p"}}};
    const std::vector<int32_t> a = peak_limited_signal(30000, 2, 600, 5);
    const std::vector<int32_t> b = peak_limited_signal(20000, 1, -900, 9);
    const std::vector<double> a_in = full_scale(a, 16), b_in = full_scale(b, 16);
    const std::vector<double> a_sums = channel_sums(a_in, 2), b_sums = channel_sums(b_in, 1);
    const std::vector<double> a_own = {a_sums[0] / 30000.0, a_sums[1] / 30000.0};
    const std::vector<double> b_own = {b_sums[0] / 20000.0, 0.0};
    const std::vector<double> album = {(0.0 + a_sums[0] + b_sums[0]) / 50000.0,
                                       (0.0 + a_sums[1]) / 50000.0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file("a.wav"), WavBuilder{}.channels(2).int_samples(a).bytes());
        write_file(dir.file("b.wav"), WavBuilder{}.channels(1).int_samples(b).bytes());
        std::vector<std::string> args = {"-y"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"a.wav", "b.wav"});
        RunResult run = run_quelvanes(args, in_folder(dir.path()));
        ASSERT_EQ(run.exit_status, 0) << run.err;

        const bool none = c.options == std::vector<std::string>{"-p"};
        const bool use_album = c.options == std::vector<std::string>{"-q"};
        const std::vector<double> zero = {0.0, 0.0};
        const std::vector<double>& a_dc = none ? zero : use_album ? album : a_own;
        const std::vector<double>& b_dc = none ? zero : use_album ? album : b_own;
        // Clipping prevention knows what the rewrite takes away. The track
        // gains (the lowest is the album's) are limited with each file's own
        // offsets, as the rows show them; -q's album limit with the album's.
        double scale = std::min(limit_after_removing(a_in, 2, a_dc), limit_after_removing(b_in, 1, b_dc));
        if (use_album)
            scale = std::min({scale, limit_after_removing(a_in, 2, a_own), limit_after_removing(b_in, 1, b_own)});
        if (none) {
            EXPECT_DOUBLE_EQ(scale, peak_limited_scale);
        }
        expect_samples(decode_wav(read_file(dir.file("a.wav"))).samples,
                       expected_output(a_in, 2, a_dc, scale, 2), "a.wav");
        expect_samples(decode_wav(read_file(dir.file("b.wav"))).samples,
                       expected_output(b_in, 1, b_dc, scale, 2), "b.wav");
    }
}

// ---- Output formats ---------------------------------------------------------

struct FormatCase {
    int input_bits;
    int code;  // -b value, 0 for none
};

std::string format_case_name(const testing::TestParamInfo<FormatCase>& info) {
    return "from" + std::to_string(info.param.input_bits) + "bit_code" + std::to_string(info.param.code);
}

class ApplyGainOutputCode : public testing::TestWithParam<FormatCase> {};

// An undo of a recorded 0.5 doubles every sample exactly, so each output code
// shows its rounding, shift and clamp (the outer values clip).
TEST_P(ApplyGainOutputCode, SamplesAreScaledQuantisedAndClamped) {
    const FormatCase param = GetParam();
    const int32_t full = 1 << (param.input_bits - 1);
    const std::vector<int32_t> values = {0,         1,         -1,         3,          -3,
                                         full / 3,  -full / 3, full / 2,   -full / 2,  full / 2 - 1,
                                         full - 1,  -full,     full / 7,   -full / 5,  12345,
                                         -12345};
    TempDir dir;
    write_file(dir.file("a.wav"),
               WavBuilder{}.channels(2).bits(param.input_bits).gain_chunk(0.5).int_samples(values).bytes());
    std::vector<std::string> args = {"--undo-gain"};
    if (param.code != 0) args.insert(args.end(), {"-b", std::to_string(param.code)});
    args.push_back("a.wav");
    RunResult run = run_quelvanes(args, in_folder(dir.path()));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_FALSE(contains(run.err, "Error processing GAIN")) << run.err;

    const int code = param.code == 0 ? param.input_bits / 8 : param.code;
    const Bytes out = read_file(dir.file("a.wav"));
    DecodedAudio decoded = code == 6 ? decode_aiff(out) : decode_wav(out);
    EXPECT_EQ(decoded.channels, 2);
    EXPECT_EQ(decoded.bits, output_code(code).bits);
    if (code != 6) {
        EXPECT_EQ(decoded.format_tag, code == 5 ? 3 : 1);
        EXPECT_EQ(decoded.gain, std::optional<double>(1.0));
    } else {
        EXPECT_EQ(std::string(out.begin() + 8, out.begin() + 12), "AIFF");
    }
    expect_samples(decoded.samples,
                   expected_output(full_scale(values, param.input_bits), 2, {0.0, 0.0}, 2.0, code),
                   "code " + std::to_string(code));
}

INSTANTIATE_TEST_SUITE_P(AllCodes, ApplyGainOutputCode,
                         testing::Values(FormatCase{16, 0}, FormatCase{16, 1}, FormatCase{16, 2},
                                         FormatCase{16, 3}, FormatCase{16, 4}, FormatCase{16, 5},
                                         FormatCase{16, 6}, FormatCase{24, 0}, FormatCase{24, 1},
                                         FormatCase{24, 2}, FormatCase{24, 3}, FormatCase{24, 4},
                                         FormatCase{24, 5}, FormatCase{24, 6}),
                         format_case_name);

TEST(ApplyGainFormats, AiffInputsBecomeSixteenBitAiffWithoutB) {
    struct Case {
        const char* name;
        AiffBuilder builder;
        int bits;
    };
    const std::vector<int32_t> values16 = peak_limited_signal(22050, 1, 0, 13);
    std::vector<int32_t> values8 = integer_noise(22050, 2, 0, 17);
    values8[11025] = 64;  // half full scale at 8 bits
    Case cases[] = {
        {"AIFF 16 bit", AiffBuilder{}.int_samples(values16), 16},
        {"AIFF 8 bit", AiffBuilder{}.bits(8).int_samples(values8), 8},
        {"AIFF-C NONE", AiffBuilder{}.aifc("NONE").int_samples(values16), 16},
        {"AIFF-C sowt", AiffBuilder{}.aifc("sowt").int_samples(values16), 16},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file("a.aif"), c.builder.bytes());
        RunResult run = run_quelvanes({"-y", "-p", "a.aif"}, in_folder(dir.path()));
        ASSERT_EQ(run.exit_status, 0) << run.err;
        const Bytes out = read_file(dir.file("a.aif"));
        ASSERT_GE(out.size(), 54u);
        EXPECT_EQ(std::string(out.begin(), out.begin() + 4), "FORM");
        EXPECT_EQ(std::string(out.begin() + 8, out.begin() + 12), "AIFF");
        DecodedAudio decoded = decode_aiff(out);
        EXPECT_EQ(decoded.bits, 16);
        EXPECT_EQ(decoded.header_length, 54u);
        expect_samples(decoded.samples,
                       expected_output(full_scale(c.bits == 8 ? values8 : values16, c.bits), 1,
                                       {0.0, 0.0}, peak_limited_scale, 6),
                       c.name);
    }
}

// ---- Limiter and float output ---------------------------------------------

TEST(ApplyGainLimiter, BendsAboveHalfScaleForFloatAndIntegerOutput) {
    // A recorded 0.25 gives a scale of exactly 4: 0.5, 0.75, 1.0, 3.0 and -0.75.
    const std::vector<double> values = {0.125, 0.1875, 0.25, 0.75, -0.1875, 0.0625, -0.125};
    for (int code : {5, 2}) {
        SCOPED_TRACE("code " + std::to_string(code));
        TempDir dir;
        write_file(dir.file("a.wav"), WavBuilder{}.float_format().gain_chunk(0.25).samples(values).bytes());
        RunResult run = run_quelvanes({"--undo-gain", "-t", "-b", std::to_string(code), "a.wav"},
                                      in_folder(dir.path()));
        ASSERT_EQ(run.exit_status, 0) << run.err;
        DecodedAudio decoded = decode_wav(read_file(dir.file("a.wav")));
        expect_samples(decoded.samples, expected_output(values, 1, {0.0, 0.0}, 4.0, code, true),
                       "limited");
        if (code == 5) {
            ASSERT_EQ(decoded.samples.size(), values.size());
            EXPECT_EQ(decoded.samples[0], 0.5f);
            EXPECT_NEAR(decoded.samples[1], 0.7310585786, 1e-7);
            EXPECT_NEAR(decoded.samples[2], 0.8807970780, 1e-7);
            EXPECT_LT(decoded.samples[3], 1.0);
            EXPECT_GT(decoded.samples[3], 0.9999);
            EXPECT_EQ(decoded.samples[4], -decoded.samples[1]);
        }
    }
}

TEST(ApplyGainFloat, FloatOutputIsClampedAndNeverDithered) {
    const std::vector<double> values = {1.25, -3.0, 0.1, -0.3, 1.0, -1.0, 0.999, 2.5e-5};
    TempDir dir;
    write_file(dir.file("a.wav"), WavBuilder{}.float_format().gain_chunk(1.0).samples(values).bytes());
    RunResult run = run_quelvanes({"--undo-gain", "--force", "-d", "4", "a.wav"}, in_folder(dir.path()));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    DecodedAudio decoded = decode_wav(read_file(dir.file("a.wav")));
    EXPECT_EQ(decoded.format_tag, 3);
    std::vector<double> expected;
    for (double v : values) expected.push_back(static_cast<float>(std::fmin(std::fmax(v, -1.0), 1.0)));
    EXPECT_EQ(decoded.samples, expected);
}

TEST(ApplyGainFloat, NonFiniteSamplesBecomeSilenceWithOneWarning) {
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<double> values = {0.25, std::nan(""), -0.25, inf, -inf, 0.5};
    TempDir dir;
    write_file(dir.file("a.wav"), WavBuilder{}.float_format().gain_chunk(0.5).samples(values).bytes());
    RunResult run = run_quelvanes({"--undo-gain", "-b", "2", "a.wav"}, in_folder(dir.path()));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    size_t first = run.err.find(" NaN or infinite samples");
    ASSERT_NE(first, std::string::npos) << run.err;
    EXPECT_TRUE(contains(run.err, "Warning: 3 NaN or infinite samples in a.wav were written as 0.0\n")) << run.err;
    EXPECT_EQ(run.err.find(" NaN or infinite samples", first + 1), std::string::npos) << "one line per file";
    // 0.5 made twice as loud is 1.0, one step beyond 16-bit's highest value.
    EXPECT_TRUE(contains(run.err, "Warning: 1 samples of a.wav were clipped at full scale.\n")) << run.err;
    expect_samples(decode_wav(read_file(dir.file("a.wav"))).samples,
                   expected_output({0.25, 0.0, -0.25, 0.0, 0.0, 0.5}, 1, {0.0, 0.0}, 2.0, 2),
                   "replaced");
}

// A float sample far beyond full scale must clip alone: without a bounded
// quantiser input its error would feed back into every later sample.
TEST(ApplyGainFloat, HugeFloatSampleClipsWithoutDisturbingTheRest) {
    std::vector<double> values(4000, 0.25);
    values[0] = 1e30;
    values[1] = -1e30;
    TempDir dir;
    write_file(dir.file("a.wav"), WavBuilder{}.float_format().gain_chunk(1.0).samples(values).bytes());
    RunResult run = run_quelvanes({"--undo-gain", "--force", "-b", "2", "-d", "4", "a.wav"},
                                  in_folder(dir.path()));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    DecodedAudio decoded = decode_wav(read_file(dir.file("a.wav")));
    ASSERT_EQ(decoded.samples.size(), values.size());
    EXPECT_EQ(decoded.samples[0], 32767);
    EXPECT_EQ(decoded.samples[1], -32768);
    for (size_t i = 2; i < values.size(); ++i)
        ASSERT_NEAR(decoded.samples[i], 8192.0, 64.0) << "sample " << i;
}

TEST(ApplyGainFormats, ThirtyTwoBitOutputNeverHoldsTheLowestValue) {
    struct Case {
        const char* name;
        double recorded;
        std::vector<std::string> extra;
    };
    const Case cases[] = {{"scale 1", 1.0, {"--force"}}, {"scale 2", 0.5, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file("a.wav"),
                   WavBuilder{}.gain_chunk(c.recorded).int_samples({-32768, 32767, -16384, 1}).bytes());
        std::vector<std::string> args = {"--undo-gain", "-b", "4"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        args.push_back("a.wav");
        RunResult run = run_quelvanes(args, in_folder(dir.path()));
        ASSERT_EQ(run.exit_status, 0) << run.err;
        DecodedAudio decoded = decode_wav(read_file(dir.file("a.wav")));
        ASSERT_EQ(decoded.samples.size(), 4u);
        EXPECT_EQ(decoded.samples[0], -2147483647.0);
        const double s = 1.0 / c.recorded;
        EXPECT_EQ(decoded.samples[1], std::fmin(32767.0 * 65536.0 * s, 2147483647.0));
        EXPECT_EQ(decoded.samples[2], std::fmax(-16384.0 * 65536.0 * s, -2147483647.0));
        EXPECT_EQ(decoded.samples[3], 65536.0 * s);
    }
}

// ---- Quantiser position -----------------------------------------------------

// 24-bit output has a dither amplitude of 0, so with noise shaping only the
// rounding error is fed back, and that is exactly computable here. The
// feedback shows which position each sample got: one running count per
// block of 16384 frames, carried from channel 0 into channel 1.
TEST(ApplyGainPosition, NoiseShapedRoundingFollowsTheRunningPosition) {
    constexpr float light[16] = {0.85018295f,  0.29089597f,    -0.05021866f,  -0.23545456f,
                                 -0.5836273f,  -0.6703898f,    -0.3856686f,   -0.15218663f,
                                 -0.02577543f, 0.14119296f,    0.22398849f,   0.15401727f,
                                 0.05216161f,  -0.0028223782f, -0.030427946f, -0.031097809f};
    const size_t frames = 20005;  // a full block, then one that ends off the 32-sample grid
    const std::vector<double> values = noise(0.4, frames, 2, 99);
    TempDir dir;
    write_file(dir.file("a.wav"), WavBuilder{}.channels(2).float_format().gain_chunk(0.5).samples(values).bytes());
    // The file stores floats; the program reads those.
    std::vector<double> stored;
    for (double v : values) stored.push_back(static_cast<float>(v));

    RunResult run = run_quelvanes({"--undo-gain", "-b", "3", "-d", "2", "a.wav"}, in_folder(dir.path()));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    DecodedAudio decoded = decode_wav(read_file(dir.file("a.wav")));
    ASSERT_EQ(decoded.samples.size(), stored.size());

    float error_history[2][16] = {};
    const int64_t mask = ~int64_t{0} << 8;
    std::vector<double> expected(stored.size());
    for (size_t block = 0; block < frames; block += 16384) {
        const size_t count = std::min<size_t>(16384, frames - block);
        int position = 0;
        for (int c = 0; c < 2; ++c) {
            for (size_t i = 0; i < count; ++i, ++position) {
                if (position > 31) position = 0;
                const size_t at = (block + i) * 2 + static_cast<size_t>(c);
                const double v = stored[at] * 2.0 * 2147483648.0;
                float e = 0.0f;
                for (int k = 0; k < 16; ++k) e += error_history[c][k] * light[(position + k) % 16];
                const int64_t q = std::llrint(v + e + 127.5) & mask;
                error_history[c][(15 - position) & 15] = static_cast<float>(v - static_cast<double>(q));
                expected[at] = std::fmin(std::fmax(static_cast<double>(q >> 8), -8388608.0), 8388607.0);
            }
        }
    }
    size_t mismatches = 0;
    for (size_t i = 0; i < expected.size(); ++i) mismatches += decoded.samples[i] != expected[i];
    EXPECT_EQ(mismatches, 0u);
}

// ---- Standard output --------------------------------------------------------

TEST(ApplyGainStdout, AudioGoesToStandardOutputAndTheInputStays) {
    TempDir dir;
    const std::vector<int32_t> values = {100, -200, 300, -400, 500, -600};
    const Bytes original = WavBuilder{}.channels(2).gain_chunk(0.5).int_samples(values).bytes();
    write_file(dir.file("a.wav"), original);
    RunResult run = run_quelvanes({"--undo-gain", "-o", "a.wav"}, in_folder(dir.path()));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(read_file(dir.file("a.wav")), original);
    EXPECT_FALSE(temporary_files_in(dir.path()));

    const Bytes out(run.out.begin(), run.out.end());
    DecodedAudio decoded = decode_wav(out);
    EXPECT_EQ(decoded.riff_size, out.size() - 8) << "the frames are known before the header goes out";
    EXPECT_EQ(decoded.declared_data_size, 12u);
    EXPECT_EQ(decoded.gain, std::optional<double>(1.0)) << "the value is known before the header";
    expect_samples(decoded.samples, expected_output(full_scale(values, 16), 2, {0.0, 0.0}, 2.0, 2),
                   "stdout");
}

// ---- Progress ---------------------------------------------------------------

// The line is shown after every read (the last, empty one included) while
// the seconds processed so far lie in [0, 1), [4, 5), [8, 9) ...
std::vector<std::string> expected_progress_lines(const std::vector<size_t>& file_frames, double rate) {
    double total = 0.0;
    for (size_t frames : file_frames) total += static_cast<double>(frames);
    std::vector<std::string> lines;
    double progress = 0.0;
    for (size_t frames : file_frames) {
        double file_seconds = 0.0;
        size_t left = frames;
        for (;;) {
            const size_t n = std::min<size_t>(left, 16384);
            left -= n;
            const double d = static_cast<double>(n) / rate;
            progress += d;
            file_seconds += d;
            if (static_cast<long long>(progress) % 4 == 0) {
                char line[128];
                std::snprintf(line, sizeof line, "This file %3.0lf%% done\tAll files %3.0lf%% done",
                              file_seconds / (static_cast<double>(frames) / rate) * 100.0,
                              progress / (total / rate) * 100.0);
                lines.push_back(line);
            }
            if (n == 0) break;
        }
    }
    return lines;
}

std::vector<std::string> progress_lines_in(const std::string& err) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= err.size()) {
        size_t end = err.find_first_of("\r\n", start);
        if (end == std::string::npos) end = err.size();
        std::string piece = err.substr(start, end - start);
        if (piece.rfind("This file", 0) == 0) lines.push_back(piece);
        start = end + 1;
    }
    return lines;
}

TEST(ApplyGainProgress, LineFollowsTheSecondsOfTheWholeAlbum) {
    const size_t a_frames = 374850;  // 8.5 s
    const size_t b_frames = 88200;   // 2 s
    TempDir dir;
    write_file(dir.file("a.wav"), WavBuilder{}.int_samples(peak_limited_signal(a_frames, 1, 0, 21)).bytes());
    write_file(dir.file("b.wav"), WavBuilder{}.int_samples(peak_limited_signal(b_frames, 1, 0, 23)).bytes());
    // One file at a time: side by side, the line follows the slowest one.
    RunOptions on_terminal = in_folder(dir.path());
    on_terminal.stderr_on_terminal = true;
    RunResult run = run_quelvanes({"-j", "1", "-y", "a.wav", "b.wav"}, on_terminal);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const std::vector<std::string> expected = expected_progress_lines({a_frames, b_frames}, 44100.0);
    EXPECT_EQ(progress_lines_in(run.err), expected);
    EXPECT_TRUE(contains(run.err, "done\tAll files")) << run.err;
}

// A batch job's redirected messages carry no display: only a person at a
// terminal watches it.
TEST(ApplyGainProgress, IsShownOnlyOnATerminal) {
    for (const bool terminal : {true, false}) {
        SCOPED_TRACE(terminal ? "terminal" : "pipe");
        TempDir dir;
        write_file(dir.file("a.wav"), WavBuilder{}.int_samples(peak_limited_signal(88200, 1, 0, 3)).bytes());
        RunOptions options = in_folder(dir.path());
        options.stderr_on_terminal = terminal;
        RunResult run = run_quelvanes({"-y", "a.wav"}, options);
        ASSERT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(contains(run.err, "\r"), terminal) << run.err;
        EXPECT_TRUE(contains(run.err, " Applying Gain of ")) << run.err;
    }
}

}  // namespace

namespace {

std::size_t count_of_text(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// The report's file object of path, from a report of one album.
std::optional<JsonValue> file_object(const std::string& report, const std::string& path) {
    std::size_t start = 0;
    while (start < report.size()) {
        const std::size_t end = report.find('\n', start);
        const std::string line = report.substr(start, end - start);
        start = end == std::string::npos ? report.size() : end + 1;
        std::optional<JsonValue> value = parse_json(line);
        if (value && (*value)["type"].string == "file" && (*value)["path"].string == path) return value;
    }
    return std::nullopt;
}

// An undo multiplies by the reciprocal of the recorded scale, so which
// samples it pushes past full scale follows from the input alone: those
// whose product, once rounded, lies outside the format's range, unless the
// input sample was at the format's extreme already.
TEST(ClippedSamples, AreCountedOncePerFileAndInTheReport) {
    struct Case {
        const char* name;
        int bits;
        double stored_scale;
        std::vector<int32_t> samples;
    };
    std::vector<int32_t> ramp16;
    for (int32_t v = -32768; v <= 32767; v += 7) ramp16.push_back(v);
    ramp16.push_back(32767);      // at full scale in the input: not the rewrite's doing
    ramp16.push_back(-32768);
    std::vector<int32_t> ramp24;
    for (int32_t v = -8388608; v <= 8388607; v += 1543) ramp24.push_back(v);
    std::vector<int32_t> quiet16;
    for (int32_t v = -8000; v <= 8000; v += 3) quiet16.push_back(v);
    const Case cases[] = {
        {"16-bit, four times", 16, 0.25, ramp16},
        {"16-bit, a little louder", 16, 0.9, ramp16},
        {"24-bit, twice", 24, 0.5, ramp24},
        {"nothing reaches full scale", 16, 0.25, quiet16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double full_scale = std::ldexp(1.0, c.bits - 1);
        const double scale = 1.0 / c.stored_scale;
        unsigned long long expected = 0;
        for (int32_t v : c.samples) {
            if (v == static_cast<int32_t>(full_scale - 1) || v == static_cast<int32_t>(-full_scale)) continue;
            const double product = v * scale;
            expected += product > full_scale - 0.5 || product < -full_scale - 0.5 ? 1 : 0;
        }
        TempDir dir;
        write_file(dir.file("take.wav"),
                   WavBuilder{}.bits(c.bits).gain_chunk(c.stored_scale).int_samples(c.samples).bytes());
        const RunResult run =
            run_quelvanes({"--report", "report.jsonl", "--undo-gain", "take.wav"}, in_folder(dir.path()));
        EXPECT_EQ(run.exit_status, 0) << run.err;
        const std::string warning = "Warning: " + std::to_string(expected) +
                                    " samples of take.wav were clipped at full scale.\n";
        EXPECT_EQ(count_of_text(run.err, " were clipped at full scale.\n"), expected > 0 ? 1u : 0u) << run.err;
        if (expected > 0) {
            EXPECT_TRUE(contains(run.err, warning)) << run.err;
        }
        const Bytes report = read_file(dir.file("report.jsonl"));
        const std::optional<JsonValue> file = file_object(std::string(report.begin(), report.end()), "take.wav");
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ((*file)["clipped_samples"].number, static_cast<double>(expected));
    }
}

// With -n the user asked for the clipping: it is told of, and done.
TEST(ClippedSamples, WithoutClippingPreventionAreAWarningNotARefusal) {
    TempDir dir;
    // Quiet, with a few peaks near full scale: its gain takes them past it.
    std::vector<double> samples = noise(0.03, 44100, 1, 11);
    for (std::size_t i = 0; i < samples.size(); i += 1000) samples[i] = 0.9;
    write_file(dir.file("loud.wav"), WavBuilder{}.samples(samples).bytes());
    const RunResult run = run_quelvanes({"-y", "-n", "loud.wav"}, in_folder(dir.path()));
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_TRUE(contains(run.err, " samples of loud.wav were clipped at full scale.\n")) << run.err;
    EXPECT_TRUE(contains(run.err, " Applying Gain of ")) << run.err;
}

}  // namespace

namespace {

// The report's written peak is that of the samples in the file, whatever the
// format and whether dither ran; 16-bit units as the table's Peak.
TEST(WrittenPeak, IsTheHighestSampleOfTheFileWritten) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {"16-bit", {}},
        {"16-bit with shaped dither", {"-d", "3"}},
        {"24-bit", {"-b", "3"}},
        {"8-bit", {"-b", "1"}},
        {"float", {"-b", "5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file("take.wav"), WavBuilder{}.gain_chunk(0.7).samples(noise(0.3, 20000, 2, 21)).bytes());
        std::vector<std::string> args = {"--report", "report.jsonl", "--undo-gain"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("take.wav");
        const RunResult run = run_quelvanes(args, in_folder(dir.path()));
        ASSERT_EQ(run.exit_status, 0) << run.err;
        const DecodedAudio written = decode_wav(read_file(dir.file("take.wav")));
        const double full_scale = written.format_tag == 3 ? 1.0 : std::ldexp(1.0, written.bits - 1);
        double highest = 0.0;
        for (double v : written.samples) highest = std::max(highest, std::fabs(v));
        const Bytes report = read_file(dir.file("report.jsonl"));
        const std::optional<JsonValue> file = file_object(std::string(report.begin(), report.end()), "take.wav");
        ASSERT_TRUE(file.has_value());
        EXPECT_NEAR((*file)["written_peak"].number, highest / full_scale * 32768.0, 1e-6);
    }
}

}  // namespace
