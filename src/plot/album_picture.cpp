#include "plot/album_picture.h"

#include <algorithm>

#include "plot/svg_text.h"
#include "run/log.h"

std::string file_stroke(std::size_t i) {
    static constexpr const char* dashes[] = {"", " stroke-dasharray=\"6 3\"", " stroke-dasharray=\"2 2\""};
    const std::size_t round = (i / palette_size) % (sizeof dashes / sizeof dashes[0]);
    return format_text("stroke=\"%s\"%s", palette[i % palette_size], dashes[round]);
}

std::size_t points_for(const PictureInput& input, const PictureFile& file) {
    if (!(input.timeline_seconds > 0.0)) return 2;
    const double share = input.channel_set ? 1.0 : file.seconds / input.timeline_seconds;
    return std::max<std::size_t>(2, static_cast<std::size_t>(share * points_per_timeline));
}

void open_picture(std::string& svg, double height, const std::string& title,
                  const std::vector<std::string>& header_lines) {
    const std::string h = svg_number(height);
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += format_text("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%s\" height=\"%s\" "
                       "viewBox=\"0 0 %s %s\" font-family=\"DejaVu Sans, Verdana, sans-serif\" "
                       "font-size=\"12\">\n",
                       svg_number(picture_width).c_str(), h.c_str(), svg_number(picture_width).c_str(), h.c_str());
    svg += format_text("<title>%s</title>\n", xml_text(title).c_str());
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    svg += format_text("<text class=\"title\" x=\"20\" y=\"28\" font-size=\"18\" font-weight=\"bold\">%s</text>\n",
                       xml_text(title).c_str());
    double y = 50.0;
    for (const std::string& line : header_lines) {
        svg += format_text("<text class=\"header\" x=\"20\" y=\"%s\">%s</text>\n", svg_number(y).c_str(),
                           xml_text(line).c_str());
        y += 18.0;
    }
}

void close_picture(std::string& svg) { svg += "</svg>\n"; }

void draw_file_marks(std::string& svg, const Chart& chart, const PictureInput& input) {
    if (input.channel_set) return;
    for (std::size_t i = 0; i < input.files.size(); ++i) {
        const PictureFile& file = input.files[i];
        const double x = chart_x(chart, file.start_seconds);
        if (i > 0)
            svg += format_text("<line class=\"file-start\" x1=\"%s\" y1=\"%s\" x2=\"%s\" y2=\"%s\" "
                               "stroke=\"#999999\" stroke-dasharray=\"3 3\"/>\n",
                               svg_number(x).c_str(), svg_number(chart.top).c_str(), svg_number(x).c_str(),
                               svg_number(chart.top + chart.height).c_str());
        // A number only where it fits beside the next one.
        if (chart_x(chart, file.start_seconds + file.seconds) - x >= 14.0 || input.files.size() == 1)
            svg += format_text("<text class=\"file-number\" x=\"%s\" y=\"%s\" fill=\"#555555\">%zu</text>\n",
                               svg_number(x + 3).c_str(), svg_number(chart.top + 13).c_str(), i + 1);
    }
}

std::string line_swatch(const std::string& stroke_attributes) {
    return format_text("<line x1=\"0\" y1=\"6\" x2=\"24\" y2=\"6\" %s/>", stroke_attributes.c_str());
}

std::string band_swatch(const std::string& fill_attributes) {
    return format_text("<rect x=\"0\" y=\"0\" width=\"24\" height=\"12\" %s/>", fill_attributes.c_str());
}

double draw_legend(std::string& svg, double y, const std::vector<LegendItem>& items) {
    svg += "<g class=\"legend\">\n";
    const double right = chart_left + chart_width;
    double x = chart_left;
    double row = y;
    for (const LegendItem& item : items) {
        const double width = 30.0 + text_width(item.text) + 18.0;
        if (x > chart_left && x + width > right) {
            x = chart_left;
            row += 20.0;
        }
        svg += format_text("<g transform=\"translate(%s %s)\">%s<text x=\"30\" y=\"10\">%s</text></g>\n",
                           svg_number(x).c_str(), svg_number(row).c_str(), item.swatch.c_str(),
                           xml_text(item.text).c_str());
        x += width;
    }
    svg += "</g>\n";
    return row - y + 20.0;
}

std::string gain_line(const Options& options, const AlbumDecision& album) {
    if (album.refused) return "Not rewritten: " + album.refusal + ".";
    if (album.no_change) return "No album gain adjustment needed: the files are left as they are.";
    if (options.apply || options.to_stdout)
        return format_text("Gain applied to every file: %+.2f dB (scale %.4f).", album.gain_db, album.scale);
    return format_text("Analysis only: the album gain would be %+.2f dB (scale %.4f); -y applies it.",
                       album.gain_db, album.scale);
}

std::string shown_name(const FileEntry& entry, std::size_t most) {
    const std::string& name = entry.facts.path;
    std::size_t characters = 0;
    for (const char ch : name) characters += (static_cast<unsigned char>(ch) & 0xC0) != 0x80 ? 1 : 0;
    if (characters <= most) return name;
    std::size_t keep = most - 1;
    std::size_t at = name.size();
    while (at > 0 && keep > 0) {
        --at;
        if ((static_cast<unsigned char>(name[at]) & 0xC0) != 0x80) --keep;
    }
    return "\xE2\x80\xA6" + name.substr(at);
}
