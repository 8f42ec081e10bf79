#include "analysis/analyze_loudness.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "analysis/album_gain.h"
#include "analysis/analysis_input.h"
#include "analysis/loudness_album.h"
#include "analysis/loudness_table.h"
#include "analysis/track_stats.h"
#include "input/audio_input.h"
#include "input/channel_mask.h"
#include "input/read_ahead.h"
#include "run/console.h"
#include "threads/thread_policy.h"
#include "run/display_name.h"

namespace {

constexpr int block_frames = 16384;
constexpr std::size_t hops_per_momentary_block = 4;

// How the file's own programme weighs a channel: one or two channels each
// 1.0, the speakers of a file of more by their roles.
double weight_in_file(const TrackLoudness& track, int channel) {
    return measured_per_channel(track.measurement.channels) ? loudness_channel_weight(track.speakers[channel]) : 1.0;
}

// The file's channels as one programme.
LoudnessFigures figures_of_file(const TrackLoudness& track) {
    const LoudnessMeasurement& m = track.measurement;
    LoudnessProgramme programme;
    for (int c = 0; c < m.channels; ++c) loudness_add_channel(programme, m, c, weight_in_file(track, c));
    LoudnessBlocks blocks;
    loudness_append_blocks(programme, blocks);
    return loudness_figures(blocks);
}

constexpr PassTable loudness_pass_table{print_loudness_table_header, false};

}  // namespace

void speakers_of_mask(uint32_t mask, int channels, uint32_t* speakers) {
    if (channels == 1) {
        speakers[0] = std::popcount(mask) == 1 ? mask : 0;
        return;
    }
    for (int c = 0; c < channels; ++c) speakers[c] = speaker_of_channel(mask, c);
}

AnalysisOutcome analyze_loudness_file(const std::string& path, FileEntry& entry,
                                      const Options& options, AlbumTable& table, bool rewrite,
                                      int files_at_a_time) {
    entry.loudness.asked = true;
    AnalysisInput input;
    TrackLoudness& loudness = entry.loudness;
    const auto set_up = [&](const AudioInfo& info) {
        if (loudness_start(loudness.measurement, info.sample_rate, info.channels,
                           options.loudness.measure_true_peak, info.frame_count))
            return true;
        console_printf(" Not able to measure %s: its sample rate of %d Hz is outside 8000Hz to 192000Hz.\n",
                       display_name(path).c_str(), info.sample_rate);
        return false;
    };
    const AnalysisOutcome started = start_file(path, entry, options, rewrite, input, table, loudness_pass_table, set_up);
    if (started != AnalysisOutcome::analysed) return started;
    AudioInfo& info = input.info;

    TrackStats stats;
    {
        const AnalysisThreads threads = analysis_threads(info.frame_count, block_frames, info.channels, files_at_a_time);
        const auto on_read = [&stats](std::span<double* const> channels, int frames) {
            add_block<BlockSamples::kept>(stats, channels, frames);
        };
        ReadAhead reader(info, block_frames, on_read, threads.reading);
        while (const ChannelBlock* block = reader.next())
            loudness_feed(loudness.measurement,
                          {block->channels.data(), block->channels.size()},
                          static_cast<std::size_t>(block->frames));
    }
    if (!reading_went_through(info, path, entry)) return AnalysisOutcome::failed;
    if (loudness_hops(loudness.measurement) < hops_per_momentary_block)
        return skip_too_short(entry, path, "400 ms");

    speakers_of_mask(info.channel_mask, info.channels, loudness.speakers);
    loudness.figures = figures_of_file(loudness);
    double true_peak = 0.0;
    for (int c = 0; c < info.channels; ++c)
        true_peak = std::max(true_peak, loudness_true_peak(loudness.measurement, c));
    loudness.true_peak = loudness_decibels(true_peak);
    loudness.measured = true;
    take_track_stats(entry, stats, {info.channels, true, static_cast<double>(stats.frames)}, options);
    loudness.rewrite_true_peak = rewrite_true_peak(loudness, options, entry.dc_offset.data());
    const LoudnessGain gain = loudness_gain(loudness.figures.integrated, loudness.rewrite_true_peak,
                                            options.loudness, options.manual_gain_db);
    take_track_scale(entry, gain.gain, std::pow(10.0, 0.05 * gain.gain));
    if (measured_per_channel(info.channels)) {
        // One programme, one gain: each channel's figures for the report.
        entry.channel_figures.assign(static_cast<std::size_t>(info.channels), ChannelFigures{});
        const PerChannel no_offset{};
        for (int c = 0; c < info.channels; ++c) {
            ChannelFigures& figures = entry.channel_figures[static_cast<std::size_t>(c)];
            SampleExtremes one;
            one.highest[0] = stats.extremes.highest[static_cast<std::size_t>(c)];
            one.lowest[0] = stats.extremes.lowest[static_cast<std::size_t>(c)];
            const double* offset = options.no_dc_offset ? no_offset.data() : &entry.dc_offset[static_cast<std::size_t>(c)];
            figures.speaker = loudness.speakers[c];
            figures.weight = weight_in_file(loudness, c);
            figures.track_gain = entry.track_gain;
            figures.scale = entry.scale;
            figures.peak = peak_of(one, 1);
            figures.rewrite_peak = peak_after_dc_removal(one, 1, offset);
            figures.new_peak = figures.rewrite_peak * entry.scale;
        }
    }
    print_loudness_row(options, entry, info.channels);
    end_file(table);
    return AnalysisOutcome::analysed;
}
