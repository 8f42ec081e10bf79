// Agreement with ffmpeg's ebur128 filter on a 5.1 mix: the program measures
// the six mono files ffmpeg's channelsplit makes of it (their channel masks
// give the LFE and surround roles) as one channel set, ffmpeg the mix itself;
// and on the loudness range of short programmes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "interop/peer_tools.h"
#include "support/audio_fixtures.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

constexpr const char* channel_names[] = {"FL", "FR", "FC", "LFE", "BL", "BR"};
constexpr int rate = 48000;
constexpr size_t frames = 20 * rate;

// The last value of key in a metadata print of ffmpeg's ametadata filter.
double last_value(const std::string& text, const std::string& key) {
    const std::string prefix = key + "=";
    const size_t at = text.rfind(prefix);
    return at == std::string::npos ? NAN : std::strtod(text.c_str() + at + prefix.size(), nullptr);
}

// A figure of the album line after its label ("" for the loudness).
double album_figure(const std::string& err, const std::string& label) {
    const size_t line = err.find(" Album as a channel set of 6 files: ");
    if (line == std::string::npos) return NAN;
    const size_t at = label.empty() ? err.find(": ", line) + 2 : err.find(label, line) + label.size();
    return std::strtod(err.c_str() + at, nullptr);
}

TEST(LoudnessAgreement, FiveOneSetAgreesWithFfmpegOnTheMix) {
    SKIP_WITHOUT_TOOL("ffmpeg");
    TempDir dir;
    // Each channel at a level of its own, with a loud LFE and loud surrounds,
    // so that a wrong weight moves the figure well beyond the tolerance: tones
    // and smoothed noise with a slow swell, a quiet middle part, and in the
    // LFE low tones only.
    std::vector<int32_t> mix;
    const std::vector<double> hiss = noise(1.0, frames, 6, 11);
    const double levels[6] = {0.20, 0.16, 0.12, 0.45, 0.30, 0.25};
    double smoothed[6] = {};
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double fade = i > frames / 3 && i < frames / 2 ? 0.2 : 1.0;
        for (int c = 0; c < 6; ++c) {
            smoothed[c] = 0.7 * smoothed[c] + 0.3 * hiss[i * 6 + static_cast<size_t>(c)];
            const double swell = 0.6 + 0.4 * std::sin(2 * M_PI * 0.3 * t + c);
            const double x = c == 3 ? 0.6 * std::sin(2 * M_PI * 41.0 * t) + 0.4 * std::sin(2 * M_PI * 73.0 * t)
                                    : 0.4 * std::sin(2 * M_PI * (220.0 + 110.0 * c) * t) +
                                          0.2 * std::sin(2 * M_PI * (2950.0 - 400.0 * c) * t) + 0.4 * smoothed[c];
            mix.push_back(static_cast<int32_t>(std::lround(levels[c] * fade * swell * x * 8388607.0)));
        }
    }
    const std::string movie = dir.file("movie.wav");
    write_file(movie, WavBuilder{}.channels(6).rate(rate).bits(24).extensible(0x3F).int_samples(mix).bytes());

    std::vector<std::string> split{"-i", movie, "-filter_complex",
                                   "channelsplit=channel_layout=5.1[FL][FR][FC][LFE][BL][BR]"};
    std::vector<std::string> args{"--loudness", "r128"};
    for (const char* name : channel_names) {
        const std::string file = dir.file(std::string(name) + ".wav");
        split.insert(split.end(), {"-map", std::string("[") + name + "]", "-c:a", "pcm_s24le", file});
        args.push_back(file);
    }
    const RunResult made = run_ffmpeg(split);
    ASSERT_EQ(made.exit_status, 0) << made.err;

    const std::string metadata = dir.file("metadata.txt");
    const RunResult peer = run_ffmpeg({"-i", movie, "-af",
                                       "ebur128=peak=true:metadata=1,ametadata=mode=print:file=" + metadata,
                                       "-f", "null", "-"});
    ASSERT_EQ(peer.exit_status, 0) << peer.err;
    const Bytes bytes = read_file(metadata);
    const std::string text(bytes.begin(), bytes.end());

    const RunResult run = run_quelvanes(args);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_TRUE(contains(run.err, "| LFE, not counted  |")) << run.err;
    EXPECT_TRUE(contains(run.err, "| BR x1.41          |")) << run.err;

    const double peer_loudness = last_value(text, "lavfi.r128.I");
    const double peer_true_peak = 20 * std::log10(last_value(text, "lavfi.r128.true_peak"));
    EXPECT_NEAR(album_figure(run.err, ""), peer_loudness, 0.1) << run.err;
    EXPECT_NEAR(album_figure(run.err, "true peak "), peer_true_peak, 0.2) << run.err;
}

// The loudness range takes a 3 s block every 100 ms, as ffmpeg's filter
// does: on short programmes a block every second reads 1 LU and more apart.
struct RangeCase {
    const char* name;
    double seconds;
    // The peak level (dBFS) of a 1 kHz sine in both channels at t seconds.
    double (*level)(double t);
};

class RangeAgreement : public testing::TestWithParam<RangeCase> {};

TEST_P(RangeAgreement, AgreesWithFfmpegWithinATenthOfAnLu) {
    SKIP_WITHOUT_TOOL("ffmpeg");
    const RangeCase& c = GetParam();
    TempDir dir;
    std::vector<double> samples;
    const auto count = static_cast<size_t>(c.seconds * rate);
    for (size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double v = std::pow(10.0, c.level(t) / 20.0) * std::sin(2 * M_PI * 1000.0 * t);
        samples.insert(samples.end(), {v, v});
    }
    const std::string file = dir.file(std::string(c.name) + ".wav");
    write_file(file, WavBuilder{}.channels(2).rate(rate).bits(24).samples(samples).bytes());

    const std::string metadata = dir.file("metadata.txt");
    const RunResult peer = run_ffmpeg(
        {"-i", file, "-af", "ebur128=metadata=1,ametadata=mode=print:file=" + metadata, "-f", "null", "-"});
    ASSERT_EQ(peer.exit_status, 0) << peer.err;
    const Bytes bytes = read_file(metadata);
    const double peer_range = last_value(std::string(bytes.begin(), bytes.end()), "lavfi.r128.LRA");

    const RunResult run = run_quelvanes({"--loudness", "r128", file});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const std::string label = "| range ";
    const size_t at = run.err.find(label);
    ASSERT_NE(at, std::string::npos) << run.err;
    const double range = std::strtod(run.err.c_str() + at + label.size(), nullptr);
    std::printf("%s: range %.2f LU, ffmpeg %.2f LU\n", c.name, range, peer_range);
    EXPECT_NEAR(range, peer_range, 0.1) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    ShortProgrammes, RangeAgreement,
    testing::Values(RangeCase{"swell_30s", 30.0, [](double t) { return -46.0 + t; }},
                    RangeCase{"swell_12s", 12.0, [](double t) { return -30.0 + 2.0 * t; }},
                    RangeCase{"steps_30s", 30.0,
                              [](double t) { return t < 10 ? -20.0 : t < 17 ? -9.0 : t < 24 ? -31.0 : -15.0; }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
