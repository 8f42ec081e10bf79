// The loudness engine: equal-loudness and high-pass filtering, 50 ms windows,
// a histogram of window loudness in 0.01 dB steps and the 95 % rule.
// One GainAnalysisState serves the whole run; it allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int gain_analysis_max_window = 4800;     // 96000 Hz x 50 ms
inline constexpr int gain_analysis_histogram_size = 12000; // 0.01 dB steps, 0 .. 120 dB
inline constexpr double gain_analysis_no_result = -24601.0;
// The window level (dB) of a track whose loudest 5 % of windows need no gain.
inline constexpr double gain_analysis_reference_level = 64.82;

struct LoudnessTrace;

// What the filters of one channel remember between feed calls, oldest first,
// so that a stream cut into any pieces is filtered as one.
struct GainFilterHistory {
    double input[10] = {};    // the last 10 samples fed
    double stage1[10] = {};   // the last 10 equal-loudness outputs
    double stage2[2] = {};    // the last 2 high-pass outputs
};

struct GainAnalysisState {
    int sample_rate = 0;     // rate of the last successful init (0: none yet)
    int filter_index = 0;
    int window_length = 0;   // 0 until the first successful init
    int window_fill = 0;     // samples per channel in the current window
    GainFilterHistory left_history;
    GainFilterHistory right_history;
    double sum_left = 0.0;   // squared high-pass outputs of the current window
    double sum_right = 0.0;
    uint32_t histogram[gain_analysis_histogram_size] = {};
    LoudnessTrace* window_trace = nullptr;  // takes each window's mean square (--plot)
};

// Hands every window the engine counts from now on to trace, as long as it
// lives; with nullptr, none.
class GainWindowTrace {
public:
    GainWindowTrace(GainAnalysisState& state, LoudnessTrace* trace);
    ~GainWindowTrace();
    GainWindowTrace(const GainWindowTrace&) = delete;
    GainWindowTrace& operator=(const GainWindowTrace&) = delete;

private:
    GainAnalysisState& state_;
};

// 1 when sample_rate is one of the twelve supported rates, 0 otherwise
// (then only the filter histories are cleared).
int gain_analysis_init(GainAnalysisState& state, int sample_rate);

// Feeds count samples per channel; right is ignored when channels is 1.
// 1 on success, 0 when channels is not 1 or 2 or no init has succeeded yet
// (nothing changes then). gain_feed_split.h has the same feed with the two
// channels filtered side by side.
int gain_analysis_feed(GainAnalysisState& state, const double* left, const double* right,
                       std::size_t count, int channels);

// The track gain in dB, or gain_analysis_no_result when no complete window
// was counted. Resets the track (histogram, histories, window) either way.
double gain_analysis_track_result(GainAnalysisState& state);
