#include "analysis/analyze_loudness.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "analysis/analysis_input.h"
#include "analysis/loudness_album.h"
#include "analysis/loudness_table.h"
#include "input/audio_input.h"
#include "input/read_ahead.h"
#include "run/console.h"
#include "threads/thread_policy.h"

namespace {

constexpr int block_frames = 16384;
constexpr std::size_t hops_per_momentary_block = 4;

// What the reading thread finds in the samples themselves.
struct SampleSums {
    double peak = 0.0;                  // largest absolute sample, full scale 1.0
    double dc_sum[2] = {0.0, 0.0};
};

void add_block(SampleSums& sums, std::span<double* const> channels, int frames) {
    for (std::size_t c = 0; c < channels.size(); ++c) {
        double peak = sums.peak;
        double sum = 0.0;
        for (int i = 0; i < frames; ++i) {
            const double value = channels[c][i];
            sum += value;
            peak = std::max(peak, std::fabs(value));
        }
        sums.peak = peak;
        sums.dc_sum[c] += sum;
    }
}

// The file's channels as one programme, each weighing 1.0.
LoudnessFigures figures_of_file(const LoudnessMeasurement& m) {
    LoudnessProgramme programme;
    for (int c = 0; c < m.channels; ++c) loudness_add_channel(programme, m, c, 1.0);
    LoudnessBlocks blocks;
    loudness_append_blocks(programme, blocks);
    return loudness_figures(blocks);
}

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
                                      const Options& options, AlbumTable& table, bool rewrite) {
    entry.loudness.asked = true;
    AnalysisInput input;
    const AnalysisOutcome opened = open_for_analysis(path, entry, options, rewrite, input);
    if (opened != AnalysisOutcome::analysed) return opened;
    AudioInfo& info = input.info;

    TrackLoudness& loudness = entry.loudness;
    if (!loudness_start(loudness.measurement, info.sample_rate, info.channels,
                        options.loudness.measure_true_peak, info.frame_count)) {
        console_printf(" Not able to measure %s: its sample rate of %d Hz is outside 8000Hz to 192000Hz.\n",
                     path.c_str(), info.sample_rate);
        return AnalysisOutcome::failed;
    }
    const int rate = info.sample_rate;
    console_at_turn([rate, &options, &table] {
        if (table.first_file) table.album_rate = rate;
        if (!table.album_header_printed) {
            print_loudness_table_header(options);
            table.album_header_printed = true;
        }
    });

    SampleSums sums;
    uint64_t frames_read = 0;
    {
        const AnalysisThreads threads = analysis_threads(info.frame_count, block_frames, info.channels);
        const auto on_read = [&sums](std::span<double* const> channels, int frames) {
            add_block(sums, channels, frames);
        };
        ReadAhead reader(info, block_frames, on_read, threads.reading);
        while (const ChannelBlock* block = reader.next()) {
            frames_read += static_cast<uint64_t>(block->frames);
            loudness_feed(loudness.measurement,
                          {block->channels.data(), block->channels.size()},
                          static_cast<std::size_t>(block->frames));
        }
    }
    if (!reading_went_through(info, path, entry)) return AnalysisOutcome::failed;
    if (loudness_hops(loudness.measurement) < hops_per_momentary_block) {
        console_printf(" Not enough audio in %s to measure (less than 400 ms), skipping it.\n",
                     path.c_str());
        return AnalysisOutcome::skipped;
    }

    speakers_of_mask(info.channel_mask, info.channels, loudness.speakers);
    loudness.figures = figures_of_file(loudness.measurement);
    double true_peak = 0.0;
    for (int c = 0; c < info.channels; ++c)
        true_peak = std::max(true_peak, loudness_true_peak(loudness.measurement, c));
    loudness.true_peak = loudness_decibels(true_peak);
    loudness.measured = true;
    for (int c = 0; c < info.channels; ++c) {
        entry.dc_sum[c] += sums.dc_sum[c];
        entry.dc_offset[c] = sums.dc_sum[c] / static_cast<double>(frames_read);
    }
    loudness.rewrite_true_peak = rewrite_true_peak(loudness, options, entry.dc_offset);

    const double peak = sums.peak * 32767.0;
    const LoudnessGain gain = loudness_gain(loudness.figures.integrated, loudness.rewrite_true_peak,
                                            options.loudness, options.manual_gain_db);
    entry.track_gain = gain.gain;
    entry.frames = static_cast<double>(frames_read);
    entry.peak = peak;
    entry.rewrite_peak = peak;
    entry.new_peak = peak * std::pow(10.0, 0.05 * gain.gain);
    print_loudness_row(options, entry, info.channels);
    console_at_turn([&table] { table.first_file = false; });
    return AnalysisOutcome::analysed;
}
