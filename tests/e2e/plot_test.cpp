// --plot as a user runs it: one SVG a album, well-formed by a strict parser,
// with the curves where the signals put them, the figures of the console's
// album line, names of any bytes shown safely, a picture that renders, no
// file that is not a picture ever replaced, and the analysis the same with
// the option as without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "support/audio_fixtures.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/xml_document.h"

namespace {

namespace fs = std::filesystem;

// The level of a 997 Hz sine of amplitude a (full scale 1.0) in LUFS: the
// K-weighting's gain there cancels the loudness offset, so the level is
// that of the mean square a^2 / 2 (a full-scale sine reads -3.01 LUFS).
double sine_lufs(double amplitude) { return 10.0 * std::log10(amplitude * amplitude / 2.0); }

std::vector<double> joined(std::vector<double> a, const std::vector<double>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A mono file: a 997 Hz sine at the first amplitude for the first half,
// at the second for the second half.
Bytes two_level_sine(double first, double second, int rate, std::size_t frames, int bits = 24) {
    return WavBuilder{}
        .rate(rate)
        .bits(bits)
        .samples(joined(sine_wave(997.0, first, rate, frames / 2), sine_wave(997.0, second, rate, frames - frames / 2)))
        .bytes();
}

std::string printed_text(const char* format, double value) {
    char text[128];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

XmlElement read_picture(const std::string& path) {
    const Bytes bytes = read_file(path);
    const XmlParse parse = parse_xml(std::string(bytes.begin(), bytes.end()));
    if (!parse.root) ADD_FAILURE() << path << ": " << parse.error;
    // xmllint, where it is installed, is a second strict parser.
    if (command_available("xmllint")) {
        const RunResult lint = run_command({"xmllint", "--noout", path});
        EXPECT_EQ(lint.exit_status, 0) << lint.err;
    }
    return parse.root.value_or(XmlElement{});
}

// The chart's mapping of pixels to values, from its data attributes.
struct ChartMap {
    double left = 0, top = 0, width = 1, height = 1, x_from = 0, x_to = 1, y_from = 0, y_to = 1;

    explicit ChartMap(const XmlElement& svg) {
        const auto charts = svg.find_all("g", "chart");
        if (charts.empty()) {
            ADD_FAILURE() << "no chart";
            return;
        }
        const auto value = [&](const char* key) { return std::atof(charts[0]->attribute(key).c_str()); };
        left = value("data-left");
        top = value("data-top");
        width = value("data-width");
        height = value("data-height");
        x_from = value("data-x-from");
        x_to = value("data-x-to");
        y_from = value("data-y-from");
        y_to = value("data-y-to");
    }
    double seconds(double x) const { return x_from + (x - left) / width * (x_to - x_from); }
    double level(double y) const { return y_to - (y - top) / height * (y_to - y_from); }
};

struct Point {
    double seconds, level;
};

std::vector<Point> curve(const XmlElement& polyline, const ChartMap& map) {
    std::vector<Point> points;
    std::istringstream text(polyline.attribute("points"));
    double x, y;
    char comma;
    while (text >> x >> comma >> y) points.push_back({map.seconds(x), map.level(y)});
    return points;
}

// The levels of the curve's points between two times.
std::vector<double> levels_between(const std::vector<Point>& points, double from, double to) {
    std::vector<double> levels;
    for (const Point& p : points)
        if (p.seconds >= from && p.seconds <= to) levels.push_back(p.level);
    return levels;
}

void expect_all_near(const std::vector<double>& levels, double expected, double tolerance, const char* what) {
    ASSERT_FALSE(levels.empty()) << what;
    for (double level : levels) EXPECT_NEAR(level, expected, tolerance) << what;
}

double line_level(const XmlElement& svg, const char* class_name, const ChartMap& map) {
    const auto lines = svg.find_all("line", class_name);
    if (lines.size() != 1) {
        ADD_FAILURE() << class_name << ": " << lines.size() << " lines";
        return NAN;
    }
    return map.level(std::atof(lines[0]->attribute("y1").c_str()));
}

std::vector<std::string> texts_of(const XmlElement& svg, const char* class_name) {
    std::vector<std::string> texts;
    for (const XmlElement* text : svg.find_all("text", class_name)) texts.push_back(text->all_text());
    return texts;
}

// The line of err that starts with prefix, without its line end.
std::string line_starting(const std::string& err, const std::string& prefix) {
    const std::size_t at = err.find("\n" + prefix);
    if (at == std::string::npos) return {};
    return err.substr(at + 1, err.find('\n', at + 1) - at - 1);
}

// The number after label in text.
double number_after(const std::string& text, const std::string& label) {
    const std::size_t at = text.find(label);
    if (at == std::string::npos) return NAN;
    return std::strtod(text.c_str() + at + label.size(), nullptr);
}

// The columns of the table row of track, split at " | " (trimmed).
std::vector<std::string> row_of(const std::string& err, const std::string& track) {
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        if (line.size() < track.size() || line.compare(line.size() - track.size(), track.size(), track) != 0) continue;
        std::vector<std::string> columns;
        std::size_t start = 0;
        for (std::size_t bar; (bar = line.find('|', start)) != std::string::npos; start = bar + 1)
            columns.push_back(line.substr(start, bar - start));
        columns.push_back(line.substr(start));
        for (std::string& c : columns) {
            c.erase(0, c.find_first_not_of(' '));
            c.erase(c.find_last_not_of(' ') + 1);
        }
        return columns;
    }
    return {};
}

// Rendered by rsvg-convert to a PNG of the picture's size with a good share
// of pixels that are not white, among them pixels of the given colour.
void expect_renders(const std::string& svg_path, const XmlElement& svg, const char* colour_hex) {
    if (!command_available("rsvg-convert")) GTEST_SKIP() << "rsvg-convert is not installed (librsvg2-bin)";
    const std::string png = svg_path + ".png";
    const RunResult render = run_command({"rsvg-convert", "-o", png, svg_path});
    ASSERT_EQ(render.exit_status, 0) << render.err;
    const Bytes bytes = read_file(png);
    ASSERT_GT(bytes.size(), 24u);
    ASSERT_EQ(std::string(bytes.begin() + 1, bytes.begin() + 4), "PNG");
    EXPECT_EQ(get_be32(bytes, 16), static_cast<uint32_t>(std::atoi(svg.attribute("width").c_str())));
    EXPECT_EQ(get_be32(bytes, 20), static_cast<uint32_t>(std::atoi(svg.attribute("height").c_str())));
    if (!command_available("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed to decode the PNG";
    const RunResult raw = run_command({"ffmpeg", "-v", "error", "-i", png, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    ASSERT_EQ(raw.exit_status, 0) << raw.err;
    const unsigned long colour = std::strtoul(colour_hex + 1, nullptr, 16);
    std::size_t drawn = 0, of_colour = 0;
    const std::size_t pixels = raw.out.size() / 3;
    for (std::size_t i = 0; i < pixels; ++i) {
        const int r = static_cast<unsigned char>(raw.out[3 * i]);
        const int g = static_cast<unsigned char>(raw.out[3 * i + 1]);
        const int b = static_cast<unsigned char>(raw.out[3 * i + 2]);
        if (r < 240 || g < 240 || b < 240) ++drawn;
        if (std::abs(r - static_cast<int>(colour >> 16)) < 12 && std::abs(g - static_cast<int>((colour >> 8) & 0xFF)) < 12 &&
            std::abs(b - static_cast<int>(colour & 0xFF)) < 12)
            ++of_colour;
    }
    EXPECT_GT(drawn, pixels / 50) << "the picture is all but blank";
    EXPECT_GT(of_colour, 100u) << "no curve of colour " << colour_hex;
}

// A headless browser's screenshot of the picture, where one is installed.
void expect_browser_shows(const std::string& svg_path) {
    std::string browser;
    for (const char* name : {"chromium", "chromium-browser", "google-chrome"})
        if (command_available(name)) browser = name;
    if (browser.empty()) GTEST_SKIP() << "no chromium to take a screenshot";
    const std::string shot = svg_path + ".shot.png";
    RunOptions options;
    options.timeout_seconds = 120;
    const RunResult run = run_command({browser, "--headless", "--no-sandbox", "--disable-gpu",
                                       "--window-size=1000,800", "--screenshot=" + shot, "file://" + svg_path},
                                      options);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    if (!command_available("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed to decode the screenshot";
    const RunResult raw = run_command({"ffmpeg", "-v", "error", "-i", shot, "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    ASSERT_EQ(raw.exit_status, 0) << raw.err;
    std::size_t drawn = 0;
    for (const char c : raw.out) drawn += static_cast<unsigned char>(c) < 200 ? 1 : 0;
    EXPECT_GT(drawn, raw.out.size() / 100) << "the screenshot is all but blank";
}

std::size_t count_in(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// The integrated loudness and its relative gate worked out from the gating
// rules for a programme of hops 100 ms hops whose first loud_hops are at
// the loud level and the rest at the quiet one (LUFS): momentary blocks of
// 4 hops every hop, gated at -70 LUFS, then 10 LU below the mean of the rest.
struct Gated {
    double integrated, relative_gate;
};

Gated gated_blocks(double loud, double quiet, int loud_hops, int hops) {
    std::vector<double> blocks;
    for (int first = 0; first + 4 <= hops; ++first) {
        double sum = 0.0;
        for (int h = first; h < first + 4; ++h) sum += std::pow(10.0, (h < loud_hops ? loud : quiet) / 10.0);
        blocks.push_back(sum / 4.0);
    }
    double above = 0.0;
    int count = 0;
    for (double b : blocks)
        if (10.0 * std::log10(b) > -70.0) {
            above += b;
            ++count;
        }
    const double gate = above / count / 10.0;
    double passed = 0.0;
    int passing = 0;
    for (double b : blocks)
        if (b > gate && 10.0 * std::log10(b) > -70.0) {
            passed += b;
            ++passing;
        }
    return {10.0 * std::log10(passed / passing), 10.0 * std::log10(gate)};
}

// The folder name every test album has: markup and a byte of no UTF-8.
const std::string odd_folder = "Live & <Loud> \xE9";
const std::string odd_folder_shown = "Live & <Loud> \\xE9";

TEST(Plot, ChannelSetShowsItsLoudnessOverTimeAndTheAlbumFigures) {
    TempDir dir;
    const std::string album = dir.file(odd_folder);
    fs::create_directory(album);
    constexpr int rate = 48000;
    constexpr std::size_t frames = 20 * rate;
    write_file(album + "/front.wav", two_level_sine(0.2, 0.02, rate, frames));
    write_file(album + "/back.wav", two_level_sine(0.1, 0.01, rate, frames));
    const RunResult run = run_quelvanes({"--loudness", "r128", "-z", "--plot", "pictures", "."}, in_folder(dir.path()));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const std::string path = dir.file("pictures/" + odd_folder + "-1.svg");
    ASSERT_TRUE(fs::exists(path)) << run.err;
    EXPECT_TRUE(contains(run.err, " Picture of the album: " + dir.file("pictures/" + odd_folder_shown + "-1.svg") + "\n"));
    const XmlElement svg = read_picture(path);
    const ChartMap map(svg);

    EXPECT_EQ(texts_of(svg, "title"), std::vector<std::string>{odd_folder_shown});
    // The programme is the two files' channels summed.
    const double loud = 10.0 * std::log10(0.2 * 0.2 / 2 + 0.1 * 0.1 / 2);
    const double quiet = loud - 20.0;
    const auto short_term = svg.find_all("polyline", "short-term");
    const auto momentary = svg.find_all("polyline", "momentary");
    ASSERT_EQ(short_term.size(), 1u);
    ASSERT_EQ(momentary.size(), 1u);
    const std::vector<Point> st = curve(*short_term[0], map);
    const std::vector<Point> m = curve(*momentary[0], map);
    EXPECT_NEAR(st.front().seconds, 3.0, 0.05);   // the first 3 s block ends at 3 s
    EXPECT_NEAR(m.front().seconds, 0.4, 0.05);
    EXPECT_NEAR(st.back().seconds, 20.0, 0.05);
    expect_all_near(levels_between(st, 3.5, 9.9), loud, 0.1, "short-term, loud half");
    expect_all_near(levels_between(st, 13.1, 20.0), quiet, 0.1, "short-term, quiet half");
    expect_all_near(levels_between(m, 0.5, 9.9), loud, 0.1, "momentary, loud half");
    expect_all_near(levels_between(m, 10.5, 20.0), quiet, 0.1, "momentary, quiet half");

    // The album line as the console printed it, and the lines at its figures.
    const std::string album_line = line_starting(run.err, " Album as a channel set of 2 files: ");
    ASSERT_FALSE(album_line.empty()) << run.err;
    const std::vector<std::string> header = texts_of(svg, "header");
    ASSERT_GE(header.size(), 3u);
    EXPECT_EQ(header[1], album_line.substr(1));
    const double integrated = number_after(album_line, "files: ");
    const double gain = number_after(album_line, "gain ");
    const Gated expected = gated_blocks(loud, quiet, 100, 200);
    EXPECT_NEAR(integrated, expected.integrated, 0.02);
    EXPECT_NEAR(line_level(svg, "integrated", map), integrated, 0.02);
    EXPECT_NEAR(line_level(svg, "target", map), -23.0, 0.02);
    EXPECT_NEAR(line_level(svg, "relative-gate", map), expected.relative_gate, 0.02);
    EXPECT_EQ(header[2].rfind(printed_text("Analysis only: the album gain would be %+.2f dB", gain), 0), 0u)
        << header[2];

    // The loudness range: from the quiet half's short-term loudness to the loud half's.
    const auto bands = svg.find_all("rect", "loudness-range");
    ASSERT_EQ(bands.size(), 1u);
    const double band_top = map.level(std::atof(bands[0]->attribute("y").c_str()));
    const double band_bottom =
        map.level(std::atof(bands[0]->attribute("y").c_str()) + std::atof(bands[0]->attribute("height").c_str()));
    EXPECT_NEAR(band_top, loud, 0.1);
    EXPECT_NEAR(band_bottom, quiet, 0.1);
    EXPECT_NEAR(band_top - band_bottom, number_after(album_line, "range "), 0.1);

    // Each file's true peak after the album gain, against the ceiling.
    const std::vector<std::string> names = texts_of(svg, "file-name");
    EXPECT_EQ(names, (std::vector<std::string>{"back.wav", "front.wav"}));
    const std::vector<std::string> peaks = texts_of(svg, "true-peak-value");
    ASSERT_EQ(peaks.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const std::vector<std::string> row = row_of(run.err, names[i]);
        ASSERT_EQ(row.size(), 9u) << names[i];
        EXPECT_NEAR(std::atof(peaks[i].c_str()), std::atof(row[2].c_str()) + gain, 0.011) << names[i];
    }
    EXPECT_EQ(svg.find_all("line", "ceiling").size(), 1u);

    expect_renders(path, svg, "#0072B2");
}

// Tracks one after another: each track's curves on one timeline, with a
// mark where each starts, and no more points than the picture can show.
TEST(Plot, SequenceLaysTheTracksEndToEndInAFewThousandPoints) {
    TempDir dir;
    constexpr int rate = 8000;
    write_file(dir.file("1.wav"), two_level_sine(0.3, 0.3, rate, 200 * rate, 16));
    write_file(dir.file("2.wav"), two_level_sine(0.03, 0.03, rate, 100 * rate, 16));
    const RunResult run = run_quelvanes({"--loudness", "rg2", "--album", "sequence", "--plot", "p", "1.wav", "2.wav"},
                                        in_folder(dir.path()));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const std::string path = dir.file("p/" + fs::path(dir.path()).filename().string() + "-1.svg");
    ASSERT_TRUE(fs::exists(path)) << run.err;
    const XmlElement svg = read_picture(path);
    const ChartMap map(svg);
    EXPECT_NEAR(map.x_to, 300.0, 0.01);

    const auto short_term = svg.find_all("polyline", "short-term");
    const auto momentary = svg.find_all("polyline", "momentary");
    ASSERT_EQ(short_term.size(), 2u);
    ASSERT_EQ(momentary.size(), 2u);
    const std::vector<Point> first = curve(*short_term[0], map), second = curve(*short_term[1], map);
    // 3000 hops of 100 ms each in each kind of curve, made into at most 2000 points.
    EXPECT_LE(first.size() + second.size(), 2000u);
    EXPECT_GE(first.size() + second.size(), 1900u);
    EXPECT_LE(curve(*momentary[0], map).size() + curve(*momentary[1], map).size(), 2000u);
    EXPECT_LE(first.back().seconds, 200.0 + 0.01);
    EXPECT_GE(second.front().seconds, 200.0 + 3.0 - 0.01);
    expect_all_near(levels_between(first, 0, 200), sine_lufs(0.3), 0.1, "first track");
    expect_all_near(levels_between(second, 200, 300), sine_lufs(0.03), 0.1, "second track");
    const auto marks = svg.find_all("line", "file-start");
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_NEAR(map.seconds(std::atof(marks[0]->attribute("x1").c_str())), 200.0, 0.2);
    EXPECT_EQ(texts_of(svg, "file-name"), (std::vector<std::string>{"1.wav", "2.wav"}));
    // A few tens of kilobytes, whatever the length.
    EXPECT_LT(read_file(path).size(), 80000u);
}

// The default mode: each file's window loudness, the album gain and the
// file that sets it, as the table shows them.
TEST(Plot, DefaultModeShowsEachFilesWindowsAndTheFileThatSetsTheGain) {
    TempDir dir;
    constexpr int rate = 44100;
    write_file(dir.file("loud.wav"), two_level_sine(0.5, 0.5, rate, 10 * rate, 16));
    write_file(dir.file("soft.wav"), two_level_sine(0.1, 0.1, rate, 10 * rate, 16));
    const RunResult run = run_quelvanes({"--plot", "p", "loud.wav", "soft.wav"}, in_folder(dir.path()));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const std::string path = dir.file("p/" + fs::path(dir.path()).filename().string() + "-1.svg");
    const XmlElement svg = read_picture(path);
    const ChartMap map(svg);

    const std::string album_line = line_starting(run.err, " Recommended Album Gain: ");
    ASSERT_FALSE(album_line.empty()) << run.err;
    const double album_gain = number_after(album_line, "Gain: ");
    const std::vector<std::string> header = texts_of(svg, "header");
    ASSERT_EQ(header.size(), 4u);
    EXPECT_NEAR(number_after(header[1], "Gain: "), album_gain, 1e-9);
    EXPECT_NEAR(number_after(header[1], "Scale: "), number_after(album_line, "Scale: "), 1e-9);
    EXPECT_EQ(header[3].rfind("Set by loud.wav: its track gain of ", 0), 0u) << header[3];

    // Two files that play together: both curves over the same 10 s, each at
    // the level that its loudest windows reach, 64.82 dB less its gain.
    const auto curves = svg.find_all("polyline", "window-level");
    ASSERT_EQ(curves.size(), 2u);
    const char* names[] = {"loud.wav", "soft.wav"};
    for (std::size_t i = 0; i < 2; ++i) {
        const double track_gain = std::atof(row_of(run.err, names[i]).at(0).c_str());
        const std::vector<Point> points = curve(*curves[i], map);
        EXPECT_NEAR(points.back().seconds, 10.0, 0.06) << names[i];
        expect_all_near(levels_between(points, 0.1, 10.0), 64.82 - track_gain, 0.06, names[i]);
    }
    EXPECT_NEAR(line_level(svg, "reference", map), 64.82 - album_gain, 0.03);
    const std::vector<std::string> figures = texts_of(svg, "file-figures");
    ASSERT_EQ(figures.size(), 2u);
    EXPECT_TRUE(contains(figures[0], "sets the album gain"));
    EXPECT_FALSE(contains(figures[1], "sets the album gain"));
    EXPECT_NEAR(number_after(figures[1], "track gain "), std::atof(row_of(run.err, "soft.wav").at(0).c_str()), 1e-9);

    expect_renders(path, svg, "#0072B2");
}

// Where the clipping limit of a peak lowers the album gain, that peak sets it.
TEST(Plot, DefaultModeNamesThePeakThatLimitsTheGain) {
    TempDir dir;
    constexpr int rate = 44100;
    std::vector<double> spiked = sine_wave(997.0, 0.05, rate, 2 * rate);
    spiked[1000] = 0.95;
    write_file(dir.file("peaky.wav"), WavBuilder{}.samples(spiked).bytes());
    write_file(dir.file("soft.wav"), two_level_sine(0.05, 0.05, rate, 2 * rate, 16));
    const RunResult run = run_quelvanes({"--plot", "p", "soft.wav", "peaky.wav"}, in_folder(dir.path()));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    ASSERT_TRUE(contains(run.err, "peaky.wav\n           (clip limited)\n")) << run.err;
    const XmlElement svg = read_picture(dir.file("p/" + fs::path(dir.path()).filename().string() + "-1.svg"));
    const std::vector<std::string> header = texts_of(svg, "header");
    ASSERT_EQ(header.size(), 4u);
    const double peak = std::atof(row_of(run.err, "peaky.wav").at(1).c_str());
    EXPECT_EQ(header[3], printed_text("Set by peaky.wav: the clipping limit of its peak of %.0f.", peak));
}

// The picture's name: the album's folder and its number in the run; an
// existing file there is replaced only when it is an SVG picture.
TEST(Plot, NamedAfterFolderAndNumberAndNeverReplacingOtherFiles) {
    TempDir dir;
    for (const char* folder : {"a", "b", "c", "d"}) {
        fs::create_directory(dir.file(folder));
        write_file(dir.file(std::string(folder) + "/x.wav"), two_level_sine(0.2, 0.2, 44100, 44100, 16));
    }
    const std::string pictures = dir.file("out/pictures");
    fs::create_directories(pictures);
    const std::string old_svg = "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>\n";
    write_file(pictures + "/a-1.svg", Bytes(old_svg.begin(), old_svg.end()));
    const std::string notes = "not a picture\n";
    write_file(pictures + "/b-2.svg", Bytes(notes.begin(), notes.end()));
    write_file(dir.file("target.txt"), Bytes(notes.begin(), notes.end()));
    fs::create_symlink(dir.file("target.txt"), pictures + "/c-3.svg");
    fs::create_directory(pictures + "/d-4.svg");

    const RunResult run = run_quelvanes({"-z", "--plot", "out/pictures", "."}, in_folder(dir.path()));
    EXPECT_EQ(run.exit_status, 1) << run.err;   // three pictures could not be written
    const XmlElement replaced = read_picture(pictures + "/a-1.svg");
    EXPECT_EQ(replaced.find_all("polyline", "window-level").size(), 1u);
    EXPECT_EQ(read_file(pictures + "/b-2.svg"), Bytes(notes.begin(), notes.end()));
    EXPECT_EQ(read_file(dir.file("target.txt")), Bytes(notes.begin(), notes.end()));
    EXPECT_TRUE(fs::is_symlink(pictures + "/c-3.svg"));
    EXPECT_TRUE(fs::is_directory(pictures + "/d-4.svg"));
    EXPECT_TRUE(contains(run.err, " Not writing the picture " + pictures + "/b-2.svg: it exists and is not an SVG file.\n"));
    EXPECT_TRUE(contains(run.err, " Not writing the picture " + pictures + "/c-3.svg: it exists and is not a regular file.\n"));
    EXPECT_TRUE(contains(run.err, " Not writing the picture " + pictures + "/d-4.svg: it exists and is not a regular file.\n"));
    // Every album was still analysed, and nothing else is left in the folder.
    EXPECT_EQ(count_in(run.err, " Recommended Album Gain: "), 4u);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(pictures)) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"a-1.svg", "b-2.svg", "c-3.svg", "d-4.svg"}));
}

// A folder for the pictures that cannot be made costs the album nothing
// but the picture, and the run says so in its exit status.
TEST(Plot, PictureThatCannotBeWrittenIsAFailureOfItsOwn) {
    TempDir dir;
    write_file(dir.file("x.wav"), two_level_sine(0.2, 0.2, 44100, 44100, 16));
    write_file(dir.file("plain-file"), Bytes{'x'});
    const RunResult run = run_quelvanes({"-y", "--plot", "plain-file/pictures", "x.wav"}, in_folder(dir.path()));
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_TRUE(contains(run.err, " Not writing the picture " + dir.file("plain-file/pictures/") +
                                      fs::path(dir.path()).filename().string() + "-1.svg: "))
        << run.err;
    EXPECT_TRUE(contains(run.err, " Recommended Album Gain: ")) << run.err;
    EXPECT_NE(read_file(dir.file("x.wav")), two_level_sine(0.2, 0.2, 44100, 44100, 16));   // rewritten
}

// The analysis, the rewrite and the report are the same with the picture as
// without it, in both kinds of mode and with files analysed side by side.
TEST(Plot, ChangesNothingButThePicture) {
    for (const std::vector<std::string>& mode :
         {std::vector<std::string>{}, std::vector<std::string>{"--loudness", "atsc"}}) {
        TempDir dir;
        for (const char* run_name : {"plain", "plotted"}) {
            fs::create_directory(dir.file(run_name));
            write_file(dir.file(std::string(run_name) + "/l.wav"), two_level_sine(0.4, 0.1, 48000, 3 * 48000));
            write_file(dir.file(std::string(run_name) + "/r.wav"), two_level_sine(0.2, 0.3, 48000, 3 * 48000));
        }
        std::vector<std::string> args = mode;
        for (const char* a : {"-y", "-w", "-j", "2", "--report", "report.jsonl", "l.wav", "r.wav"}) args.push_back(a);
        const RunResult plain = run_quelvanes(args, in_folder(dir.file("plain")));
        args.insert(args.begin(), {"--plot", dir.file("pictures")});
        const RunResult plotted = run_quelvanes(args, in_folder(dir.file("plotted")));
        ASSERT_EQ(plain.exit_status, 0) << plain.err;
        ASSERT_EQ(plotted.exit_status, 0) << plotted.err;
        const std::string picture_line = " Picture of the album: " + dir.file("pictures/plotted-1.svg") + "\n";
        std::string plotted_err = plotted.err;
        const std::size_t at = plotted_err.find(picture_line);
        ASSERT_NE(at, std::string::npos) << plotted.err;
        plotted_err.erase(at, picture_line.size());
        EXPECT_EQ(plotted_err, plain.err);
        for (const char* name : {"l.wav", "r.wav", "report.jsonl"})
            EXPECT_EQ(read_file(dir.file(std::string("plotted/") + name)), read_file(dir.file(std::string("plain/") + name)))
                << name;
    }
}

TEST(Plot, BrowserShowsThePicture) {
    TempDir dir;
    write_file(dir.file("x.wav"), two_level_sine(0.3, 0.03, 48000, 8 * 48000));
    const RunResult run = run_quelvanes({"--loudness", "r128", "--plot", "p", "x.wav"}, in_folder(dir.path()));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    expect_browser_shows(dir.file("p/" + fs::path(dir.path()).filename().string() + "-1.svg"));
}

// The README shows a picture the program drew: it must stay one.
TEST(Plot, ReadmePictureIsAWellFormedPicture) {
    const std::string source = QUELVANES_SOURCE_DIR;
    const XmlElement svg = read_picture(source + "/doc/plot-demo-album.svg");
    EXPECT_EQ(svg.name, "svg");
    EXPECT_EQ(svg.find_all("polyline", "short-term").size(), 1u);
    const Bytes readme = read_file(source + "/README.md");
    EXPECT_TRUE(contains(std::string(readme.begin(), readme.end()), "](doc/plot-demo-album.svg)"));
}

TEST(Plot, OptionIsInTheUsageAndNeedsAFolder) {
    EXPECT_TRUE(contains(run_quelvanes({"-h"}).out, "--plot DIR"));
    TempDir dir;
    write_file(dir.file("x.wav"), two_level_sine(0.2, 0.2, 44100, 44100, 16));
    const RunResult run = run_quelvanes({"--plot", "", "x.wav"}, in_folder(dir.path()));
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_TRUE(contains(run.err, "--plot needs the name of a folder for the pictures.\n"));
    EXPECT_FALSE(contains(run.err, "Analyzing"));
}

}  // namespace
