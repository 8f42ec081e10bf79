// The curve kept for the picture: each window at first, then ever coarser
// steps once the trace is full, never more than its capacity.
#include <gtest/gtest.h>

#include <cmath>

#include "replaygain/gain_analysis.h"
#include "run/loudness_trace.h"
#include "support/audio_fixtures.h"

namespace {

TEST(LoudnessTrace, KeepsEveryWindowUntilFullThenHalvesItsResolution) {
    LoudnessTrace trace;
    trace_start(trace, 0.05);
    // Window i has the mean square i: every mean below is exact in a float.
    std::size_t fed = 0;
    const auto feed_to = [&](std::size_t windows) {
        for (; fed < windows; ++fed) trace_add(trace, static_cast<double>(fed));
    };
    feed_to(1000);
    ASSERT_EQ(trace.mean_squares.size(), 1000u);
    EXPECT_EQ(trace.mean_squares[999], 999.0f);
    EXPECT_DOUBLE_EQ(trace_step_seconds(trace), 0.05);

    feed_to(trace_capacity + 1001);
    EXPECT_EQ(trace.windows_per_value, 2);
    ASSERT_EQ(trace.mean_squares.size(), (trace_capacity + 1000) / 2);   // the last window is still open
    for (const std::size_t k : {std::size_t{0}, std::size_t{12345}, trace_capacity / 2 + 499})
        EXPECT_EQ(trace.mean_squares[k], static_cast<float>(2 * k) + 0.5f) << k;
    EXPECT_DOUBLE_EQ(trace_step_seconds(trace), 0.1);

    // Full again at 2 x capacity windows: the next step halves it once more.
    feed_to(2 * trace_capacity + 6);
    EXPECT_EQ(trace.windows_per_value, 4);
    ASSERT_EQ(trace.mean_squares.size(), trace_capacity / 2 + 1);
    for (const std::size_t k : {std::size_t{0}, std::size_t{300000}, trace_capacity / 2})
        EXPECT_EQ(trace.mean_squares[k], static_cast<float>(4 * k) + 1.5f) << k;
    EXPECT_LE(trace.mean_squares.capacity(), trace_capacity + trace_capacity / 2);
}

// The engine hands the trace the mean square of every window it counts and
// gives the same track result with the trace as without it.
TEST(LoudnessTrace, TakesTheEnginesWindowsWithoutChangingItsResult) {
    constexpr int rate = 44100;
    const std::vector<double> loud = sine_wave(997.0, 0.5 * 32767.0, rate, rate);
    const std::vector<double> quiet = sine_wave(997.0, 0.05 * 32767.0, rate, rate);
    std::vector<double> samples = loud;
    samples.insert(samples.end(), quiet.begin(), quiet.end());
    samples.resize(samples.size() + 1000, 0.0);   // part of a window: not counted

    static GainAnalysisState plain, traced;
    ASSERT_EQ(gain_analysis_init(plain, rate), 1);
    ASSERT_EQ(gain_analysis_init(traced, rate), 1);
    ASSERT_EQ(gain_analysis_feed(plain, samples.data(), nullptr, samples.size(), 1), 1);
    LoudnessTrace trace;
    {
        const GainWindowTrace attached(traced, &trace);
        ASSERT_EQ(gain_analysis_feed(traced, samples.data(), nullptr, 5000, 1), 1);
        ASSERT_EQ(gain_analysis_feed(traced, samples.data() + 5000, nullptr, samples.size() - 5000, 1), 1);
    }
    EXPECT_EQ(traced.window_trace, nullptr);
    const double gain = gain_analysis_track_result(plain);
    EXPECT_EQ(gain, gain_analysis_track_result(traced));

    const std::size_t window = 2205;   // 50 ms at 44100 Hz
    ASSERT_EQ(trace.mean_squares.size(), samples.size() / window);
    EXPECT_DOUBLE_EQ(trace_step_seconds(trace), 0.05);
    // Half the windows are the loud sine's: its steady level is the one the
    // loudest 5 % reach, 64.82 dB less the track gain (in 0.01 dB steps);
    // the quiet half lies the 20 dB between the amplitudes below it.
    const auto level = [&](std::size_t k) { return 10.0 * std::log10(trace.mean_squares[k]); };
    EXPECT_NEAR(level(10), 64.82 - gain, 0.02);
    EXPECT_NEAR(level(10) - level(30), 20.0, 0.05);
}

}  // namespace
