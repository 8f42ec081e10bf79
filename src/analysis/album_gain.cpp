#include "analysis/album_gain.h"

#include <algorithm>
#include <climits>
#include <cmath>

double peak_of(const SampleExtremes& extremes, int channels) {
    double peak = 0.0;
    for (int c = 0; c < channels; ++c)
        peak = std::max({peak, extremes.highest[c], -extremes.lowest[c]});
    return peak;
}

double peak_after_dc_removal(const SampleExtremes& extremes, int channels, const double* offset) {
    double peak = 0.0;
    for (int c = 0; c < channels; ++c) {
        const double steps = offset[c] * 32767.0;
        peak = std::max({peak, extremes.highest[c] - steps, steps - extremes.lowest[c]});
    }
    return peak;
}

PerChannel album_dc_of_file(const double album_offset[2], int channels) {
    PerChannel offsets{};
    if (measured_per_channel(channels)) {
        offsets.fill(album_offset[0]);
    } else {
        offsets[0] = album_offset[0];
        offsets[1] = album_offset[1];
    }
    return offsets;
}

double rewrite_peak_with_album_dc(const FileList& list, const double album_offset[2]) {
    double peak = -1.0;
    for (const FileEntry& entry : list)
        if (!entry.path.empty()) {
            const PerChannel offsets = album_dc_of_file(album_offset, entry.channels);
            peak = std::max(peak, peak_after_dc_removal(entry.extremes, entry.channels, offsets.data()));
        }
    return peak;
}

void add_track(AlbumResults& album, const FileEntry& entry) {
    if (album.analysed == 0 || entry.track_gain < album.album_gain) album.album_gain = entry.track_gain;
    album.album_peak = std::max(album.album_peak, entry.peak);
    album.rewrite_peak = std::max(album.rewrite_peak, entry.rewrite_peak);
    album.total_frames += entry.frames;
    if (measured_per_channel(entry.channels)) {
        // In channel order, as the mono files would be added one after another.
        for (int c = 0; c < entry.channels; ++c) album.dc_sums[0] += entry.dc_sum[static_cast<std::size_t>(c)];
        album.dc_frames += entry.frames * entry.channels;
    } else {
        album.dc_sums[0] += entry.dc_sum[0];
        album.dc_sums[1] += entry.dc_sum[1];
        album.dc_frames += entry.frames;
    }
    ++album.analysed;
}

double clip_limited_scale(double scale, double peak) {
    const double limit = clip_limit(peak);
    // Written as a product so that the result is the one every run has printed.
    if (!(limit > scale)) scale = scale * (limit / scale);
    return scale;
}

double scale_for_gain(double gain_db, double peak, bool clip_prevention) {
    const double scale = std::pow(10.0, 0.05 * gain_db);
    return clip_prevention ? clip_limited_scale(scale, peak) : scale;
}

double limited_album_scale(const AlbumResults& album, bool clip_prevention) {
    return scale_for_gain(album.album_gain, album.rewrite_peak, clip_prevention);
}

double gain_of_scale(double scale) { return scale > 0.0 ? 20.0 * std::log10(scale) : 0.0; }

bool needs_no_adjustment(double recommended_gain, bool work_needed) {
    return recommended_gain < 0.1 && recommended_gain > -0.1 && !work_needed;
}

void album_dc_offset(const AlbumResults& album, double offset[2]) {
    offset[0] = album.dc_sums[0] / album.dc_frames;
    offset[1] = album.dc_sums[1] / album.dc_frames;
}

double dc_steps(double offset) {
    // Adding 0.0 turns a truncated -0.4 into 0 rather than "-0".
    return std::trunc(offset * -32768.0) + 0.0;
}

int dc_in_16bit_steps(double offset) {
    const double steps = offset * -32768.0;
    if (std::isnan(steps)) return 0;
    return static_cast<int>(std::clamp(steps, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

bool dc_needs_correction(const double* offset, int channels) {
    for (int c = 0; c < channels; ++c) {
        const int steps = dc_in_16bit_steps(offset[c]);
        if (steps < -1 || steps > 1) return true;
    }
    return false;
}
