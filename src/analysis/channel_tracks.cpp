#include "analysis/channel_tracks.h"

#include <cmath>
#include <vector>

#include "analysis/album_gain.h"
#include "analysis/analysis_input.h"
#include "analysis/channel_feed.h"
#include "replaygain/gain_analysis.h"
#include "analysis/sampled_reading.h"
#include "analysis/track_stats.h"
#include "input/channel_mask.h"
#include "input/read_ahead.h"
#include "run/console.h"
#include "run/display_name.h"
#include "run/log.h"
#include "threads/thread_policy.h"

namespace {

struct ChannelMeasurement {
    TrackStats stats;
    bool feed_failed = false;
};

std::vector<GainAnalysisState> engines_for(int channels, int sample_rate) {
    std::vector<GainAnalysisState> engines(static_cast<std::size_t>(channels));
    for (GainAnalysisState& engine : engines) gain_analysis_init(engine, sample_rate);
    return engines;
}

// Every block in order: the stats as each block is read, the channels fed
// side by side.
ChannelMeasurement read_in_full(AudioInfo& info, std::vector<GainAnalysisState>& engines, int files_at_a_time) {
    ChannelMeasurement m;
    const AnalysisThreads threads =
        analysis_threads(info.frame_count, analysis_block_frames, info.channels, files_at_a_time);
    ChannelFeed feed(engines, threads.channel_helpers);
    const auto on_read = [&m](std::span<double* const> channels, int frames) {
        add_block<BlockSamples::scaled_in_place>(m.stats, channels, frames);
    };
    ReadAhead reader(info, analysis_block_frames, on_read, threads.reading);
    while (const ChannelBlock* block = reader.next()) {
        if (!feed.feed(block->channels, block->frames)) {
            m.feed_failed = true;
            break;
        }
    }
    return m;
}

// The blocks a mono file of the channel's samples would be read at with -s
// (its canonical 44-byte header taken for the estimate, as the pass does),
// each of up to 16384 frames; no DC is measured.
ChannelMeasurement read_sampled(AudioInfo& info, std::vector<GainAnalysisState>& engines, uint64_t mono_bytes) {
    ChannelMeasurement m;
    ChannelFeed feed(engines, 0);
    const auto width = static_cast<uint64_t>(info.bits_per_sample / 8);
    const uint64_t frame_size = width * static_cast<uint64_t>(info.channels);
    std::vector<ChannelBlock> blocks = make_channel_blocks(info.channels, analysis_block_frames, 1);
    ChannelBlock& block = blocks.front();
    for (int k = 0; k < fast_mode_blocks; ++k) {
        const int64_t position = sampled_block_position(mono_bytes, k);
        const uint64_t frame = position > 44 ? static_cast<uint64_t>(position - 44) / width : 0;
        const int64_t at = info.reader_state.data_start + static_cast<int64_t>(frame * frame_size);
        const int n = info.read(info.reader_state, block.channels, analysis_block_frames, true, at);
        if (n == 0) break;
        if (n < 0) continue;
        add_block<BlockSamples::scaled_in_place>(m.stats, block.channels, n);
        if (!feed.feed(block.channels, n)) {
            m.feed_failed = true;
            break;
        }
    }
    return m;
}

// The extremes of one channel as those of a mono file.
SampleExtremes extremes_of_channel(const SampleExtremes& all, int channel) {
    SampleExtremes one;
    one.highest[0] = all.highest[static_cast<std::size_t>(channel)];
    one.lowest[0] = all.lowest[static_cast<std::size_t>(channel)];
    return one;
}

}  // namespace

std::string channel_track_name(const std::string& path, int channel, uint32_t speaker) {
    const char* role = speaker_label(speaker);
    return path + " [" + std::to_string(channel + 1) + (*role != '\0' ? " " : "") + role + "]";
}

void print_track_row(const Options& options, double gain, double peak, double scale, double new_peak,
                     int left_dc, int right_dc, const std::string& name, bool clip_limited) {
    print_and_log(options.log, " %+6.2lf dB | %6.0lf | %5.2lf | %8.0lf | %4d  |  %4d  | %s\n", gain, peak, scale,
                  new_peak, left_dc, right_dc, name.c_str());
    // The gain above is not what the loudness asks for: say so under the row.
    if (clip_limited) print_and_log(options.log, "           (clip limited)\n");
}

AnalysisOutcome analyze_channel_tracks(const std::string& path, FileEntry& entry, const Options& options,
                                       AudioInfo& info, AlbumTable& table, int files_at_a_time) {
    std::vector<GainAnalysisState> engines = engines_for(info.channels, info.sample_rate);
    // Each channel as its mono file: the size that decides on sampling is a channel's.
    const uint64_t mono_bytes = static_cast<uint64_t>(info.bits_per_sample / 8) * info.frame_count;
    const bool sampled = options.fast && mono_bytes > fast_mode_threshold;
    const ChannelMeasurement m = sampled ? read_sampled(info, engines, mono_bytes) : read_in_full(info, engines, files_at_a_time);
    if (m.feed_failed) {
        entry.facts.reason = "error processing samples";
        console_printf(" Error processing samples.\n");
        return AnalysisOutcome::failed;
    }
    if (!reading_went_through(info, path, entry)) return AnalysisOutcome::failed;

    std::vector<double> engine_gains;
    for (GainAnalysisState& engine : engines) engine_gains.push_back(gain_analysis_track_result(engine));
    // The channels are of one length: one too short means all are.
    for (double gain : engine_gains)
        if (gain == gain_analysis_no_result) return skip_too_short(entry, path, "50 ms");

    const double frames = sampled ? static_cast<double>(info.frame_count) : static_cast<double>(m.stats.frames);
    take_track_stats(entry, m.stats, {info.channels, !sampled, frames}, options);

    entry.channel_figures.assign(static_cast<std::size_t>(info.channels), ChannelFigures{});
    std::size_t lowest = 0;
    const PerChannel no_offset{};
    for (int c = 0; c < info.channels; ++c) {
        const auto at = static_cast<std::size_t>(c);
        ChannelFigures& figures = entry.channel_figures[at];
        figures.speaker = speaker_of_channel(info.channel_mask, c);
        const SampleExtremes one = extremes_of_channel(m.stats.extremes, c);
        const double offset = options.no_dc_offset ? 0.0 : entry.dc_offset[at];
        figures.peak = peak_of(one, 1);
        figures.rewrite_peak = peak_after_dc_removal(one, 1, options.no_dc_offset ? no_offset.data() : &offset);
        const double loudness_scale =
            scale_for_gain(engine_gains[at] + options.manual_gain_db, figures.rewrite_peak, false);
        figures.scale = options.clip_prevention ? clip_limited_scale(loudness_scale, figures.rewrite_peak)
                                                : loudness_scale;
        figures.track_gain = 20.0 * std::log10(figures.scale);
        figures.new_peak = figures.rewrite_peak * figures.scale;
        if (figures.track_gain < entry.channel_figures[lowest].track_gain) lowest = at;
        const int dc = options.no_dc_offset ? 0 : dc_in_16bit_steps(entry.dc_offset[at]);
        print_track_row(options, figures.track_gain, figures.peak, figures.scale, figures.new_peak, dc, 0,
                        channel_track_name(display_name(path), c, figures.speaker), figures.scale < loudness_scale);
    }
    // The file in its album: its loudest channel's gain (the lowest), as
    // the lowest of its mono files' would be; the peaks are the file's.
    const ChannelFigures& loudest = entry.channel_figures[lowest];
    entry.track_gain = loudest.track_gain;
    entry.scale = loudest.scale;
    entry.new_peak = loudest.new_peak;
    end_file(table);
    return AnalysisOutcome::analysed;
}
