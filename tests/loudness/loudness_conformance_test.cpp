// The synthetic test signals of the loudness metering documents (EBU Tech
// 3341 and 3342), generated from their descriptions, with their tolerances.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "loudness/loudness.h"
#include "loudness/loudness_signals.h"

namespace {

constexpr int rate = 48000;
constexpr double loudness_tolerance = 0.1;   // LU
constexpr double range_tolerance = 0.01;   // LU: the cases read their values

struct ToneCase {
    const char* name;
    std::vector<ToneStep> steps;   // of a 1 kHz sine in both channels
    double integrated;             // LUFS
    bool steady;                   // the highest momentary and short-term equal it too
};

Channel tone_of(const std::vector<ToneStep>& steps) { return stepped_tone(rate, steps); }

class ToneCases : public testing::TestWithParam<ToneCase> {};

TEST_P(ToneCases, IntegratedLoudnessWithinTolerance) {
    const ToneCase& c = GetParam();
    const Channel tone = tone_of(c.steps);
    const LoudnessFigures f = figures_of(measure(rate, {tone, tone}, false));
    EXPECT_NEAR(f.integrated, c.integrated, loudness_tolerance);
    if (c.steady) {
        EXPECT_NEAR(f.max_momentary, c.integrated, loudness_tolerance);
        EXPECT_NEAR(f.max_short_term, c.integrated, loudness_tolerance);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tech3341, ToneCases,
    testing::Values(
        ToneCase{"case1_minus23", {{-23, 20}}, -23.0, true},
        ToneCase{"case2_minus33", {{-33, 20}}, -33.0, true},
        ToneCase{"case3_relative_gate", {{-36, 10}, {-23, 60}, {-36, 10}}, -23.0, false},
        ToneCase{"case4_both_gates", {{-72, 10}, {-36, 10}, {-23, 60}, {-36, 10}, {-72, 10}},
                 -23.0, false},
        ToneCase{"case5_steps", {{-26, 20}, {-20, 20.1}, {-26, 20}}, -23.0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Case 6: a 1 kHz sine in five channel files, L and R at -28 dBFS, C at
// -24, Ls and Rs at -30, measured as one programme with the weights of
// their speaker positions.
TEST(Tech3341, Case6FiveChannelsAsOneProgramme) {
    struct Speaker {
        uint32_t bit;
        double level_dbfs;
    };
    const Speaker speakers[] = {{0x1, -28}, {0x2, -28}, {0x4, -24}, {0x10, -30}, {0x20, -30}};
    std::vector<LoudnessMeasurement> files;
    for (const Speaker& s : speakers)
        files.push_back(measure(rate, {tone_of({{s.level_dbfs, 20}})}, false));
    LoudnessProgramme programme;
    for (std::size_t i = 0; i < files.size(); ++i)
        ASSERT_TRUE(loudness_add_channel(programme, files[i], 0,
                                         loudness_channel_weight(speakers[i].bit)));
    LoudnessBlocks blocks;
    loudness_append_blocks(programme, blocks);
    EXPECT_NEAR(loudness_figures(blocks).integrated, -23.0, loudness_tolerance);
}

// The K-weighting is derived for each rate: case 1 reads the same at all.
class Case1AtRate : public testing::TestWithParam<int> {};

TEST_P(Case1AtRate, ReadsMinus23) {
    const int at = GetParam();
    const Channel tone = stepped_tone(at, {{-23, 10}});
    EXPECT_NEAR(figures_of(measure(at, {tone, tone}, false)).integrated, -23.0, loudness_tolerance);
}

INSTANTIATE_TEST_SUITE_P(EveryRate, Case1AtRate,
                         testing::Values(8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100,
                                         48000, 64000, 88200, 96000, 176400, 192000));

struct RangeCase {
    const char* name;
    std::vector<double> levels_dbfs;   // 20 s each, 1 kHz in both channels
    double range;
};

class RangeCases : public testing::TestWithParam<RangeCase> {};

TEST_P(RangeCases, LoudnessRangeWithinTolerance) {
    std::vector<ToneStep> steps;
    for (const double level : GetParam().levels_dbfs) steps.push_back({level, 20});
    const Channel tone = tone_of(steps);
    EXPECT_NEAR(figures_of(measure(rate, {tone, tone}, false)).range, GetParam().range,
                range_tolerance);
}

INSTANTIATE_TEST_SUITE_P(Tech3342, RangeCases,
                         testing::Values(RangeCase{"case1", {-20, -30}, 10},
                                         RangeCase{"case2", {-20, -15}, 5},
                                         RangeCase{"case3", {-40, -20}, 20},
                                         RangeCase{"case4", {-50, -35, -20, -35, -50}, 15}),
                         [](const auto& info) { return std::string(info.param.name); });

// True peak: +0.2 / -0.4 dB of the expected level.
void expect_true_peak(const Channel& samples, int at, double expected_dbtp) {
    const LoudnessMeasurement m = measure(at, {samples}, true);
    const double dbtp = loudness_decibels(loudness_true_peak(m, 0));
    EXPECT_LE(dbtp, expected_dbtp + 0.2);
    EXPECT_GE(dbtp, expected_dbtp - 0.4);
}

struct PeakCase {
    const char* name;
    double cycles_per_sample;
    double amplitude;
    double phase_degrees;
    double dbtp;
};

class TruePeakCases : public testing::TestWithParam<PeakCase> {};

// One second of the tone, faded in over its first 20 ms: a tone that starts
// abruptly rings at its start in any interpolator, and by up to 0.7 dB more
// than the steady tone (as it does in libebur128's, too).
TEST_P(TruePeakCases, TruePeakWithinTolerance) {
    const PeakCase& c = GetParam();
    Channel samples(rate);
    const double fade = 0.02 * rate;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double n = static_cast<double>(i);
        const double gain = n < fade ? 0.5 - 0.5 * std::cos(std::numbers::pi * n / fade) : 1.0;
        samples[i] = gain * c.amplitude *
                     std::sin(2.0 * std::numbers::pi * c.cycles_per_sample * n +
                              c.phase_degrees * std::numbers::pi / 180.0);
    }
    expect_true_peak(samples, rate, c.dbtp);
}

INSTANTIATE_TEST_SUITE_P(
    Tech3341, TruePeakCases,
    testing::Values(PeakCase{"case15", 1.0 / 4, 0.5, 0.0, -6.0},
                    PeakCase{"case16", 1.0 / 4, 0.5, 45.0, -6.0},
                    PeakCase{"case17", 1.0 / 6, 0.5, 60.0, -6.0},
                    PeakCase{"case18", 1.0 / 8, 0.5, 67.5, -6.0},
                    PeakCase{"case19", 1.0 / 4, 1.41, 45.0, 3.0}),
    [](const auto& info) { return std::string(info.param.name); });

// In the manner of cases 20 to 23: a band-limited signal whose peak between
// samples is exactly full scale, sampled at four offsets a quarter of a
// sample apart, so that the peak falls at different places between samples.
// Its continuous form is known, so the peak is found on a grid far finer
// than any meter's and scaled to 1.
double burst(double t_seconds) {
    // A 1 s tone burst of three partials under a raised-cosine envelope,
    // all below 8 kHz.
    if (t_seconds <= 0.0 || t_seconds >= 1.0) return 0.0;
    const double envelope = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * t_seconds);
    const double w = 2.0 * std::numbers::pi * t_seconds;
    return envelope * (std::sin(w * 7000.0 + 0.3) + 0.6 * std::sin(w * 5100.0) +
                       0.4 * std::sin(w * 2300.0 + 1.1));
}

class TruePeakOffset : public testing::TestWithParam<int> {};

double burst_peak() {
    constexpr int fine = 64;   // points per sample: within 0.001 dB of the peak
    double highest = 0.0;
    for (long i = 0; i < static_cast<long>(rate) * fine; ++i)
        highest = std::max(highest, std::fabs(burst(static_cast<double>(i) / (rate * fine))));
    return highest;
}

TEST_P(TruePeakOffset, FullScaleBetweenSamplesReadsZero) {
    static const double highest = burst_peak();
    const double offset = GetParam() / 4.0;
    Channel samples(rate + 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = burst((static_cast<double>(i) + offset) / rate) / highest;
    expect_true_peak(samples, rate, 0.0);
}

INSTANTIATE_TEST_SUITE_P(QuarterSampleOffsets, TruePeakOffset, testing::Values(0, 1, 2, 3));

}  // namespace
