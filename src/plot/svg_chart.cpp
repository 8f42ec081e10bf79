/*
 * Appends one chart to an SVG string held by the caller. open_chart starts the group and defines
 * the clip path that draw_curve and draw_level refer to by clip_id, so it comes first and
 * close_chart last. Grid, curves and levels all go through chart_x and chart_y, which keeps them
 * aligned as long as the Chart stays unchanged between the calls.
 */
#include "plot/svg_chart.h"

#include <algorithm>
#include <cmath>

#include "plot/svg_text.h"
#include "run/log.h"

// Nothing is clamped, so an x outside the range lands outside the area. x_to must differ from
// x_from, or this divides by zero. With left 60, width 600 and a range of 0 to 120, x = 30 gives
// 210.
double chart_x(const Chart& chart, double x) {
    return chart.left + (x - chart.x_from) / (chart.x_to - chart.x_from) * chart.width;
}

double chart_y(const Chart& chart, double y) {
    // With a range of 0 to 100 and a height of 300, a level of -infinity is held at -2 and so
    // lands 6 pixels below the area.
    const double below = chart.y_from - (chart.y_to - chart.y_from) * 0.02;
    const double above = chart.y_to + (chart.y_to - chart.y_from) * 0.02;
    // NaN is tested first because std::clamp would hand it through.
    const double held = std::isnan(y) ? below : std::clamp(y, below, above);
    return chart.top + (chart.y_to - held) / (chart.y_to - chart.y_from) * chart.height;
}

// A span of 100 with 6 ticks gives a rough step of 16.7 and a power of 10; 1 * 10 is too small, so
// the result is 20.
double tick_step(double span, int target_ticks) {
    // Written as a negation so that NaN ends here too, before the logarithm.
    if (!(span > 0.0)) return 1.0;
    const double rough = span / target_ticks;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (const double factor : {1.0, 2.0, 5.0})
        if (rough <= factor * power) return factor * power;
    return 10.0 * power;
}

TimeUnit time_unit_for(double total_seconds) {
    if (total_seconds <= 180.0) return {"s", 1.0};
    if (total_seconds <= 3.0 * 3600.0) return {"min", 60.0};
    return {"h", 3600.0};
}

double text_width(const std::string& text) {
    std::size_t characters = 0;
    // UTF-8 continuation bytes (10xxxxxx) are skipped, so a two-byte letter counts once.
    for (const char ch : text) characters += (static_cast<unsigned char>(ch) & 0xC0) != 0x80 ? 1 : 0;
    return 6.6 * static_cast<double>(characters);
}

void open_chart(std::string& svg, const Chart& chart, const std::string& x_label, double x_unit_seconds,
                const std::string& y_label) {
    svg += format_text("<g class=\"chart\" data-left=\"%s\" data-top=\"%s\" data-width=\"%s\" "
                       "data-height=\"%s\" data-x-from=\"%.6g\" data-x-to=\"%.6g\" data-y-from=\"%.6g\" "
                       "data-y-to=\"%.6g\">\n",
                       svg_number(chart.left).c_str(), svg_number(chart.top).c_str(),
                       svg_number(chart.width).c_str(), svg_number(chart.height).c_str(), chart.x_from,
                       chart.x_to, chart.y_from, chart.y_to);
    svg += format_text("<clipPath id=\"%s\"><rect x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\"/></clipPath>\n",
                       chart.clip_id.c_str(), svg_number(chart.left).c_str(), svg_number(chart.top).c_str(),
                       svg_number(chart.width).c_str(), svg_number(chart.height).c_str());
    svg += format_text("<rect x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\" fill=\"#fbfbfb\" stroke=\"#888888\"/>\n",
                       svg_number(chart.left).c_str(), svg_number(chart.top).c_str(),
                       svg_number(chart.width).c_str(), svg_number(chart.height).c_str());
    const double bottom = chart.top + chart.height;
    const double right = chart.left + chart.width;

    const double y_step = tick_step(chart.y_to - chart.y_from, 6);
    // Starts at the first multiple of the step inside the range: -13 to 37 has a step of 10 and
    // ticks from -10 to 30. The small allowance keeps a last tick on y_to that repeated adding has
    // pushed a hair beyond it.
    for (double y = std::ceil(chart.y_from / y_step) * y_step; y <= chart.y_to + y_step * 1e-9; y += y_step) {
        const std::string at = svg_number(chart_y(chart, y));
        svg += format_text("<line x1=\"%s\" y1=\"%s\" x2=\"%s\" y2=\"%s\" stroke=\"#dddddd\"/>\n",
                           svg_number(chart.left).c_str(), at.c_str(), svg_number(right).c_str(), at.c_str());
        svg += format_text("<text x=\"%s\" y=\"%s\" text-anchor=\"end\" dominant-baseline=\"middle\">%s</text>\n",
                           svg_number(chart.left - 6).c_str(), at.c_str(), svg_number(y + 0.0).c_str());
    }
    // The step is chosen in label units, so the labels come out round: 600 seconds in minutes is a
    // span of 10 with a tick every 2 minutes. chart_x still needs seconds, hence the
    // multiplication below.
    const double span = (chart.x_to - chart.x_from) / x_unit_seconds;
    const double x_step = tick_step(span, 8);
    for (double x = std::ceil(chart.x_from / x_unit_seconds / x_step) * x_step;
         x <= chart.x_to / x_unit_seconds + x_step * 1e-9; x += x_step) {
        const std::string at = svg_number(chart_x(chart, x * x_unit_seconds));
        svg += format_text("<line x1=\"%s\" y1=\"%s\" x2=\"%s\" y2=\"%s\" stroke=\"#dddddd\"/>\n", at.c_str(),
                           svg_number(chart.top).c_str(), at.c_str(), svg_number(bottom).c_str());
        // Adding 0.0 turns a negative zero into a plain one, which %g would print as "-0".
        svg += format_text("<text x=\"%s\" y=\"%s\" text-anchor=\"middle\">%s</text>\n", at.c_str(),
                           svg_number(bottom + 16).c_str(), format_text("%g", x + 0.0).c_str());
    }
    svg += format_text("<text class=\"x-label\" x=\"%s\" y=\"%s\" text-anchor=\"middle\">%s</text>\n",
                       svg_number(chart.left + chart.width / 2).c_str(), svg_number(bottom + 34).c_str(),
                       xml_text(x_label).c_str());
    const std::string y_middle = svg_number(chart.top + chart.height / 2);
    const std::string y_at = svg_number(chart.left - 46);
    // Rotating about the text's own anchor turns the label without moving it.
    svg += format_text("<text class=\"y-label\" x=\"%s\" y=\"%s\" text-anchor=\"middle\" "
                       "transform=\"rotate(-90 %s %s)\">%s</text>\n",
                       y_at.c_str(), y_middle.c_str(), y_at.c_str(), y_middle.c_str(), xml_text(y_label).c_str());
}

void close_chart(std::string& svg) { svg += "</g>\n"; }

void draw_curve(std::string& svg, const Chart& chart, std::span<const CurvePoint> points,
                const std::string& attributes) {
    if (points.empty()) return;
    svg += format_text("<polyline clip-path=\"url(#%s)\" fill=\"none\" %s points=\"", chart.clip_id.c_str(),
                       attributes.c_str());
    bool first = true;
    // Points without a finite level stay in: chart_y holds them outside the area, so the curve
    // leaves it and returns as one polyline.
    for (const CurvePoint& point : points) {
        if (!first) svg += ' ';
        first = false;
        svg += svg_number(chart_x(chart, point.seconds));
        svg += ',';
        svg += svg_number(chart_y(chart, point.level));
    }
    svg += "\"/>\n";
}

void draw_level(std::string& svg, const Chart& chart, double y, const std::string& attributes) {
    // chart_y would give such a level a place just outside the area, so it has to be turned away
    // before the mapping.
    if (!std::isfinite(y)) return;
    const std::string at = svg_number(chart_y(chart, y));
    svg += format_text("<line clip-path=\"url(#%s)\" x1=\"%s\" y1=\"%s\" x2=\"%s\" y2=\"%s\" %s/>\n",
                       chart.clip_id.c_str(), svg_number(chart.left).c_str(), at.c_str(),
                       svg_number(chart.left + chart.width).c_str(), at.c_str(), attributes.c_str());
}
