#include <algorithm>
#include <cmath>
#include <limits>

#include "loudness/loudness.h"

namespace {

// The loudness of a mean square is -0.691 + 10 log10(mean square): the
// offset makes a 1 kHz sine read its level in dBFS.
constexpr double loudness_offset = -0.691;
constexpr double absolute_gate_lufs = -70.0;
constexpr double integrated_relative_gate_lu = -10.0;
constexpr double range_relative_gate_lu = -20.0;
constexpr double range_low_percentile = 0.10;
constexpr double range_high_percentile = 0.95;

// The mean square whose loudness is lufs.
double mean_square_of(double lufs) { return std::pow(10.0, (lufs - loudness_offset) / 10.0); }

// The mean square that gate_lu below the mean of the blocks above the
// absolute gate stands for, or 0 when no block is above the absolute gate
// (then nothing passes either gate).
struct Gates {
    double absolute;
    double relative;
    bool any;
};

Gates gates_of(std::span<const double> blocks, double relative_gate_lu) {
    const double absolute = mean_square_of(absolute_gate_lufs);
    double sum = 0.0;
    std::size_t count = 0;
    for (const double block : blocks)
        if (block > absolute) {
            sum += block;
            ++count;
        }
    if (count == 0) return {absolute, 0.0, false};
    return {absolute, sum / static_cast<double>(count) * std::pow(10.0, relative_gate_lu / 10.0),
            true};
}

bool passes(const Gates& gates, double block) {
    return block > gates.absolute && block > gates.relative;
}

double highest_loudness(std::span<const double> blocks) {
    double highest = 0.0;
    for (const double block : blocks) highest = std::max(highest, block);
    return loudness_of(highest);
}

}  // namespace

double loudness_of(double mean_square) {
    if (!(mean_square > 0.0)) return -std::numeric_limits<double>::infinity();
    return loudness_offset + 10.0 * std::log10(mean_square);
}

double loudness_integrated(std::span<const double> momentary) {
    const Gates gates = gates_of(momentary, integrated_relative_gate_lu);
    if (!gates.any) return -std::numeric_limits<double>::infinity();
    double sum = 0.0;
    std::size_t count = 0;
    for (const double block : momentary)
        if (passes(gates, block)) {
            sum += block;
            ++count;
        }
    return loudness_of(sum / static_cast<double>(count));
}

double loudness_relative_gate(std::span<const double> momentary) {
    const Gates gates = gates_of(momentary, integrated_relative_gate_lu);
    if (!gates.any) return -std::numeric_limits<double>::infinity();
    return loudness_of(gates.relative);
}

double loudness_range(std::span<const double> short_term) {
    const LoudnessRangeBand band = loudness_range_band(short_term);
    if (!std::isfinite(band.low)) return 0.0;
    return band.high - band.low;
}

LoudnessRangeBand loudness_range_band(std::span<const double> short_term) {
    const Gates gates = gates_of(short_term, range_relative_gate_lu);
    if (!gates.any)
        return {-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    std::vector<double> kept;
    for (const double block : short_term)
        if (passes(gates, block)) kept.push_back(block);
    const auto rank = [&](double percentile) {
        return static_cast<std::size_t>(static_cast<double>(kept.size() - 1) * percentile + 0.5);
    };
    const auto low = kept.begin() + static_cast<std::ptrdiff_t>(rank(range_low_percentile));
    const auto high = kept.begin() + static_cast<std::ptrdiff_t>(rank(range_high_percentile));
    std::nth_element(kept.begin(), high, kept.end());
    const double high_block = *high;
    std::nth_element(kept.begin(), low, high);
    return {loudness_of(*low), loudness_of(high_block)};
}

LoudnessFigures loudness_figures(const LoudnessBlocks& blocks) {
    return {loudness_integrated(blocks.momentary), loudness_range(blocks.short_term),
            highest_loudness(blocks.momentary), highest_loudness(blocks.short_term)};
}

double loudness_decibels(double linear) {
    if (!(linear > 0.0)) return -std::numeric_limits<double>::infinity();
    return 20.0 * std::log10(linear);
}
