#include "analysis/analyze_loudness.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "analysis/analysis_input.h"
#include "analysis/loudness_album.h"
#include "analysis/loudness_table.h"
#include "analysis/track_stats.h"
#include "input/audio_input.h"
#include "input/read_ahead.h"
#include "run/console.h"
#include "threads/thread_policy.h"
#include "run/display_name.h"

namespace {

constexpr int block_frames = 16384;
constexpr std::size_t hops_per_momentary_block = 4;

// The file's channels as one programme, each weighing 1.0.
LoudnessFigures figures_of_file(const LoudnessMeasurement& m) {
    LoudnessProgramme programme;
    for (int c = 0; c < m.channels; ++c) loudness_add_channel(programme, m, c, 1.0);
    LoudnessBlocks blocks;
    loudness_append_blocks(programme, blocks);
    return loudness_figures(blocks);
}

constexpr PassTable loudness_pass_table{print_loudness_table_header, false};

}  // namespace

void speakers_of_mask(uint32_t mask, int channels, uint32_t speakers[2]) {
    speakers[0] = speakers[1] = 0;
    if (channels == 1) {
        if (std::popcount(mask) == 1) speakers[0] = mask;
        return;
    }
    for (int c = 0; c < channels && mask != 0; ++c) {
        speakers[c] = mask & (~mask + 1);
        mask &= mask - 1;
    }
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
    loudness.figures = figures_of_file(loudness.measurement);
    double true_peak = 0.0;
    for (int c = 0; c < info.channels; ++c)
        true_peak = std::max(true_peak, loudness_true_peak(loudness.measurement, c));
    loudness.true_peak = loudness_decibels(true_peak);
    loudness.measured = true;
    take_track_stats(entry, stats, {info.channels, true, static_cast<double>(stats.frames)}, options);
    loudness.rewrite_true_peak = rewrite_true_peak(loudness, options, entry.dc_offset);
    const LoudnessGain gain = loudness_gain(loudness.figures.integrated, loudness.rewrite_true_peak,
                                            options.loudness, options.manual_gain_db);
    take_track_scale(entry, gain.gain, std::pow(10.0, 0.05 * gain.gain));
    print_loudness_row(options, entry, info.channels);
    end_file(table);
    return AnalysisOutcome::analysed;
}
