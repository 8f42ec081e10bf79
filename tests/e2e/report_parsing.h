// Reading the program's console report in end-to-end tests: the table rows,
// the album lines and the fixed texts, and printing the rows and lines a test
// expects in the program's own layout.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace e2e {

inline constexpr const char* table_header =
    "\n Analyzing...\n\n"
    "    Gain   |  Peak  | Scale | New Peak |Left DC|Right DC| Track\n"
    "           |        |       |          |Offset | Offset |\n"
    " --------------------------------------------------------------\n";
inline constexpr const char* no_adjustment =
    " No Album Gain adjustment or DC Offset correction required, exiting.\n";
inline constexpr const char* completion = "\n QuelvaneS Processing completed normally\n";

inline std::string printed(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline std::string printed(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

inline size_t count_of(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}


// "%s" in a message replaced by the path.
inline std::string message_for(std::string message, const std::string& path) {
    const size_t at = message.find("%s");
    if (at != std::string::npos) message.replace(at, 2, path);
    return message;
}


// The lines of a text, each with its line end.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size() - 1;
        lines.push_back(text.substr(start, end - start + 1));
        start = end + 1;
    }
    return lines;
}

struct TableRow {
    std::string text;  // the whole line with its line end
    double gain = 0.0, peak = 0.0, scale = 0.0, new_peak = 0.0;
    int left_dc = 0, right_dc = 0;
    std::string track;
};

inline std::vector<TableRow> table_rows(const std::string& err) {
    std::vector<TableRow> rows;
    for (const std::string& line : lines_of(err)) {
        TableRow row;
        if (line.find(" dB | ") == std::string::npos) continue;
        if (std::sscanf(line.c_str(), " %lf dB | %lf | %lf | %lf | %d | %d |", &row.gain, &row.peak,
                        &row.scale, &row.new_peak, &row.left_dc, &row.right_dc) != 6)
            continue;
        row.text = line;
        const size_t last = line.rfind(" | ");
        row.track = line.substr(last + 3, line.size() - last - 4);
        rows.push_back(row);
    }
    return rows;
}

// The " Recommended Album Gain: " lines, each with its first line end.
inline std::vector<std::string> album_lines(const std::string& err) {
    std::vector<std::string> found;
    for (const std::string& line : lines_of(err))
        if (line.rfind(" Recommended Album Gain: ", 0) == 0) found.push_back(line);
    return found;
}

inline double album_gain_of(const std::string& line) {
    double gain = 0.0;
    std::sscanf(line.c_str(), " Recommended Album Gain: %lf", &gain);
    return gain;
}

inline std::string row_text(double gain, double peak, double scale, double new_peak, int left_dc,
                            int right_dc, const std::string& track) {
    return printed(" %+6.2lf dB | %6.0lf | %5.2lf | %8.0lf | %4d  |  %4d  | %s\n", gain, peak, scale,
                   new_peak, left_dc, right_dc, track.c_str());
}

inline std::string recommended_line(double gain, double scale) {
    return printed(" Recommended Album Gain: %+6.2f dB\tScale: %6.4f\n", gain, scale);
}

}  // namespace e2e
