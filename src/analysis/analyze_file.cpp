#include "analysis/analyze_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "analysis/album_gain.h"
#include "analysis/analysis_input.h"
#include "analysis/analysis_pipeline.h"
#include "analysis/gain_analysis.h"
#include "input/audio_input.h"
#include "run/console.h"
#include "run/log.h"

namespace {

constexpr int block_frames = 16384;
// Files with no more sample data than this are always read in full.
constexpr uint64_t fast_mode_threshold = 8192000;
constexpr int fast_mode_blocks = 200;

struct ChannelBuffers {
    std::vector<double> storage[2];
    double* pointers[2] = {nullptr, nullptr};

    explicit ChannelBuffers(int channels) {
        for (int c = 0; c < channels; ++c) {
            storage[c].resize(block_frames);
            pointers[c] = storage[c].data();
        }
    }
    std::span<double* const> spans(int channels) const {
        return {pointers, static_cast<std::size_t>(channels)};
    }
};

// Scales one block of every channel to the 16-bit scale in place, widening
// each channel's highest and lowest value (16-bit scale); the channels'
// values (full scale 1.0) are added to dc_sum. Both channels run in one
// loop, so their sums are independent chains.
template <int Channels>
void scale_block(double* const* channel_buffers, int frames, double* dc_sum, SampleExtremes& extremes) {
    double sum[Channels] = {};
    double highest[Channels];
    double lowest[Channels];
    for (int c = 0; c < Channels; ++c) {
        highest[c] = extremes.highest[c];
        lowest[c] = extremes.lowest[c];
    }
    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < Channels; ++c) {
            double value = channel_buffers[c][i];
            sum[c] += value;
            value *= 32767.0;
            channel_buffers[c][i] = value;
            highest[c] = std::max(highest[c], value);
            lowest[c] = std::min(lowest[c], value);
        }
    }
    for (int c = 0; c < Channels; ++c) {
        dc_sum[c] += sum[c];
        extremes.highest[c] = highest[c];
        extremes.lowest[c] = lowest[c];
    }
}

void print_table_header(const LogFile& log) {
    print_and_log(log, "\n Analyzing...\n\n");
    print_and_log(log, "    Gain   |  Peak  | Scale | New Peak |Left DC|Right DC| Track\n");
    print_and_log(log, "           |        |       |          |Offset | Offset |\n");
    print_and_log(log, " --------------------------------------------------------------\n");
}

// Sets the engine up for the file's rate. false when the rate is not
// supported. Every track result leaves the engine as a fresh set-up at its
// rate does, so an engine that served other files of the album (or of
// another) needs none at the same rate.
bool prepare_engine(const AudioInfo& info, AnalysisEngine& engine, const std::string& path) {
    if (info.sample_rate != engine.analysis_rate) {
        if (gain_analysis_init(engine.gain_analysis, info.sample_rate) != 1) {
            engine.analysis_rate = 0;
            console_printf(" Error Initializing Gain Analysis (non-standard samplerate?): %s has a "
                           "sample rate of %d Hz.\n",
                           path.c_str(), info.sample_rate);
            return false;
        }
        engine.analysis_rate = info.sample_rate;
    }
    return true;
}

// The album's rate and the table header, which depend on the files before
// this one: run in the album's order.
void keep_table(const AudioInfo& info, const LogFile& log, AlbumTable& table, const std::string& path) {
    const int rate = info.sample_rate;
    console_at_turn([rate, &log, &table, path] {
        if (table.first_file) {
            table.album_rate = rate;
        } else if (rate != table.album_rate && !table.album_mixed_rates) {
            table.album_mixed_rates = true;
            console_printf("Warning: %s has a sample rate of %d Hz, the album's first file %d Hz; "
                           "each file is measured at its own rate.\n",
                           path.c_str(), rate, table.album_rate);
        }
        if (!table.album_header_printed) {
            print_table_header(log);
            table.album_header_printed = true;
        }
    });
}

struct Measurement {
    SampleExtremes extremes;
    uint64_t frames_read = 0;
    bool feed_failed = false;
};

void scale_channels(std::span<double* const> channels, int frames, double* dc_sum, SampleExtremes& extremes) {
    if (channels.size() == 2)
        scale_block<2>(channels.data(), frames, dc_sum, extremes);
    else
        scale_block<1>(channels.data(), frames, dc_sum, extremes);
}

// Scales one block, keeps its peak and frames and feeds it to the engine.
// false when the engine refused it.
bool measure_block(ChannelBuffers& buffers, int frames, int channels, double dc_sum[2],
                   Measurement& m, GainAnalysisState& engine) {
    scale_channels(buffers.spans(channels), frames, dc_sum, m.extremes);
    m.frames_read += static_cast<uint64_t>(frames);
    m.feed_failed = gain_analysis_feed(engine, buffers.pointers[0], buffers.pointers[1],
                                       static_cast<std::size_t>(frames), channels) != 1;
    return !m.feed_failed;
}

// Every block in order. Scaling, peak and DC sums are done as each block is
// read, so that the engine has the thread that feeds it to itself.
Measurement read_in_full(AudioInfo& info, GainAnalysisState& engine, double dc_sum[2]) {
    Measurement m;
    SampleExtremes extremes;
    double sums[2] = {0.0, 0.0};
    const auto scale_on_reading = [&](std::span<double* const> channels, int frames) {
        scale_channels(channels, frames, sums, extremes);
    };
    const FedBlocks fed = run_analysis_pipeline(info, block_frames, scale_on_reading, engine);
    m.frames_read = fed.frames;
    m.feed_failed = fed.feed_failed;
    // The reading has ended: the sums are complete.
    m.extremes = extremes;
    dc_sum[0] += sums[0];
    dc_sum[1] += sums[1];
    return m;
}

// Up to 200 blocks spread from 1/12 to 11/12 of the estimated file size; no
// DC is measured.
Measurement read_sampled(AudioInfo& info, GainAnalysisState& engine, uint64_t data_bytes) {
    Measurement m;
    ChannelBuffers buffers(info.channels);
    double ignored_dc[2] = {0.0, 0.0};
    const uint64_t step = (data_bytes + 44) / 1200;
    for (int k = 0; k < fast_mode_blocks; ++k) {
        auto position = static_cast<int64_t>(step * static_cast<uint64_t>(100 + 5 * k));
        int n = info.read(info.reader_state, buffers.spans(info.channels), block_frames, true,
                          position);
        if (n == 0) break;
        if (n < 0) continue;
        if (!measure_block(buffers, n, info.channels, ignored_dc, m, engine)) break;
    }
    return m;
}

}  // namespace

AnalysisOutcome analyze_file(const std::string& path, FileEntry& entry, const Options& options,
                             AnalysisEngine& engine, AlbumTable& table, bool rewrite) {
    AnalysisInput input;
    const AnalysisOutcome opened = open_for_analysis(path, entry, options, rewrite, input);
    if (opened != AnalysisOutcome::analysed) return opened;
    AudioInfo& info = input.info;
    if (!prepare_engine(info, engine, path)) {
        entry.facts.reason = format_text("unsupported sample rate (%d Hz)", info.sample_rate);
        return AnalysisOutcome::failed;
    }
    keep_table(info, options.log, table, path);

    const uint64_t data_bytes = static_cast<uint64_t>(info.bits_per_sample / 8) *
                                static_cast<uint64_t>(info.channels) * info.frame_count;
    const bool sampled = options.fast && data_bytes > fast_mode_threshold;
    double dc_sum[2] = {0.0, 0.0};
    // A sampled read has no timeline to draw.
    const GainWindowTrace trace(engine.gain_analysis,
                                options.plot_folder.empty() || sampled ? nullptr : &entry.window_trace);
    Measurement m = sampled ? read_sampled(info, engine.gain_analysis, data_bytes)
                            : read_in_full(info, engine.gain_analysis, dc_sum);
    if (m.feed_failed) {
        entry.facts.reason = "error processing samples";
        // What was fed must not count towards the next file's track.
        engine.analysis_rate = 0;
        console_printf(" Error processing samples.\n");
        return AnalysisOutcome::failed;
    }
    // What was read of a file that could not be read to its end must not
    // count towards the next file's track.
    if (info.reader_state.read_error != 0) gain_analysis_track_result(engine.gain_analysis);
    if (!reading_went_through(info, path, entry)) return AnalysisOutcome::failed;

    const double engine_gain = gain_analysis_track_result(engine.gain_analysis);
    if (engine_gain == gain_analysis_no_result) {
        entry.facts.reason = "not enough audio to measure (less than 50 ms)";
        console_printf(" Not enough audio in %s to measure (less than 50 ms), skipping it.\n",
                       path.c_str());
        return AnalysisOutcome::skipped;
    }

    if (!sampled) {
        for (int c = 0; c < info.channels; ++c) {
            entry.dc_sum[c] += dc_sum[c];
            entry.dc_offset[c] = dc_sum[c] / static_cast<double>(m.frames_read);
        }
    }
    entry.channels = info.channels;
    entry.extremes = m.extremes;
    entry.peak = peak_of(m.extremes, info.channels);
    // The rewrite removes the DC offset it measured (not with -p, and fast
    // mode measures none): its samples, not the input's, must stay unclipped.
    const double no_offset[2] = {0.0, 0.0};
    entry.rewrite_peak = peak_after_dc_removal(m.extremes, info.channels,
                                               options.no_dc_offset ? no_offset : entry.dc_offset);

    const double loudness_scale = scale_for_gain(engine_gain + options.manual_gain_db, entry.rewrite_peak, false);
    const double scale = options.clip_prevention ? clip_limited_scale(loudness_scale, entry.rewrite_peak)
                                                 : loudness_scale;
    const double new_peak = entry.rewrite_peak * scale;
    entry.track_gain = 20.0 * std::log10(scale);
    entry.scale = scale;
    int left_dc = 0, right_dc = 0;
    if (!options.no_dc_offset) {
        left_dc = dc_in_16bit_steps(entry.dc_offset[0]);
        right_dc = dc_in_16bit_steps(entry.dc_offset[1]);
    }
    print_and_log(options.log, " %+6.2lf dB | %6.0lf | %5.2lf | %8.0lf | %4d  |  %4d  | %s\n",
                  entry.track_gain, entry.peak, scale, new_peak, left_dc, right_dc, path.c_str());
    // The gain above is not what the loudness asks for: say so under the row.
    if (scale < loudness_scale) print_and_log(options.log, "           (clip limited)\n");

    // Fast mode keeps the declared length for the progress figures of the apply pass.
    entry.frames = sampled ? static_cast<double>(info.frame_count)
                           : static_cast<double>(m.frames_read);
    entry.new_peak = new_peak;
    entry.facts.measured = true;
    entry.facts.dc_measured = !sampled;
    console_at_turn([&table] { table.first_file = false; });
    return AnalysisOutcome::analysed;
}
