// The report of the loudness modes: each file's loudness, range, true peak
// and role, the album's mode, target, ceiling, kind, figures and gain, and
// the reasons of the figures that are null.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "support/audio_fixtures.h"
#include "support/json_value.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

constexpr int rate = 48000;

// A 1 kHz sine at level_dbfs (peak), 5 s, mono: -3.01 LU below its level,
// its true peak the level.
Bytes tone(double level_dbfs) {
    std::vector<double> samples(5 * rate);
    const double amplitude = std::pow(10.0, level_dbfs / 20);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = amplitude * std::sin(2 * M_PI * 1000.0 * i / rate);
    return WavBuilder{}.rate(rate).bits(24).samples(samples).bytes();
}

std::vector<JsonValue> report_objects(const std::string& path) {
    const Bytes bytes = read_file(path);
    std::istringstream lines(std::string(bytes.begin(), bytes.end()));
    std::vector<JsonValue> objects;
    for (std::string line; std::getline(lines, line);) {
        std::optional<JsonValue> value = parse_json(line);
        EXPECT_TRUE(value.has_value()) << line;
        if (value) objects.push_back(*value);
    }
    return objects;
}

TEST(LoudnessReport, CarriesEachFilesFiguresAndRoleAndTheAlbums) {
    TempDir dir;
    std::vector<std::string> args{"--loudness", "r128", "--report", dir.file("report.jsonl")};
    const char* names[] = {"mix.L.wav", "mix.R.wav", "mix.LFE.wav"};
    const double levels[] = {-20.0, -20.0, -6.0};
    for (int f = 0; f < 3; ++f) {
        write_file(dir.file(names[f]), tone(levels[f]));
        args.push_back(dir.file(names[f]));
    }
    const RunResult run = run_quelvanes(args);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const std::vector<JsonValue> objects = report_objects(dir.file("report.jsonl"));
    ASSERT_EQ(objects.size(), 5u);
    const char* roles[] = {"FL", "FR", "LFE"};
    const double weights[] = {1.0, 1.0, 0.0};
    for (int f = 0; f < 3; ++f) {
        const JsonValue& file = objects[static_cast<size_t>(f)];
        SCOPED_TRACE(names[f]);
        EXPECT_NEAR(file["loudness_lufs"].number, levels[f] - 3.01, 0.02);
        EXPECT_NEAR(file["loudness_range_lu"].number, 0.0, 0.01);
        EXPECT_NEAR(file["true_peak_dbtp"].number, levels[f], 0.01);
        EXPECT_EQ(file["role"].string, roles[f]);
        EXPECT_EQ(file["weight"].number, weights[f]);
        EXPECT_EQ(file["role_source"].string, "name");
        EXPECT_FALSE(file.has("null_reasons"));
    }
    const JsonValue& album = objects[3];
    EXPECT_EQ(album["mode"].string, "r128");
    EXPECT_EQ(album["target_lufs"].number, -23.0);
    EXPECT_EQ(album["true_peak_ceiling_dbtp"].number, -1.0);
    EXPECT_EQ(album["album_kind"].string, "set");
    // Two fronts at -20 dBFS, the LFE left out: -20 LUFS, taken down 3 dB; the
    // LFE's true peak of -6 dBTP stays clear of the ceiling.
    EXPECT_NEAR(album["loudness_lufs"].number, -20.0, 0.02);
    EXPECT_NEAR(album["loudness_range_lu"].number, 0.0, 0.01);
    EXPECT_NEAR(album["true_peak_dbtp"].number, -6.0, 0.01);
    EXPECT_NEAR(album["loudness_gain_db"].number, -3.0, 0.02);
    EXPECT_FALSE(album["limited_by_ceiling"].boolean);
}

TEST(LoudnessReport, NullFiguresSayWhy) {
    TempDir dir;
    write_file(dir.file("silence.wav"), WavBuilder{}.rate(rate).bits(24).samples(std::vector<double>(rate)).bytes());
    write_file(dir.file("tone.wav"), tone(-3.0));
    struct Case {
        const char* name;
        std::vector<std::string> options;
        const char* file;
        const char* null_in_file;
        const char* null_in_album;
    };
    const Case cases[] = {
        {"silence", {"--loudness", "atsc", "-p"}, "silence.wav", "loudness_lufs", "loudness_lufs"},
        {"true peak off", {"--loudness", "rg2", "--true-peak", "off"}, "tone.wav", "true_peak_dbtp", "true_peak_ceiling_dbtp"},
        {"no ceiling", {"--loudness", "r128", "-n"}, "tone.wav", nullptr, "true_peak_ceiling_dbtp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--report", dir.file("report.jsonl"), dir.file(c.file)});
        const RunResult run = run_quelvanes(args);
        ASSERT_EQ(run.exit_status, 0) << run.err;
        const std::vector<JsonValue> objects = report_objects(dir.file("report.jsonl"));
        ASSERT_EQ(objects.size(), 3u);
        if (c.null_in_file) {
            EXPECT_TRUE(objects[0][c.null_in_file].is_null());
            EXPECT_FALSE(objects[0]["null_reasons"][c.null_in_file].string.empty());
        } else {
            EXPECT_FALSE(objects[0].has("null_reasons"));
        }
        EXPECT_TRUE(objects[1][c.null_in_album].is_null());
        EXPECT_FALSE(objects[1]["null_reasons"][c.null_in_album].string.empty());
    }
}

TEST(LoudnessReport, TheDefaultModeHasNoLoudnessFields) {
    TempDir dir;
    write_file(dir.file("tone.wav"), tone(-3.0));
    const RunResult run = run_quelvanes({"--report", dir.file("report.jsonl"), dir.file("tone.wav")});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const std::vector<JsonValue> objects = report_objects(dir.file("report.jsonl"));
    ASSERT_EQ(objects.size(), 3u);
    for (const char* key : {"loudness_lufs", "role", "role_source"}) EXPECT_FALSE(objects[0].has(key)) << key;
    for (const char* key : {"mode", "album_kind", "loudness_gain_db"}) EXPECT_FALSE(objects[1].has(key)) << key;
}

}  // namespace
