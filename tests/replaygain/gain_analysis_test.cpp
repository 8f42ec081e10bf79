/*
 * Checks the loudness engine through its three calls in their fixed order: init picks the filters
 * for a sample rate, feed filters samples and counts 50 ms windows into a histogram, and the track
 * result turns the histogram into a gain and resets the state for the next track. Most checks feed
 * the same signal along two routes and compare the states bit by bit, so a block size, a mono
 * input or a helper thread must leave no trace. The gain itself is held against a second, plainly
 * written implementation, and against values worked out by hand from a histogram filled directly.
 * Signals come from small generators that give the same samples for the same arguments.
 */
#include "replaygain/gain_analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <numeric>
#include <string>
#include <vector>

#include "replaygain/gain_feed_split.h"
#include "replaygain/gain_filter_coefficients.h"
#include "support/audio_fixtures.h"

namespace {

using Samples = std::vector<double>;

// The state is large (the histogram); keep it off the stack.
std::unique_ptr<GainAnalysisState> engine_at(int rate) {
    auto state = std::make_unique<GainAnalysisState>();
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and so cannot stand
    // in a function that returns one.
    EXPECT_EQ(gain_analysis_init(*state, rate), 1);
    return state;
}

// White noise on the 16-bit scale the analysis pass feeds.
Samples noise_16bit(double amplitude, size_t frames, uint32_t seed) {
    Samples s = noise(amplitude, frames, 1, seed);
    // Full scale 1.0 becomes 32767, so an amplitude of 0.3 is passed on as about 9830.
    for (double& v : s) v *= 32767.0;
    return s;
}

// Music-like: tones from 60 Hz to 9 kHz whose loudness swells and fades,
// a function of time only, so that any sample rate sees the same signal.
Samples music_like(int rate, double seconds, double phase = 0.0) {
    const auto frames = static_cast<size_t>(seconds * rate);
    Samples s(frames);
    // Pairs of frequency in Hz and share of full scale. The shares add up to 0.88, so even at the
    // loudest point of the swell a sample stays below 28835 in size.
    constexpr double tones[][2] = {{60, 0.20}, {220, 0.25}, {440, 0.15}, {1250, 0.12},
                                   {3100, 0.08}, {5200, 0.05}, {9000, 0.03}};
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        // Moves between 0.10 and 1.00 about every 1.4 seconds, which spreads the windows over many
        // histogram counters. A signal of constant loudness would put nearly all of them in one
        // and test the choice of the loudest 5 % poorly.
        const double swell = 0.55 + 0.45 * std::sin(2 * std::numbers::pi * 0.7 * t + phase);
        double v = 0.0;
        // The phase is multiplied by the frequency, so it moves all tones by the same time, phase
        // / (2 pi) seconds: 0.3 is about 48 ms. Two calls with different phases thus give channels
        // that differ from sample to sample.
        for (const auto& tone : tones)
            v += tone[1] * std::sin(2 * std::numbers::pi * tone[0] * t + tone[0] * phase);
        s[i] = 32767.0 * swell * v;
    }
    return s;
}

// Feeds a whole signal in blocks, the last one shorter if the length does not divide evenly, and
// stops at the first block the engine refuses. The right channel must be at least as long as the
// left, whose length rules the loop, and the block must not be 0. An empty signal gives 1 without
// a call to the engine.
int feed(GainAnalysisState& state, const Samples& left, const Samples& right, size_t block,
         int channels) {
    for (size_t pos = 0; pos < left.size(); pos += block) {
        const size_t n = std::min(block, left.size() - pos);
        if (gain_analysis_feed(state, left.data() + pos, right.data() + pos, n, channels) != 1)
            return 0;
    }
    return 1;
}

// Whole windows counted since the track began; samples of an unfinished window do not show here.
// The uint64_t start value makes the sum run in 64 bits.
uint64_t windows_counted(const GainAnalysisState& state) {
    return std::accumulate(std::begin(state.histogram), std::end(state.histogram), uint64_t{0});
}

// Stricter than comparing the numbers: 0.0 and -0.0 differ here, and a NaN equals one with the
// same bits. It covers filter histories, running sums and histogram at once, so a difference that
// would only show in later windows is found too.
bool same_bits(const GainAnalysisState& a, const GainAnalysisState& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The algorithm written out plainly over a whole signal: every term in the
// order of its equation, one window after the other, no kernels. Rounding
// differs from the engine's grouping, so a window may land one step away.
double plain_track_gain(const Samples& left, const Samples& right, int rate) {
    // The rate must be in the table, as nothing else ends the search. The same index then serves
    // the high-pass table, which relies on both tables listing the rates in one order;
    // RowsShareTheRateOrder checks that.
    int index = 0;
    while (equal_loudness_rows[index].sample_rate != rate) ++index;
    const EqualLoudnessRow& el = equal_loudness_rows[index];
    const HighPassRow& hp = high_pass_rows[index];
    // 50 ms rounded up to whole samples: 22050 Hz gives 1102.5 and so 1103, 11025 Hz gives 551.25
    // and so 552.
    const auto window = static_cast<size_t>(std::ceil(rate * 0.05));
    std::vector<uint32_t> histogram(12000, 0);
    double sum = 0.0;
    std::vector<Samples> z_of;
    for (const Samples* x : {&left, &right}) {
        const size_t n = x->size();
        // Ten zeros stand ahead of the signal, because the first filter looks back ten samples.
        // The first real sample, at index 10, thus reads in[0] to in[9] as silence before the
        // track.
        Samples y(n + 10, 0.0), z(n + 10, 0.0), in(n + 10, 0.0);
        std::copy(x->begin(), x->end(), in.begin() + 10);
        for (size_t t = 10; t < n + 10; ++t) {
            // A tiny constant goes into each output of the first filter, so that its feedback does
            // not die away to nothing on digital silence.
            double v = 1e-10;
            for (int k = 0; k <= 10; ++k) v += el.b[k] * in[t - k];
            // The table leaves out the leading feedback coefficient, so a[0] belongs to y[t - 1],
            // one place off from the b row.
            for (int k = 1; k <= 10; ++k) v -= el.a[k - 1] * y[t - k];
            y[t] = v;
            // The high-pass takes the first filter's output as its input and feeds back its own
            // two last outputs, so y[t] has to be set first.
            z[t] = hp.b0 * y[t] + hp.b1 * y[t - 1] + hp.b2 * y[t - 2] - hp.a1 * z[t - 1] -
                   hp.a2 * z[t - 2];
        }
        z_of.push_back(z);
    }
    // Starts behind the ten zeros and takes whole windows only; samples left over at the end are
    // not counted.
    for (size_t start = 10; start + window <= left.size() + 10; start += window) {
        sum = 0.0;
        for (const Samples& z : z_of)
            for (size_t t = start; t < start + window; ++t) sum += z[t] * z[t];
        // The sum holds both channels, hence the half. The 1e-37 keeps the logarithm away from
        // zero: an all-zero window would give -37000, which lands in counter 0.
        const double m = sum / static_cast<double>(window) * 0.5 + 1e-37;
        // Hundredths of a dB, one per histogram counter: a mean square of 1e6 is 60 dB and gives
        // 6000.
        const double level = 1000.0 * std::log10(m);
        // The sign is tested before the conversion, since a negative double has no defined value
        // as size_t.
        ++histogram[level > 0 ? std::min(static_cast<size_t>(level), size_t{11999}) : 0];
    }
    const uint64_t total = std::accumulate(histogram.begin(), histogram.end(), uint64_t{0});
    if (total == 0) return gain_analysis_no_result;
    // How many of the loudest windows to walk through. 1.0 - 0.95 is slightly more than 0.05 in
    // double precision, so 20 windows give just over 1 and round up to 2. Writing 0.05 instead
    // could change the count.
    auto upper = static_cast<int64_t>(std::ceil(static_cast<double>(total) * (1.0 - 0.95)));
    size_t i = 11999;
    for (; i > 0; --i) {
        // Goes down from the loudest counter until that many windows are used up. The counter
        // where this happens is the level that decides; without a break the loop ends at counter
        // 0.
        upper -= histogram[i];
        if (upper <= 0) break;
    }
    // Reference level minus the level found: counter 5000 is 50 dB and gives 64.82 - 50.00 =
    // 14.82.
    return 64.82 - static_cast<double>(i) / 100.0;
}

TEST(GainAnalysisInit, EveryRateOfTheTableAndItsWindow) {
    struct Row {
        int rate, filter_index, window;
    };
    // The window is a twentieth of the rate, rounded up; only 22050 and 11025 do not divide
    // evenly. The index is the row's place in the coefficient tables.
    constexpr Row rows[] = {{96000, 0, 4800}, {88200, 1, 4410}, {64000, 2, 3200},
                            {48000, 3, 2400}, {44100, 4, 2205}, {32000, 5, 1600},
                            {24000, 6, 1200}, {22050, 7, 1103}, {16000, 8, 800},
                            {12000, 9, 600},  {11025, 10, 552}, {8000, 11, 400}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rate);
        auto state = std::make_unique<GainAnalysisState>();
        ASSERT_EQ(gain_analysis_init(*state, row.rate), 1);
        EXPECT_EQ(state->filter_index, row.filter_index);
        EXPECT_EQ(state->window_length, row.window);
        EXPECT_EQ(state->sample_rate, row.rate);
    }
}

TEST(GainAnalysisInit, UnsupportedRateKeepsTheTrackButClearsTheFilters) {
    auto state = engine_at(44100);
    const Samples s = noise_16bit(0.3, 5000, 7);
    // 5000 samples are two windows of 2205 and 590 samples of a third, so the histogram, the
    // running sum and the fill all hold something that a failed init could lose.
    ASSERT_EQ(feed(*state, s, s, 5000, 2), 1);
    const auto before = std::make_unique<GainAnalysisState>(*state);

    // A near miss of a valid rate, zero, a valid rate with its sign turned, and one above the
    // table.
    for (int rate : {44000, 0, -44100, 192000}) {
        SCOPED_TRACE(rate);
        EXPECT_EQ(gain_analysis_init(*state, rate), 0);
    }
    EXPECT_EQ(state->sample_rate, 44100);
    EXPECT_EQ(state->window_length, 2205);
    EXPECT_EQ(state->window_fill, before->window_fill);
    EXPECT_EQ(state->sum_left, before->sum_left);
    EXPECT_TRUE(std::equal(std::begin(state->histogram), std::end(state->histogram),
                           std::begin(before->histogram)));
    // The refused init has zeroed the filter memory of both channels, although the sums and counts
    // of the track stay.
    const GainFilterHistory empty{};
    EXPECT_EQ(std::memcmp(&state->left_history, &empty, sizeof empty), 0);
    EXPECT_EQ(std::memcmp(&state->right_history, &empty, sizeof empty), 0);
}

TEST(GainAnalysisFeed, NotBeforeASuccessfulInit) {
    auto state = std::make_unique<GainAnalysisState>();
    const Samples s(100, 1000.0);
    EXPECT_EQ(gain_analysis_feed(*state, s.data(), s.data(), s.size(), 2), 0);
    // A refused init must not open the way for feeding either.
    EXPECT_EQ(gain_analysis_init(*state, 44000), 0);
    EXPECT_EQ(gain_analysis_feed(*state, s.data(), s.data(), s.size(), 1), 0);
}

TEST(GainAnalysisFeed, OneWindowIs2205SamplesAt44100) {
    const Samples s = noise_16bit(0.3, 2205, 3);
    auto short_by_one = engine_at(44100);
    ASSERT_EQ(gain_analysis_feed(*short_by_one, s.data(), s.data(), 2204, 2), 1);
    EXPECT_EQ(windows_counted(*short_by_one), 0u);
    EXPECT_EQ(short_by_one->window_fill, 2204);
    // A track without a single whole window has no gain, and the caller can tell this from
    // silence, which has one.
    EXPECT_EQ(gain_analysis_track_result(*short_by_one), gain_analysis_no_result);

    auto exact = engine_at(44100);
    ASSERT_EQ(gain_analysis_feed(*exact, s.data(), s.data(), 2205, 2), 1);
    EXPECT_EQ(windows_counted(*exact), 1u);
    EXPECT_EQ(exact->window_fill, 0);
    EXPECT_NE(gain_analysis_track_result(*exact), gain_analysis_no_result);
}

TEST(GainAnalysisFeed, NothingToFeedChangesNothing) {
    auto state = engine_at(48000);
    const auto before = std::make_unique<GainAnalysisState>(*state);
    const double sample = 1.0;
    EXPECT_EQ(gain_analysis_feed(*state, &sample, &sample, 0, 2), 1);
    // With no samples the call succeeds before the channel count matters; the same count of 3
    // fails as soon as there are samples.
    EXPECT_EQ(gain_analysis_feed(*state, &sample, &sample, 0, 3), 1);
    EXPECT_TRUE(same_bits(*state, *before));
}

TEST(GainAnalysisFeed, WrongChannelCountFailsAndChangesNothing) {
    const Samples left = noise_16bit(0.4, 3000, 11);
    const Samples right = noise_16bit(0.2, 3000, 12);
    auto state = engine_at(44100);
    // Leaves a window partly filled and the filter histories in use, so a refused feed that
    // touched anything would show.
    ASSERT_EQ(gain_analysis_feed(*state, left.data(), right.data(), 1000, 2), 1);
    const auto before = std::make_unique<GainAnalysisState>(*state);
    for (int channels : {3, 0, -1, 6}) {
        SCOPED_TRACE(channels);
        EXPECT_EQ(gain_analysis_feed(*state, left.data(), right.data(), 1000, channels), 0);
        EXPECT_TRUE(same_bits(*state, *before));
    }

    // The next two-channel feed goes on as if the failed ones never were.
    ASSERT_EQ(gain_analysis_feed(*state, left.data() + 1000, right.data() + 1000, 2000, 2), 1);
    auto reference = engine_at(44100);
    ASSERT_EQ(gain_analysis_feed(*reference, left.data(), right.data(), 3000, 2), 1);
    EXPECT_TRUE(same_bits(*state, *reference));
}

TEST(GainAnalysisFeed, SplitIntoAnyBlocksGivesIdenticalState) {
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        const Samples left = music_like(44100, 2.5);
        const Samples right = music_like(44100, 2.5, 0.3);
        auto whole = engine_at(44100);
        ASSERT_EQ(feed(*whole, left, right, left.size(), channels), 1);
        // 2.5 seconds are 50 windows; this makes sure the states compared below hold real counts
        // and are not equal just for being empty.
        ASSERT_GT(windows_counted(*whole), 40u);
        // Single samples, sizes around the ten samples the first filter looks back, exactly one
        // window, and a block that spans several windows.
        for (size_t block : {1, 9, 10, 11, 2205, 16384}) {
            SCOPED_TRACE(block);
            auto split = engine_at(44100);
            ASSERT_EQ(feed(*split, left, right, block, channels), 1);
            EXPECT_TRUE(same_bits(*split, *whole));
        }
    }
}

TEST(GainAnalysisFeed, MonoIsTwoEqualChannelsBitForBit) {
    const Samples s = music_like(48000, 2.0);
    for (size_t block : {1, 7, 2400, 16384}) {
        SCOPED_TRACE(block);
        auto mono = engine_at(48000);
        auto stereo = engine_at(48000);
        ASSERT_EQ(feed(*mono, s, s, block, 1), 1);
        ASSERT_EQ(feed(*stereo, s, s, block, 2), 1);
        EXPECT_TRUE(same_bits(*mono, *stereo));
        EXPECT_EQ(gain_analysis_track_result(*mono), gain_analysis_track_result(*stereo));
    }
}

TEST(GainAnalysisFeed, MonoAfterDifferentChannelsFiltersEachChannelOnItsOwn) {
    const Samples left = noise_16bit(0.5, 3000, 21);
    const Samples right = noise_16bit(0.1, 3000, 22);
    const Samples mono = music_like(44100, 0.2);
    auto mixed = engine_at(44100);
    auto spelled_out = engine_at(44100);
    // Different channels leave different filter histories behind. The mono part that follows can
    // therefore not be filtered once and counted twice: each channel has to go on from its own
    // history, just as the spelled-out two-channel feed does.
    ASSERT_EQ(feed(*mixed, left, right, left.size(), 2), 1);
    ASSERT_EQ(feed(*spelled_out, left, right, left.size(), 2), 1);
    ASSERT_EQ(feed(*mixed, mono, mono, mono.size(), 1), 1);
    ASSERT_EQ(feed(*spelled_out, mono, mono, mono.size(), 2), 1);
    EXPECT_TRUE(same_bits(*mixed, *spelled_out));
}

// With a helper, the right channel is filtered on another thread with the
// one-channel kernel, in parts of at most 64 windows; nothing of that may show
// in the state, whatever the rate, the block size or which feeds had the helper.
TEST(GainAnalysisFeed, RightChannelOnAHelperGivesTheSameBits) {
    for (int rate : {8000, 44100, 96000}) {
        SCOPED_TRACE(rate);
        Samples left(static_cast<size_t>(rate), 0.0);  // a second of silence first
        Samples right = left;
        const Samples music_left = music_like(rate, 2.5);
        const Samples music_right = noise_16bit(0.3, music_left.size(), 7);
        left.insert(left.end(), music_left.begin(), music_left.end());
        right.insert(right.end(), music_right.begin(), music_right.end());
        auto reference = engine_at(rate);
        // The reference never uses a helper, so the states below are compared with the plain feed.
        ASSERT_EQ(feed(*reference, left, right, 16384, 2), 1);
        for (bool own_thread : {true, false}) {
            // At 8000 Hz the block of 40000 passes all 28000 samples in one feed, more than the
            // 25600 that make 64 windows.
            for (size_t block : {size_t{1}, size_t{2205}, size_t{16384}, size_t{40000}}) {
                SCOPED_TRACE(testing::Message() << "own thread " << own_thread << ", block " << block);
                GainFeedHelper helper(own_thread);
                auto state = engine_at(rate);
                size_t fed = 0;
                for (size_t pos = 0; pos < left.size(); pos += block, ++fed) {
                    const size_t n = std::min(block, left.size() - pos);
                    // Every third feed without the helper: the two ways mix.
                    const int result =
                        fed % 3 == 2
                            ? gain_analysis_feed(*state, left.data() + pos, right.data() + pos, n, 2)
                            : gain_analysis_feed_split(*state, left.data() + pos, right.data() + pos, n, helper);
                    ASSERT_EQ(result, 1);
                }
                EXPECT_TRUE(same_bits(*state, *reference));
            }
        }
    }
}

TEST(GainAnalysisResult, SilenceIsTheReferenceLevel) {
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        auto state = engine_at(44100);
        const Samples zeros(44100, 0.0);
        ASSERT_EQ(feed(*state, zeros, zeros, 16384, channels), 1);
        // 44100 samples are 20 windows of 2205, all at the bottom of the scale, so nothing is
        // taken off the reference level.
        EXPECT_EQ(state->histogram[0], 20u);
        EXPECT_EQ(windows_counted(*state), 20u);
        EXPECT_NEAR(gain_analysis_track_result(*state), 64.82, 1e-9);
    }
}

TEST(GainAnalysisResult, LevelsBeyondTheTopCountInTheTopCounter) {
    auto state = engine_at(44100);
    const Samples loud = noise_16bit(1e5, 22050, 5);   // about 190 dB
    ASSERT_EQ(feed(*state, loud, loud, loud.size(), 2), 1);
    // 22050 samples are ten windows. Their level would be a counter near 19000, past the end of
    // the histogram, so it has to be held at 11999.
    EXPECT_EQ(state->histogram[11999], 10u);
    EXPECT_NEAR(gain_analysis_track_result(*state), 64.82 - 119.99, 1e-9);
}

TEST(GainAnalysisResult, NonFiniteSamplesAreCountedNotUndefined) {
    struct Case {
        const char* name;
        double value;
        int counter;
    };
    // Squaring 1e150 gives 1e300, which a double still holds, so the level is a real number and
    // goes to the top. NaN and infinity give no usable level and go to counter 0.
    const Case cases[] = {{"nan", std::numeric_limits<double>::quiet_NaN(), 0},
                          {"infinity", std::numeric_limits<double>::infinity(), 0},
                          {"huge", 1e150, 11999}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = engine_at(8000);
        const Samples s(800, c.value);
        ASSERT_EQ(feed(*state, s, s, s.size(), 2), 1);
        EXPECT_EQ(state->histogram[c.counter], 2u);
        EXPECT_EQ(windows_counted(*state), 2u);
    }
}

TEST(GainAnalysisResult, LoudestFivePercentRule) {
    // (counter, windows) pairs; the factor is 1 - 0.95 in double precision,
    // so 20 windows leave the loudest two out, not one.
    struct Case {
        const char* name;
        std::vector<std::pair<int, uint32_t>> counts;
        double gain;
    };
    // Traced for 40 windows: just over 2 rounds up to 3, the one window at 6000 leaves 2, the two
    // at 5000 leave 0, so counter 5000 decides and the gain is 64.82 - 50.00 = 14.82.
    const Case cases[] = {
        {"one window", {{5000, 1}}, 14.82},
        {"19 windows: the loudest decides", {{5000, 18}, {6000, 1}}, 4.82},
        {"20 windows: the second loudest decides", {{5000, 19}, {6000, 1}}, 14.82},
        {"20 windows, two loud ones", {{5000, 18}, {6000, 2}}, 4.82},
        {"40 windows: the third loudest decides", {{4000, 37}, {6000, 1}, {5000, 2}}, 14.82},
        {"counter 0", {{0, 3}}, 64.82},
        {"top counter", {{11999, 1}, {0, 10}}, 64.82 - 119.99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = engine_at(44100);
        // The counters are set by hand, without feeding, as the result is drawn from the histogram
        // alone.
        for (const auto& [counter, windows] : c.counts) state->histogram[counter] = windows;
        EXPECT_NEAR(gain_analysis_track_result(*state), c.gain, 1e-9);
        // Asking for the result empties the histogram, so a second call would not give the same
        // gain.
        EXPECT_EQ(windows_counted(*state), 0u);
    }
}

TEST(GainAnalysisResult, EndsTheTrackAndTheNextStartsAfresh) {
    const Samples first = music_like(44100, 1.0);
    const Samples second = noise_16bit(0.25, 44100, 9);
    auto state = engine_at(44100);
    // 1.0 s is exactly 20 windows; the 1000 samples after it are an
    // unfinished window that must not count.
    ASSERT_EQ(feed(*state, first, first, first.size(), 2), 1);
    ASSERT_EQ(feed(*state, second, second, 1000, 2), 1);
    EXPECT_NE(gain_analysis_track_result(*state), gain_analysis_no_result);
    // The unfinished window is dropped but the rate setup stays, so the next track can be fed
    // without another init.
    EXPECT_EQ(state->window_fill, 0);
    EXPECT_EQ(state->window_length, 2205);

    ASSERT_EQ(feed(*state, second, second, second.size(), 2), 1);
    auto fresh = engine_at(44100);
    ASSERT_EQ(feed(*fresh, second, second, second.size(), 2), 1);
    // Equal bits mean that the filter histories and sums were reset as well, not only the counts.
    EXPECT_TRUE(same_bits(*state, *fresh));
    EXPECT_EQ(gain_analysis_track_result(*state), gain_analysis_track_result(*fresh));
}

TEST(GainAnalysisResult, AgreesWithThePlainAlgorithmAtEveryRate) {
    for (const EqualLoudnessRow& row : equal_loudness_rows) {
        SCOPED_TRACE(row.sample_rate);
        const Samples left = music_like(row.sample_rate, 3.0);
        const Samples right = music_like(row.sample_rate, 3.0, 1.1);
        auto state = engine_at(row.sample_rate);
        ASSERT_EQ(feed(*state, left, right, 16384, 2), 1);
        const double gain = gain_analysis_track_result(*state);
        EXPECT_TRUE(std::isfinite(gain));
        EXPECT_GT(gain, -30.0);
        EXPECT_LT(gain, 30.0);
        // One counter is 0.01 dB; the bound allows a single step between the two ways of rounding,
        // and a little for the subtraction.
        EXPECT_NEAR(gain, plain_track_gain(left, right, row.sample_rate), 0.0101);
    }
}

TEST(GainAnalysisResult, The88200DesignMeasuresLike96000) {
    double gains[2];
    const int rates[2] = {88200, 96000};
    for (int r = 0; r < 2; ++r) {
        // Both rates cut the signal into the same 50 ms pieces, 120 of them, so what remains
        // between the gains comes from the sampling and the filter rows.
        const Samples s = music_like(rates[r], 6.0);
        auto state = engine_at(rates[r]);
        ASSERT_EQ(feed(*state, s, s, 16384, 1), 1);
        gains[r] = gain_analysis_track_result(*state);
    }
    EXPECT_NEAR(gains[0], gains[1], 0.2);
}

TEST(GainAnalysisResult, LongSilenceLeavesNoSubnormalHighPassState) {
    // At 8000 Hz the high-pass of digital silence would circle among
    // subnormal numbers for ever; the state is cleared instead, which must
    // not change what follows.
    const Samples zeros(8000 * 20, 0.0);
    const Samples music = music_like(8000, 2.0);
    auto state = engine_at(8000);
    ASSERT_EQ(feed(*state, zeros, zeros, 16384, 1), 1);
    // Must be looked at before the music is fed, which would fill the history with ordinary
    // numbers again.
    for (double z : state->left_history.stage2) EXPECT_NE(std::fpclassify(z), FP_SUBNORMAL);
    ASSERT_EQ(feed(*state, music, music, 16384, 1), 1);

    Samples both_parts = zeros;
    both_parts.insert(both_parts.end(), music.begin(), music.end());
    // The plain version clears nothing, so agreement shows that clearing did no harm. Of 440
    // windows the loudest 23 decide, and the music supplies 40, so the gain is set by what follows
    // the silence.
    EXPECT_NEAR(gain_analysis_track_result(*state),
                plain_track_gain(both_parts, both_parts, 8000), 0.0101);
}

TEST(GainFilterCoefficients, HighPassRowsAreSecondOrderButterworth) {
    for (const HighPassRow& row : high_pass_rows) {
        SCOPED_TRACE(row.sample_rate);
        // With b1 = -2 * b0 these make a double zero at 0 Hz, so a constant offset does not get
        // through.
        EXPECT_EQ(row.b2, row.b0);
        EXPECT_NEAR(row.b1, -2.0 * row.b0, 1e-13);
        // Unity gain at half the sample rate: there the filter gives 4 * b0 / (1 - a1 + a2), and
        // setting this to 1 leads to the line below.
        EXPECT_NEAR(row.a2, 4.0 * row.b0 + row.a1 - 1.0, 2e-14);
    }
}

TEST(GainFilterCoefficients, RowsShareTheRateOrder) {
    // One filter_index picks the row in both tables, so a different order would pair the filters
    // of two rates.
    for (int i = 0; i < gain_filter_row_count; ++i)
        EXPECT_EQ(equal_loudness_rows[i].sample_rate, high_pass_rows[i].sample_rate);
}

}  // namespace
