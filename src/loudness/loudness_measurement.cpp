#include <algorithm>
#include <cmath>
#include <limits>

#include "loudness/loudness.h"

namespace {

// Storage reserved at the start is capped at a day of hops, so that an
// absurd length in a broken header cannot ask for an absurd amount; a
// longer stream grows it.
constexpr uint64_t most_reserved_hops = 24ull * 60 * 60 * 10;

// After digital silence the filter outputs decay into subnormal numbers and
// can circle there for good, where arithmetic is many times slower. Such a
// state adds nothing to any hop (its squares are 0) and the next audible
// input wipes it out, so it is set to zero at the end of a hop. Tied to the
// hop grid, this does not depend on how the stream was cut into feed calls.
void clear_subnormal_state(KWeightingState& state) {
    constexpr double smallest_normal = std::numeric_limits<double>::min();
    if (std::fabs(state.y1) < smallest_normal && std::fabs(state.y2) < smallest_normal) {
        state.y1 = 0.0;
        state.y2 = 0.0;
    }
    if (std::fabs(state.z1) < smallest_normal && std::fabs(state.z2) < smallest_normal) {
        state.z1 = 0.0;
        state.z2 = 0.0;
    }
}

void close_hop(LoudnessMeasurement& m) {
    for (int c = 0; c < m.channels; ++c) {
        m.hop_energy.push_back(m.open_hop[c]);
        m.open_hop[c] = 0.0;
        clear_subnormal_state(m.filters[c]);
    }
    m.hop_fill = 0;
}

}  // namespace

bool loudness_start(LoudnessMeasurement& m, int sample_rate, int channels, bool true_peak,
                    uint64_t expected_frames) {
    if (sample_rate < loudness_lowest_rate || sample_rate > loudness_highest_rate) return false;
    if (channels < 1 || channels > loudness_most_channels) return false;
    std::vector<double> storage = std::move(m.hop_energy);
    m = LoudnessMeasurement{};
    m.sample_rate = sample_rate;
    m.channels = channels;
    // 100 ms rounded to the nearest frame (1103 frames at 11025 Hz).
    m.hop_frames = (sample_rate + 5) / 10;
    m.true_peak = true_peak;
    m.weighting = k_weighting_at(sample_rate);
    storage.clear();
    const uint64_t hops = std::min(expected_frames / static_cast<uint64_t>(m.hop_frames),
                                   most_reserved_hops);
    storage.reserve(static_cast<std::size_t>(hops) * static_cast<std::size_t>(channels));
    m.hop_energy = std::move(storage);
    return true;
}

void loudness_feed(LoudnessMeasurement& m, std::span<const double* const> channel_samples,
                   std::size_t frames) {
    if (m.hop_frames == 0) return;
    for (std::size_t done = 0; done < frames;) {
        const std::size_t n =
            std::min(frames - done, static_cast<std::size_t>(m.hop_frames - m.hop_fill));
        // Channels in pairs, the last of an odd count alone.
        int c = 0;
        for (; c + 1 < m.channels; c += 2)
            k_weight_two_channels(m.weighting, m.filters[c], m.filters[c + 1], {channel_samples[c] + done, n},
                                  {channel_samples[c + 1] + done, n}, m.open_hop[c], m.open_hop[c + 1]);
        if (c < m.channels)
            k_weight_one_channel(m.weighting, m.filters[c], {channel_samples[c] + done, n}, m.open_hop[c]);
        m.hop_fill += static_cast<int>(n);
        done += n;
        if (m.hop_fill == m.hop_frames) close_hop(m);
    }
    if (m.true_peak)
        for (int c = 0; c < m.channels; ++c) scan_true_peak(m.peaks[c], {channel_samples[c], frames});
}

std::size_t loudness_hops(const LoudnessMeasurement& m) {
    return m.channels == 0 ? 0 : m.hop_energy.size() / static_cast<std::size_t>(m.channels);
}

double loudness_true_peak(const LoudnessMeasurement& m, int channel) {
    return loudness_true_peak_less_offset(m, channel, 0.0);
}

double loudness_true_peak_less_offset(const LoudnessMeasurement& m, int channel, double offset) {
    return m.true_peak ? true_peak_less_offset(m.peaks[channel], offset) : 0.0;
}
