/*
 * Draws an album's loudness as one SVG text, with its curves against time on top, then a legend,
 * then a row for each file with a bar of its true peak after the gain. The block energies of all
 * programmes are first gathered into one pool, from which the relative gate and the loudness range
 * are computed and from which each programme's stretch is cut again for its curves. Header lines
 * come before the chart, since their number sets where it starts, and each later part is placed
 * below the one before. The body is built first and the document opened last, because its height
 * depends on the number of rows.
 */
#include <algorithm>
#include <cmath>

#include "analysis/loudness_table.h"
#include "plot/album_picture.h"
#include "plot/svg_text.h"
#include "run/log.h"
#include "run/loudness_modes.h"

namespace {


// Except for the ceiling's, each of these serves both the drawing and its legend swatch, so a
// change here keeps the two alike.
constexpr const char* momentary_stroke = "stroke=\"#56B4E9\" stroke-width=\"0.8\"";
constexpr const char* short_term_stroke = "stroke=\"#0072B2\" stroke-width=\"1.6\"";
constexpr const char* integrated_stroke = "stroke=\"#D55E00\" stroke-width=\"1.5\"";
constexpr const char* target_stroke = "stroke=\"#000000\" stroke-width=\"1\" stroke-dasharray=\"8 4\"";
constexpr const char* gate_stroke = "stroke=\"#CC79A7\" stroke-width=\"1.2\" stroke-dasharray=\"2 3\"";
constexpr const char* range_fill = "fill=\"#E69F00\" fill-opacity=\"0.22\"";
constexpr const char* ceiling_stroke = "stroke=\"#000000\" stroke-width=\"1.2\" stroke-dasharray=\"5 3\"";

// The album's blocks as its figures were made from them, with where each
// file's (or the set's) blocks begin and how many hops each programme has.
struct AlbumBlocks {
    // Blocks of all programmes one after another; the index lists below say whose they are.
    LoudnessBlocks pool;
    // Taken from the first file and used for every programme; the default stands when that file
    // has no sample rate.
    double hop_seconds = 0.1;
    std::vector<std::size_t> momentary_from, short_term_from;   // per programme, and the end
    std::vector<std::size_t> hops;                              // per programme
};

// Hops in one block of a kind: a programme of hops hops has hops - length + 1
// blocks that start a hop apart.
double block_hops(std::size_t hops, std::size_t blocks) {
    // 100 hops with 97 blocks give 4 hops a block, with 71 blocks 30. The min keeps the unsigned
    // subtraction from wrapping and the result at one hop or more; no blocks at all give hops + 1,
    // which does no harm as there is then no point to place.
    return static_cast<double>(hops + 1 - std::min(blocks, hops));
}

// Needs at least one file, as it reads the first entry's measurement. Files that play together
// become one programme, otherwise each file is its own, in the order of input.files, which the
// caller relies on to match programme p with file p.
AlbumBlocks album_blocks(const PictureInput& input) {
    AlbumBlocks blocks;
    std::vector<const FileEntry*> entries;
    for (const PictureFile& file : input.files) entries.push_back(file.entry);
    // The start indices must be noted before the append, while the pool's size is still where this
    // programme's blocks will begin.
    const auto add = [&](std::span<const FileEntry* const> files) {
        blocks.momentary_from.push_back(blocks.pool.momentary.size());
        blocks.short_term_from.push_back(blocks.pool.short_term.size());
        const LoudnessProgramme programme = programme_of_files(files);
        blocks.hops.push_back(programme.hop_energy.size());
        loudness_append_blocks(programme, blocks.pool);
    };
    if (input.channel_set) {
        add(entries);
    } else {
        // The entry is taken by reference so that its address is that of the vector's element,
        // seen as a span of one file.
        for (const FileEntry*& entry : entries) add({&entry, 1});
    }
    // The closing index lets programme p be read as the range from [p] to [p + 1], the last one
    // included.
    blocks.momentary_from.push_back(blocks.pool.momentary.size());
    blocks.short_term_from.push_back(blocks.pool.short_term.size());
    const LoudnessMeasurement& first = entries.front()->loudness.measurement;
    if (first.sample_rate > 0) blocks.hop_seconds = static_cast<double>(first.hop_frames) / first.sample_rate;
    return blocks;
}

// Skips the -infinity of digital silence; a curve with no finite point leaves the highest value as
// it was.
double highest_level(std::span<const CurvePoint> points, double highest) {
    for (const CurvePoint& point : points)
        if (std::isfinite(point.level)) highest = std::max(highest, point.level);
    return highest;
}

// Anything not finite, NaN included, is written as -inf.
std::string text_of(double value, const char* format) {
    return std::isfinite(value) ? format_text(format, value) : std::string("-inf");
}

// A true peak after the gain above the ceiling (beyond rounding).
bool over_ceiling(double after_gain, const Options& options) {
    // The margin is half of the last digit shown: under a ceiling of -1.00 a peak of -0.996 still
    // prints as -1.00 and passes, while -0.99 is over.
    return options.loudness.true_peak_ceiling && after_gain > *options.loudness.true_peak_ceiling + 0.005;
}

}  // namespace

// album.loudness must be set and input.files must not be empty.
std::string loudness_picture(const PictureInput& input, const Options& options, const AlbumDecision& album) {
    const AlbumLoudness& loudness = *album.loudness;
    const AlbumBlocks blocks = album_blocks(input);
    // Both figures come from the whole pool, so they describe the album and not a single file.
    const double relative_gate = loudness_relative_gate(blocks.pool.momentary);
    const LoudnessRangeBand band = loudness_range_band(blocks.pool.short_term);

    // The curves of each programme, on the album's timeline.
    std::vector<std::vector<CurvePoint>> momentary, short_term;
    const std::size_t programmes = blocks.momentary_from.size() - 1;
    for (std::size_t p = 0; p < programmes; ++p) {
        // A channel set has a single programme, for which its first file stands here.
        const PictureFile& file = input.files[input.channel_set ? 0 : p];
        const std::size_t points = points_for(input, file);
        const std::size_t momentary_blocks = blocks.momentary_from[p + 1] - blocks.momentary_from[p];
        const std::size_t short_term_blocks = blocks.short_term_from[p + 1] - blocks.short_term_from[p];
        // A block's value is drawn where the block ends, as a meter shows it.
        SeriesShape shape{.start_seconds = input.channel_set ? 0.0 : file.start_seconds,
                          .step_seconds = blocks.hop_seconds,
                          .first_end = block_hops(blocks.hops[p], momentary_blocks) * blocks.hop_seconds,
                          .level_offset = loudness_of(1.0)};
        // With hops of 0.1 s and blocks of 4 hops the first point lies at 0.4 s. The highest rule
        // keeps short peaks that a mean over the bucket would flatten.
        momentary.push_back(decimate(std::span<const double>(blocks.pool.momentary)
                                         .subspan(blocks.momentary_from[p], momentary_blocks),
                                     shape, points, BucketRule::highest));
        // Only the block length differs from the momentary shape: 30 hops put the first point at
        // 3.0 s.
        shape.first_end = block_hops(blocks.hops[p], short_term_blocks) * blocks.hop_seconds;
        short_term.push_back(decimate(std::span<const double>(blocks.pool.short_term)
                                          .subspan(blocks.short_term_from[p], short_term_blocks),
                                      shape, points, BucketRule::mean));
    }

    // Starting from the target and the integrated loudness keeps both lines below the top of the
    // chart, even when the curves are silent.
    double highest = std::max(options.loudness.target, loudness.figures.integrated);
    for (const auto& curve : momentary) highest = highest_level(curve, highest);
    double lowest = std::min({options.loudness.target, relative_gate, band.low});
    // Without a finite gate or range the target alone sets the lower edge.
    if (!std::isfinite(lowest)) lowest = options.loudness.target;
    Chart chart;
    // Edges fall on multiples of 5 with some room beyond the values. A highest level of -9.3 gives
    // a top of -5, and a lowest of -33 a bottom of -45. The chart spans at least 30 LU unless the
    // limit of -80 cuts it short.
    chart.y_to = std::ceil((highest + 2.0) / 5.0) * 5.0;
    chart.y_from = std::max(-80.0, std::min(chart.y_to - 30.0, std::floor((lowest - 8.0) / 5.0) * 5.0));
    // At least one second, so that a very short album does not leave the time axis without width.
    chart.x_to = std::max(input.timeline_seconds, 1.0);
    chart.left = chart_left;
    chart.width = chart_width;
    chart.height = chart_height;
    chart.clip_id = "loudness-area";

    std::vector<std::string> header;
    std::string ceiling = "no true-peak limit";
    // Tested before the ceiling, since a ceiling says nothing when no peak was measured.
    if (!options.loudness.measure_true_peak)
        ceiling = "true peak not measured";
    else if (options.loudness.true_peak_ceiling)
        ceiling = format_text("true peak at most %.2f dBTP", *options.loudness.true_peak_ceiling);
    header.push_back(format_text("%s: target %.2f LUFS, %s", loudness_mode_row(options.loudness.mode).title,
                                 options.loudness.target, ceiling.c_str()));
    header.push_back(loudness_album_line(options, loudness));
    header.push_back(gain_line(options, album));
    if (loudness.gain.lowered_by > 0.0) {
        // Picks the file with the highest peak before the gain; on a tie the earlier one stays.
        const PictureFile* loudest = &input.files.front();
        for (const PictureFile& file : input.files)
            if (file.entry->loudness.rewrite_true_peak > loudest->entry->loudness.rewrite_true_peak) loudest = &file;
        header.push_back(format_text("The true peak of %s lowers the gain by %.2f dB.",
                                     shown_name(*loudest->entry, 60).c_str(), loudness.gain.lowered_by));
    }
    // Three header lines put the chart's top at 110, four at 128.
    chart.top = 50.0 + 18.0 * static_cast<double>(header.size()) + 6.0;

    // The files' rows below the legend: name, figures, and a bar of the
    // true peak after the gain against the ceiling.
    const double row_height = 20.0;
    std::string body;
    const TimeUnit unit = time_unit_for(chart.x_to);
    open_chart(body, chart, format_text("Time (%s)", unit.label), unit.seconds, "Loudness (LUFS)");
    // SVG paints later elements over earlier ones, so the band goes in before the curves and the
    // level lines. Its y grows downwards, hence the upper edge is that of band.high.
    if (std::isfinite(band.low))
        body += format_text("<rect class=\"loudness-range\" clip-path=\"url(#%s)\" x=\"%s\" y=\"%s\" width=\"%s\" "
                            "height=\"%s\" %s/>\n",
                            chart.clip_id.c_str(), svg_number(chart.left).c_str(),
                            svg_number(chart_y(chart, band.high)).c_str(), svg_number(chart.width).c_str(),
                            svg_number(chart_y(chart, band.low) - chart_y(chart, band.high)).c_str(), range_fill);
    draw_file_marks(body, chart, input);
    for (const auto& curve : momentary)
        draw_curve(body, chart, curve, std::string("class=\"momentary\" ") + momentary_stroke);
    for (const auto& curve : short_term)
        draw_curve(body, chart, curve, std::string("class=\"short-term\" ") + short_term_stroke);
    draw_level(body, chart, relative_gate, std::string("class=\"relative-gate\" ") + gate_stroke);
    draw_level(body, chart, options.loudness.target, std::string("class=\"target\" ") + target_stroke);
    draw_level(body, chart, loudness.figures.integrated, std::string("class=\"integrated\" ") + integrated_stroke);
    close_chart(body);

    const std::vector<LegendItem> legend = {
        {line_swatch(momentary_stroke), "Momentary (400 ms)"},
        {line_swatch(short_term_stroke), "Short-term (3 s)"},
        {line_swatch(integrated_stroke), "Integrated " + text_of(loudness.figures.integrated, "%.2f") + " LUFS"},
        {line_swatch(target_stroke), format_text("Target %.2f LUFS", options.loudness.target)},
        {line_swatch(gate_stroke), "Relative gate " + text_of(relative_gate, "%.2f") + " LUFS"},
        {band_swatch(range_fill), format_text("Loudness range %.2f LU", loudness.figures.range) +
                                      (std::isfinite(band.low)
                                           ? format_text(" (%.2f to %.2f LUFS)", band.low, band.high)
                                           : std::string())},
    };
    const double legend_top = chart.top + chart.height + 48.0;
    const double legend_height = draw_legend(body, legend_top, legend);

    // The true peaks after the gain, on a scale of their own.
    const double rows_top = legend_top + legend_height + 34.0;
    const bool peaks = options.loudness.measure_true_peak;
    // The scale starts from the ceiling, or from 0 dBTP without one, so that this value is always
    // on it.
    double tp_high = options.loudness.true_peak_ceiling.value_or(0.0);
    double tp_low = tp_high;
    for (const PictureFile& file : input.files) {
        const double after = file.entry->loudness.rewrite_true_peak + album.gain_db;
        // A silent file has no finite peak and must not stretch the scale.
        if (std::isfinite(after)) {
            tp_high = std::max(tp_high, after);
            tp_low = std::min(tp_low, after);
        }
    }
    Chart bars;
    bars.left = 640.0;
    bars.width = chart_left + chart_width - bars.left;
    // With a ceiling of -1 and peaks of -1.2 and -14.6 the scale runs from -20 to 1.
    bars.x_from = std::max(-60.0, std::floor((tp_low - 3.0) / 5.0) * 5.0);
    bars.x_to = std::ceil(tp_high) + 2.0;
    body += format_text("<text class=\"files-heading\" x=\"%s\" y=\"%s\" font-weight=\"bold\">Files</text>\n",
                        svg_number(chart_left).c_str(), svg_number(rows_top - 14).c_str());
    body += format_text("<text x=\"%s\" y=\"%s\" font-weight=\"bold\">%s</text>\n", svg_number(bars.left).c_str(),
                        svg_number(rows_top - 14).c_str(),
                        peaks ? "True peak after the gain (dBTP)" : "True peak not measured");
    for (std::size_t i = 0; i < input.files.size(); ++i) {
        const FileEntry& entry = *input.files[i].entry;
        const double y = rows_top + row_height * static_cast<double>(i);
        const TrackLoudness& track = entry.loudness;
        body += format_text("<g class=\"file-row\" data-file=\"%zu\">", i + 1);
        body += format_text("<text x=\"%s\" y=\"%s\">%zu</text>", svg_number(chart_left).c_str(),
                            svg_number(y + 14).c_str(), i + 1);
        body += format_text("<text class=\"file-name\" x=\"%s\" y=\"%s\">%s</text>", svg_number(chart_left + 26).c_str(),
                            svg_number(y + 14).c_str(), xml_text(shown_name(entry, 44)).c_str());
        // These are the figures as measured, before the gain; only the bar shows the peak after
        // it.
        const std::string figures =
            text_of(track.figures.integrated, "%.2f") + " LUFS, " + format_text("%.2f LU", track.figures.range) +
            (peaks ? ", " + text_of(track.true_peak, "%.2f") + " dBTP" : std::string());
        body += format_text("<text class=\"file-figures\" x=\"%s\" y=\"%s\">%s</text>", svg_number(400).c_str(),
                            svg_number(y + 14).c_str(), xml_text(figures).c_str());
        // As the rewrite will make it: its DC offset removed, then the gain.
        const double after = track.rewrite_true_peak + album.gain_db;
        if (peaks && std::isfinite(after)) {
            // A peak below the scale's start would give a negative width; clamped, it gives a bar
            // of width zero.
            const double x = std::clamp(chart_x(bars, after), bars.left, bars.left + bars.width);
            body += format_text("<rect class=\"true-peak\" x=\"%s\" y=\"%s\" width=\"%s\" height=\"12\" fill=\"%s\"/>",
                                svg_number(bars.left).c_str(), svg_number(y + 4).c_str(),
                                svg_number(x - bars.left).c_str(), over_ceiling(after, options) ? "#D55E00" : "#009E73");
            // The figure beside the bar, or inside its end where the scale ends.
            const bool inside = x + 40.0 > bars.left + bars.width;
            // The scale ends at x = 970, so a bar reaching past 930 takes its figure inside, in
            // white. Such a bar is at least 290 wide and has room for it.
            body += format_text("<text class=\"true-peak-value\" x=\"%s\" y=\"%s\" font-size=\"11\"%s>%.2f</text>",
                                svg_number(inside ? x - 4 : x + 4).c_str(), svg_number(y + 14).c_str(),
                                inside ? " text-anchor=\"end\" fill=\"#ffffff\"" : "", after);
        }
        body += "</g>\n";
    }
    const double rows_bottom = rows_top + row_height * static_cast<double>(input.files.size());
    if (peaks) {
        // Drawn after the rows so that the line lies over the bars.
        if (options.loudness.true_peak_ceiling) {
            const std::string x = svg_number(chart_x(bars, *options.loudness.true_peak_ceiling));
            body += format_text("<line class=\"ceiling\" x1=\"%s\" y1=\"%s\" x2=\"%s\" y2=\"%s\" %s/>\n", x.c_str(),
                                svg_number(rows_top).c_str(), x.c_str(), svg_number(rows_bottom + 4).c_str(),
                                ceiling_stroke);
            body += format_text("<text class=\"ceiling-value\" x=\"%s\" y=\"%s\" text-anchor=\"end\" font-size=\"11\">ceiling %.2f</text>\n",
                                svg_number(chart_x(bars, *options.loudness.true_peak_ceiling) - 4).c_str(),
                                svg_number(rows_bottom + 30).c_str(), *options.loudness.true_peak_ceiling);
        }
        const double step = tick_step(bars.x_to - bars.x_from, 5);
        // Starts at the first multiple of the step within the scale. The small allowance keeps a
        // last tick that rounding pushed just past the end, and adding 0.0 turns a negative zero
        // into plain 0 for the label.
        for (double v = std::ceil(bars.x_from / step) * step; v <= bars.x_to + 1e-9; v += step)
            body += format_text("<text x=\"%s\" y=\"%s\" text-anchor=\"middle\" font-size=\"10\" fill=\"#555555\">%g</text>\n",
                                svg_number(chart_x(bars, v)).c_str(), svg_number(rows_bottom + 16).c_str(), v + 0.0);
    }

    std::string svg;
    // The added height holds the tick labels and, lowest of all, the ceiling's figure at 30 below
    // the rows.
    open_picture(svg, rows_bottom + 44.0, input.title, header);
    svg += body;
    close_picture(svg);
    return svg;
}
