/*
 * Draws the window loudness of an album's files over time as one SVG string. Each file's trace is
 * thinned to a curve, the finite levels of all curves set the vertical range, and gain_setter
 * picks the file that the header names and the curves and rows stress. The body is built first,
 * because the picture's height is known only once the file rows are placed; open_picture then gets
 * that height, and the body is added after it.
 */
#include <algorithm>
#include <cmath>

#include "replaygain/gain_analysis.h"
#include "plot/album_picture.h"
#include "plot/svg_text.h"
#include "run/log.h"

namespace {

// Shared by the reference line and its legend swatch, so that the two look the same.
constexpr const char* reference_stroke = "stroke=\"#000000\" stroke-width=\"1.2\" stroke-dasharray=\"8 4\"";

// The file whose figures set the album gain, and how: the clipping limit of
// the highest peak where it lowered the album's lowest track gain, else
// that lowest gain.
struct GainSetter {
    std::size_t file = 0;
    bool by_peak = false;
};

GainSetter gain_setter(const PictureInput& input, const AlbumDecision& album, const Options& options) {
    // Starts from file 0, so the input needs at least one file. The strict comparison lets the
    // first of equal gains win: -3.1, -5.2, -5.2 picks index 1.
    GainSetter setter;
    for (std::size_t i = 1; i < input.files.size(); ++i)
        if (input.files[i].entry->track_gain < input.files[setter.file].entry->track_gain) setter.file = i;
    // The album's scale is its clipping limit (as the product that lowers a
    // scale to the limit leaves it, within an ulp or two) where that decided.
    const AlbumResults& results = *album.results;
    const double limit = clip_limit(results.rewrite_peak);
    // The tolerance is relative to the limit: for a limit of 0.5 the two may differ by 5e-13.
    if (options.clip_prevention && std::fabs(limited_album_scale(results, true) - limit) <= limit * 1e-12) {
        setter.by_peak = true;
        // The search goes on from the file with the lowest gain, which can be any index, so it
        // runs over all files. That file stays if no other has a higher peak.
        for (std::size_t i = 0; i < input.files.size(); ++i)
            if (input.files[i].entry->rewrite_peak > input.files[setter.file].entry->rewrite_peak) setter.file = i;
    }
    return setter;
}

}  // namespace

std::string window_picture(const PictureInput& input, const Options& options, const AlbumDecision& album) {
    std::vector<std::vector<CurvePoint>> curves;
    // Infinities of the opposite sign, so that the first finite level replaces both.
    double highest = -INFINITY;
    double lowest = INFINITY;
    for (const PictureFile& file : input.files) {
        const LoudnessTrace& trace = file.entry->window_trace;
        const SeriesShape shape{.start_seconds = file.start_seconds,
                                .step_seconds = trace_step_seconds(trace),
                                .first_end = trace_step_seconds(trace),
                                .level_offset = 0.0};
        // One entry is added per file, even for an empty trace, so curves[i] belongs to
        // input.files[i] throughout.
        curves.push_back(decimate(std::span<const float>(trace.mean_squares), shape, points_for(input, file),
                                  BucketRule::mean));
        // A level of -infinity would otherwise become the lowest one and hide how far down the
        // real levels reach.
        for (const CurvePoint& point : curves.back())
            if (std::isfinite(point.level)) {
                highest = std::max(highest, point.level);
                lowest = std::min(lowest, point.level);
            }
    }
    // After the album gain, windows at this level play at the reference.
    const double reference = gain_analysis_reference_level - album.gain_db;
    // Without a finite level, lowest stays at +infinity and simply loses in the std::min below.
    if (!std::isfinite(highest)) highest = reference;
    Chart chart;
    // Leaves at least 3 dB above both the curves and the reference line, on a multiple of 5: a
    // highest level of 71.3 gives 74.3 and so 75.
    chart.y_to = std::ceil((std::max(highest, reference) + 3.0) / 5.0) * 5.0;
    // Down to the quietest part drawn, but no deeper than 80 dB below the
    // top: digital silence would flatten everything else.
    chart.y_from = std::max(chart.y_to - 80.0,
                            std::min({chart.y_to - 30.0, std::floor((reference - 10.0) / 5.0) * 5.0,
                                      std::floor((lowest - 5.0) / 5.0) * 5.0}));
    // At least one second, so that chart_x never divides by zero on an empty timeline.
    chart.x_to = std::max(input.timeline_seconds, 1.0);
    chart.left = chart_left;
    chart.width = chart_width;
    chart.height = chart_height;
    chart.clip_id = "window-area";

    const GainSetter setter = gain_setter(input, album, options);
    const FileEntry& setting = *input.files[setter.file].entry;
    std::vector<std::string> header;
    header.push_back("ReplayGain analysis: the loudness of each file's 50 ms windows; "
                     "the album takes its lowest track gain.");
    header.push_back(album.no_change
                         ? std::string("No Album Gain adjustment or DC Offset correction required.")
                         : format_text("Recommended Album Gain: %+6.2f dB  Scale: %6.4f",
                                       gain_of_scale(album.scale), album.scale));
    header.push_back(gain_line(options, album));
    header.push_back(setter.by_peak
                         ? format_text("Set by %s: the clipping limit of its peak of %.0f.",
                                       shown_name(setting, 60).c_str(), setting.rewrite_peak)
                         : format_text("Set by %s: its track gain of %+.2f dB is the lowest.",
                                       shown_name(setting, 60).c_str(), setting.track_gain));
    // Needs the finished header: its four lines put the top at 50 + 72 + 6 = 128.
    chart.top = 50.0 + 18.0 * static_cast<double>(header.size()) + 6.0;

    std::string body;
    const TimeUnit unit = time_unit_for(chart.x_to);
    open_chart(body, chart, format_text("Time (%s)", unit.label), unit.seconds, "Window loudness (dB)");
    // SVG paints in document order, so the marks lie under the curves and the reference line lies
    // over them.
    draw_file_marks(body, chart, input);
    // data-file counts from 1 and matches the number of the file's row further down.
    for (std::size_t i = 0; i < curves.size(); ++i)
        draw_curve(body, chart, curves[i],
                   format_text("class=\"window-level\" data-file=\"%zu\" stroke-width=\"%s\" ", i + 1,
                               i == setter.file ? "1.8" : "1.1") +
                       file_stroke(i));
    draw_level(body, chart, reference, std::string("class=\"reference\" ") + reference_stroke);
    close_chart(body);

    const std::vector<LegendItem> legend = {
        {line_swatch(reference_stroke),
         format_text("%.2f dB: plays at the reference level (%.2f dB) after the album gain", reference,
                     gain_analysis_reference_level)},
    };
    // Leaves room for the axis label, which open_chart puts 34 pixels below the area.
    const double legend_top = chart.top + chart.height + 48.0;
    const double legend_height = draw_legend(body, legend_top, legend);

    const double row_height = 20.0;
    // The gap holds the heading, whose baseline is 14 pixels above the first row.
    const double rows_top = legend_top + legend_height + 34.0;
    body += format_text("<text class=\"files-heading\" x=\"%s\" y=\"%s\" font-weight=\"bold\">Files</text>\n",
                        svg_number(chart_left).c_str(), svg_number(rows_top - 14).c_str());
    for (std::size_t i = 0; i < input.files.size(); ++i) {
        const FileEntry& entry = *input.files[i].entry;
        const double y = rows_top + row_height * static_cast<double>(i);
        body += format_text("<g class=\"file-row\" data-file=\"%zu\">", i + 1);
        body += format_text("<text x=\"%s\" y=\"%s\">%zu</text>", svg_number(chart_left).c_str(),
                            svg_number(y + 14).c_str(), i + 1);
        body += format_text("<g transform=\"translate(%s %s)\">%s</g>", svg_number(chart_left + 22).c_str(),
                            svg_number(y + 4).c_str(),
                            line_swatch(file_stroke(i) + " stroke-width=\"2\"").c_str());
        body += format_text("<text class=\"file-name\" x=\"%s\" y=\"%s\">%s</text>", svg_number(chart_left + 54).c_str(),
                            svg_number(y + 14).c_str(), xml_text(shown_name(entry, 52)).c_str());
        std::string figures = format_text("track gain %+.2f dB, peak %.0f", entry.track_gain, entry.peak);
        if (i == setter.file) figures += ": sets the album gain";
        if (entry.window_trace.mean_squares.empty()) figures += " (read in samples with -s: no curve)";
        // The weight attribute brings its own leading space, as it follows the closing quote of y
        // directly.
        body += format_text("<text class=\"file-figures\" x=\"%s\" y=\"%s\"%s>%s</text>", svg_number(520).c_str(),
                            svg_number(y + 14).c_str(), i == setter.file ? " font-weight=\"bold\"" : "",
                            xml_text(figures).c_str());
        body += "</g>\n";
    }
    const double rows_bottom = rows_top + row_height * static_cast<double>(input.files.size());

    std::string svg;
    open_picture(svg, rows_bottom + 20.0, input.title, header);
    svg += body;
    close_picture(svg);
    return svg;
}
