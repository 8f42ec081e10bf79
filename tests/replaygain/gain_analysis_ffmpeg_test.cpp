// Agreement of the engine with an independent implementation: the
// `replaygain` audio filter of ffmpeg, which prints the track gain of what it
// was given. ffmpeg filters in single precision, which is close enough at
// 44100 and 48000 Hz for 0.02 dB and drifts by up to 0.1 dB at other rates.
#include "replaygain/gain_analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "replaygain/gain_filter_coefficients.h"
#include "support/audio_fixtures.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

// One channel of 16-bit samples.
using Channel = std::vector<int16_t>;

int16_t to_16bit(double full_scale) {
    return static_cast<int16_t>(std::lround(std::clamp(full_scale, -1.0, 32767.0 / 32768.0) * 32768.0));
}

// Noise and tones at the given levels (full scale 1.0), different per seed.
Channel noise_and_tones(int rate, double seconds, double noise_level,
                        std::vector<std::pair<double, double>> tones, uint32_t seed) {
    const auto frames = static_cast<size_t>(seconds * rate);
    const std::vector<double> hiss = noise(noise_level, frames, 1, seed);
    Channel out(frames);
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        double v = hiss[i];
        for (const auto& [hz, level] : tones) v += level * std::sin(2 * std::numbers::pi * hz * t);
        out[i] = to_16bit(v);
    }
    return out;
}

// The samples as the analysis pass feeds them: decoded to full scale 1.0,
// then times 32767.
std::vector<double> engine_scale(const Channel& c) {
    std::vector<double> out(c.size());
    for (size_t i = 0; i < c.size(); ++i) out[i] = c[i] / 32768.0 * 32767.0;
    return out;
}

double engine_gain(int rate, const Channel& left, const Channel* right) {
    auto state = std::make_unique<GainAnalysisState>();
    EXPECT_EQ(gain_analysis_init(*state, rate), 1);
    const std::vector<double> l = engine_scale(left);
    const std::vector<double> r = right ? engine_scale(*right) : l;
    const int channels = right ? 2 : 1;
    for (size_t pos = 0; pos < l.size(); pos += 16384) {
        const size_t n = std::min<size_t>(16384, l.size() - pos);
        EXPECT_EQ(gain_analysis_feed(*state, l.data() + pos, r.data() + pos, n, channels), 1);
    }
    return gain_analysis_track_result(*state);
}

// Runs ffmpeg's replaygain over raw little-endian 16-bit samples; a mono
// input is given to the filter as the same channel twice, since ffmpeg's own
// conversion to stereo would lower the level by 3 dB.
std::optional<double> ffmpeg_gain(int rate, const Channel& left, const Channel* right) {
    TempDir dir;
    Bytes raw;
    for (size_t i = 0; i < left.size(); ++i) {
        put_le16(raw, static_cast<uint16_t>(left[i]));
        if (right) put_le16(raw, static_cast<uint16_t>((*right)[i]));
    }
    const std::string path = dir.file("input.raw");
    write_file(path, raw);
    const std::string filter = right ? "replaygain" : "pan=stereo|c0=c0|c1=c0,replaygain";
    const RunResult run = run_command({"ffmpeg", "-hide_banner", "-nostats", "-f", "s16le", "-ar",
                                       std::to_string(rate), "-ac", right ? "2" : "1", "-i", path,
                                       "-af", filter, "-f", "null", "-"});
    const std::string key = "track_gain = ";
    const size_t at = run.err.rfind(key);
    if (run.exit_status != 0 || at == std::string::npos) {
        ADD_FAILURE() << "ffmpeg gave no track gain (status " << run.exit_status << "):\n"
                      << run.err;
        return std::nullopt;
    }
    return std::stod(run.err.substr(at + key.size()));
}

class GainAnalysisAgainstFfmpeg : public testing::Test {
protected:
    void SetUp() override {
        if (!command_available("ffmpeg"))
            GTEST_SKIP() << "ffmpeg is not installed; the agreement with its replaygain filter "
                            "is not checked";
    }
};

// Both sides print whole 0.01 dB steps; 0.02 dB is two of them.
constexpr double within_2_steps = 0.02 + 1e-9;

// Tone-led mixtures: on white noise alone, whose windows are all nearly
// equally loud, the single-precision filtering of the peer moves the 95 %
// point by a few more steps either way.
TEST_F(GainAnalysisAgainstFfmpeg, StereoAndMonoAt44100And48000) {
    struct Case {
        const char* name;
        double noise_left, noise_right;
        std::vector<std::pair<double, double>> tones_left, tones_right;
    };
    const Case cases[] = {
        {"tones over hiss", 0.02, 0.03, {{220, 0.3}, {3300, 0.1}}, {{110, 0.4}, {6000, 0.05}}},
        {"quiet tone over quieter noise", 0.005, 0.004, {{1000, 0.05}}, {{1000, 0.04}}},
        {"low rumble", 0.002, 0.002, {{60, 0.5}}, {{45, 0.5}}},
        {"bright chord", 0.01, 0.01, {{2500, 0.2}, {5000, 0.15}, {8000, 0.1}}, {{4000, 0.3}}},
    };
    for (int rate : {44100, 48000}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(rate));
            const Channel left = noise_and_tones(rate, 4.0, c.noise_left, c.tones_left, 1);
            const Channel right = noise_and_tones(rate, 4.0, c.noise_right, c.tones_right, 2);
            const std::optional<double> peer_stereo = ffmpeg_gain(rate, left, &right);
            ASSERT_TRUE(peer_stereo);
            EXPECT_NEAR(engine_gain(rate, left, &right), *peer_stereo, within_2_steps) << "stereo";
            const std::optional<double> peer_mono = ffmpeg_gain(rate, left, nullptr);
            ASSERT_TRUE(peer_mono);
            EXPECT_NEAR(engine_gain(rate, left, nullptr), *peer_mono, within_2_steps) << "mono";
        }
    }
}

TEST_F(GainAnalysisAgainstFfmpeg, EveryRate) {
    for (const EqualLoudnessRow& row : equal_loudness_rows) {
        const int rate = row.sample_rate;
        SCOPED_TRACE(rate);
        const Channel left = noise_and_tones(rate, 3.0, 0.1, {{200, 0.2}, {1500, 0.1}}, 3);
        const Channel right = noise_and_tones(rate, 3.0, 0.05, {{330, 0.3}}, 4);
        const std::optional<double> peer = ffmpeg_gain(rate, left, &right);
        ASSERT_TRUE(peer);
        EXPECT_NEAR(engine_gain(rate, left, &right), *peer, 0.1);
    }
}

}  // namespace
