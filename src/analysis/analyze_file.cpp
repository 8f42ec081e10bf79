#include "analysis/analyze_file.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "analysis/album_gain.h"
#include "analysis/analysis_input.h"
#include "analysis/analysis_pipeline.h"
#include "analysis/channel_tracks.h"
#include "analysis/sampled_reading.h"
#include "replaygain/gain_analysis.h"
#include "analysis/track_stats.h"
#include "input/audio_input.h"
#include "run/console.h"
#include "run/log.h"
#include "run/display_name.h"

namespace {

constexpr int block_frames = analysis_block_frames;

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

void print_table_header(const Options& options) {
    print_and_log(options.log, "\n Analyzing...\n\n");
    print_and_log(options.log, "    Gain   |  Peak  | Scale | New Peak |Left DC|Right DC| Track\n");
    print_and_log(options.log, "           |        |       |          |Offset | Offset |\n");
    print_and_log(options.log, " --------------------------------------------------------------\n");
}

constexpr PassTable replaygain_table{print_table_header, true};

// Sets the engine up for the file's rate. false when the rate is not
// supported. Every track result leaves the engine as a fresh set-up at its
// rate does, so an engine that served other files of the album (or of
// another) needs none at the same rate.
bool prepare_engine(const AudioInfo& info, AnalysisEngine& engine, const std::string& path) {
    if (engine.analysis_rate == info.sample_rate) return true;
    if (gain_analysis_init(engine.gain_analysis, info.sample_rate) != 1) {
        engine.analysis_rate.reset();
        console_printf(" Error Initializing Gain Analysis (non-standard samplerate?): %s has a "
                       "sample rate of %d Hz.\n",
                       display_name(path).c_str(), info.sample_rate);
        return false;
    }
    engine.analysis_rate = info.sample_rate;
    return true;
}

struct Measurement {
    TrackStats stats;
    bool feed_failed = false;
};

// Every block in order. Scaling, peak and DC sums are done as each block is
// read, so that the engine has the thread that feeds it to itself.
Measurement read_in_full(AudioInfo& info, GainAnalysisState& engine, int files_at_a_time) {
    Measurement m;
    const auto scale_on_reading = [&m](std::span<double* const> channels, int frames) {
        add_block<BlockSamples::scaled_in_place>(m.stats, channels, frames);
    };
    // On return the reading has ended: the stats are complete.
    m.feed_failed = run_analysis_pipeline(info, block_frames, scale_on_reading, engine, files_at_a_time).feed_failed;
    return m;
}

// Up to 200 blocks spread from 1/12 to 11/12 of the estimated file size; no
// DC is measured.
Measurement read_sampled(AudioInfo& info, GainAnalysisState& engine, uint64_t data_bytes) {
    Measurement m;
    ChannelBuffers buffers(info.channels);
    for (int k = 0; k < fast_mode_blocks; ++k) {
        const int64_t position = sampled_block_position(data_bytes, k);
        int n = info.read(info.reader_state, buffers.spans(info.channels), block_frames, true,
                          position);
        if (n == 0) break;
        if (n < 0) continue;
        add_block<BlockSamples::scaled_in_place>(m.stats, buffers.spans(info.channels), n);
        m.feed_failed = gain_analysis_feed(engine, buffers.pointers[0], buffers.pointers[1],
                                           static_cast<std::size_t>(n), info.channels) != 1;
        if (m.feed_failed) break;
    }
    return m;
}

}  // namespace

AnalysisOutcome analyze_file(const std::string& path, FileEntry& entry, const Options& options,
                             AnalysisEngine& engine, AlbumTable& table, bool rewrite, int files_at_a_time) {
    AnalysisInput input;
    const auto set_up = [&engine, &path](const AudioInfo& info) { return prepare_engine(info, engine, path); };
    const AnalysisOutcome started = start_file(path, entry, options, rewrite, input, table, replaygain_table, set_up);
    if (started != AnalysisOutcome::analysed) return started;
    AudioInfo& info = input.info;
    if (measured_per_channel(info.channels)) return analyze_channel_tracks(path, entry, options, info, table, files_at_a_time);

    const uint64_t data_bytes = static_cast<uint64_t>(info.bits_per_sample / 8) *
                                static_cast<uint64_t>(info.channels) * info.frame_count;
    const bool sampled = options.fast && data_bytes > fast_mode_threshold;
    // A sampled read has no timeline to draw.
    const GainWindowTrace trace(engine.gain_analysis,
                                options.plot_folder.empty() || sampled ? nullptr : &entry.window_trace);
    const Measurement m = sampled ? read_sampled(info, engine.gain_analysis, data_bytes)
                                  : read_in_full(info, engine.gain_analysis, files_at_a_time);
    if (m.feed_failed) {
        entry.facts.reason = "error processing samples";
        // What was fed must not count towards the next file's track.
        engine.analysis_rate.reset();
        console_printf(" Error processing samples.\n");
        return AnalysisOutcome::failed;
    }
    // What was read of a file that could not be read to its end must not
    // count towards the next file's track.
    if (info.reader_state.read_error != 0) gain_analysis_track_result(engine.gain_analysis);
    if (!reading_went_through(info, path, entry)) return AnalysisOutcome::failed;

    const double engine_gain = gain_analysis_track_result(engine.gain_analysis);
    if (engine_gain == gain_analysis_no_result) return skip_too_short(entry, path, "50 ms");

    // Sampling keeps the declared length for the progress figures of the apply pass.
    const double frames = sampled ? static_cast<double>(info.frame_count) : static_cast<double>(m.stats.frames);
    take_track_stats(entry, m.stats, {info.channels, !sampled, frames}, options);
    const double loudness_scale = scale_for_gain(engine_gain + options.manual_gain_db, entry.rewrite_peak, false);
    const double scale = options.clip_prevention ? clip_limited_scale(loudness_scale, entry.rewrite_peak)
                                                 : loudness_scale;
    take_track_scale(entry, 20.0 * std::log10(scale), scale);

    int left_dc = 0, right_dc = 0;
    if (!options.no_dc_offset) {
        left_dc = dc_in_16bit_steps(entry.dc_offset[0]);
        right_dc = dc_in_16bit_steps(entry.dc_offset[1]);
    }
    print_track_row(options, entry.track_gain, entry.peak, scale, entry.new_peak, left_dc, right_dc,
                    display_name(path), scale < loudness_scale);
    end_file(table);
    return AnalysisOutcome::analysed;
}
