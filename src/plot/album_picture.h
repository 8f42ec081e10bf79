// The parts the two pictures of an album share: the files on a timeline,
// the palette, the header lines, the legend and the rows of the files.
#pragma once

#include <string>
#include <vector>

#include "plot/album_plot.h"
#include "plot/svg_chart.h"

inline constexpr double picture_width = 1000.0;
inline constexpr double chart_left = 70.0;
inline constexpr double chart_width = 900.0;
inline constexpr double chart_height = 320.0;
// Points of one kind of curve over the whole timeline: about two a pixel.
inline constexpr std::size_t points_per_timeline = 2000;

// Colour-blind-safe colours (the Okabe and Ito set without its yellow).
inline constexpr const char* palette[] = {"#0072B2", "#E69F00", "#009E73", "#D55E00",
                                          "#CC79A7", "#56B4E9", "#000000"};
inline constexpr std::size_t palette_size = sizeof palette / sizeof palette[0];

// A file of the picture and where it lies on the timeline.
struct PictureFile {
    const FileEntry* entry = nullptr;
    double start_seconds = 0.0;
    double seconds = 0.0;
};

struct PictureInput {
    std::string title;              // the album's folder
    std::vector<PictureFile> files;
    bool channel_set = false;       // the files play together (else one after another)
    double timeline_seconds = 0.0;
};

// The stroke of file i: its colour, and a dash pattern once the colours run out.
std::string file_stroke(std::size_t i);

// The share of points_per_timeline that a file's curve takes.
std::size_t points_for(const PictureInput& input, const PictureFile& file);

// The opening of the document (height pixels high), its title and the
// header lines, one a row from the top.
void open_picture(std::string& svg, double height, const std::string& title,
                  const std::vector<std::string>& header_lines);
void close_picture(std::string& svg);

// Lines between the files of a sequence, with their numbers.
void draw_file_marks(std::string& svg, const Chart& chart, const PictureInput& input);

struct LegendItem {
    std::string swatch;   // the SVG of a 24 x 12 swatch at 0,0
    std::string text;
};
// The legend from y down; the height it takes.
double draw_legend(std::string& svg, double y, const std::vector<LegendItem>& items);

// A swatch of a line of the given stroke attributes, or of a filled band.
std::string line_swatch(const std::string& stroke_attributes);
std::string band_swatch(const std::string& fill_attributes);

// How the album's gain was used, in words.
std::string gain_line(const Options& options, const AlbumDecision& album);

// The file's name as the picture shows it: the path as given, cut to about
// most characters with its end kept.
std::string shown_name(const FileEntry& entry, std::size_t most);

// The two pictures: the SVG text.
std::string loudness_picture(const PictureInput& input, const Options& options, const AlbumDecision& album);
std::string window_picture(const PictureInput& input, const Options& options, const AlbumDecision& album);
