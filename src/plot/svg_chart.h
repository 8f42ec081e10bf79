// A chart of an SVG picture: a plotting area with its value ranges, its
// axes, grid and labels, and the mapping of values to the area.
#pragma once

#include <span>
#include <string>

#include "plot/plot_curve.h"

struct Chart {
    double left = 0.0, top = 0.0, width = 0.0, height = 0.0;   // the area, pixels
    double x_from = 0.0, x_to = 1.0;                            // the horizontal range
    double y_from = 0.0, y_to = 1.0;                            // the vertical range, bottom to top
    std::string clip_id;                                        // what the curves are clipped to
};

double chart_x(const Chart& chart, double x);
// Values beyond the range (-infinity among them) are held just outside the
// area, where the clip path cuts them off.
double chart_y(const Chart& chart, double y);

// The chart's group: its frame, grid, ticks and the axes' labels, with the
// ranges as data attributes (data-x-from ... data-y-to), then the clip path.
// x_unit_seconds divides seconds for the tick labels.
void open_chart(std::string& svg, const Chart& chart, const std::string& x_label,
                double x_unit_seconds, const std::string& y_label);
void close_chart(std::string& svg);

// A polyline of points (seconds, level) in the chart, clipped to its area.
void draw_curve(std::string& svg, const Chart& chart, std::span<const CurvePoint> points,
                const std::string& attributes);

// A horizontal line at level y across the chart.
void draw_level(std::string& svg, const Chart& chart, double y, const std::string& attributes);

// The unit of a timeline of total seconds: the label and the seconds per unit.
struct TimeUnit {
    const char* label;
    double seconds;
};
TimeUnit time_unit_for(double total_seconds);

// A round step for about target_ticks ticks over span (1, 2 or 5 times a power of 10).
double tick_step(double span, int target_ticks);

// Width in pixels of text at the pictures' 12 px font, roughly: for laying out
// legends, not for exact fits.
double text_width(const std::string& text);
