#include "analysis/track_stats.h"

#include <algorithm>

#include "analysis/album_gain.h"

namespace {

// Both channels run in one loop, so their sums are independent chains. The
// extremes are taken of the 16-bit values whether or not they are written
// back, so both passes find the same peak to the bit.
// first is the index of channels[0] among the file's channels.
template <int Channels, BlockSamples Samples>
void add_channels(TrackStats& stats, double* const* channels, std::size_t first, int frames) {
    double sum[Channels] = {};
    double highest[Channels];
    double lowest[Channels];
    for (int c = 0; c < Channels; ++c) {
        highest[c] = stats.extremes.highest[first + c];
        lowest[c] = stats.extremes.lowest[first + c];
    }
    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < Channels; ++c) {
            const double value = channels[c][i];
            sum[c] += value;
            const double scaled = value * 32767.0;
            if constexpr (Samples == BlockSamples::scaled_in_place) channels[c][i] = scaled;
            highest[c] = std::max(highest[c], scaled);
            lowest[c] = std::min(lowest[c], scaled);
        }
    }
    for (int c = 0; c < Channels; ++c) {
        stats.dc_sum[first + c] += sum[c];
        stats.extremes.highest[first + c] = highest[c];
        stats.extremes.lowest[first + c] = lowest[c];
    }
}

}  // namespace

template <BlockSamples Samples>
void add_block(TrackStats& stats, std::span<double* const> channels, int frames) {
    if (channels.size() == 2) {
        add_channels<2, Samples>(stats, channels.data(), 0, frames);
    } else {
        const std::size_t count = std::min<std::size_t>(channels.size(), max_channels);
        for (std::size_t c = 0; c < count; ++c) add_channels<1, Samples>(stats, channels.data() + c, c, frames);
    }
    stats.frames += static_cast<uint64_t>(frames);
}

template void add_block<BlockSamples::kept>(TrackStats&, std::span<double* const>, int);
template void add_block<BlockSamples::scaled_in_place>(TrackStats&, std::span<double* const>, int);

void take_track_stats(FileEntry& entry, const TrackStats& stats, const TrackReading& reading,
                      const Options& options) {
    if (reading.in_full) {
        for (int c = 0; c < reading.channels; ++c) {
            entry.dc_sum[c] += stats.dc_sum[c];
            entry.dc_offset[c] = stats.dc_sum[c] / static_cast<double>(stats.frames);
        }
    }
    entry.channels = reading.channels;
    entry.extremes = stats.extremes;
    entry.peak = peak_of(stats.extremes, reading.channels);
    // The rewrite removes the DC offset measured (not with -p, and sampling
    // measures none): its samples, not the input's, must stay unclipped.
    const PerChannel no_offset{};
    entry.rewrite_peak = peak_after_dc_removal(stats.extremes, reading.channels,
                                               options.no_dc_offset ? no_offset.data() : entry.dc_offset.data());
    entry.frames = reading.frames;
    entry.facts.measured = true;
    entry.facts.dc_measured = reading.in_full;
}

void take_track_scale(FileEntry& entry, double gain_db, double scale) {
    entry.track_gain = gain_db;
    entry.scale = scale;
    entry.new_peak = entry.rewrite_peak * scale;
}
