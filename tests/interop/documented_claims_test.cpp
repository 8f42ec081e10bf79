// The statements of the README and the man page about figures and options
// that a reader is most likely to take at their word, each tried on a file
// made for it: the peak of full scale in every integer format, a DC offset
// of less than one step, what -d does into deep formats and with a word it
// does not know, what --force records, and what a missing argument costs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "interop/peer_tools.h"
#include "support/audio_fixtures.h"
#include "support/decoded_audio.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

// The columns of a table row: gain, peak, scale, new peak, left DC, right DC.
std::vector<std::string> columns(const std::string& figures) {
    std::vector<std::string> parts;
    std::istringstream in(figures);
    for (std::string part; std::getline(in, part, '|');) {
        const size_t first = part.find_first_not_of(' ');
        const size_t last = part.find_last_not_of(' ');
        parts.push_back(first == std::string::npos ? "" : part.substr(first, last + 1 - first));
    }
    return parts;
}

// A quiet tone, so that no clipping limit is near, with one sample set.
std::vector<int32_t> tone_with(int bits, int32_t first_sample) {
    const double step = std::ldexp(1.0, bits - 1);
    std::vector<int32_t> samples;
    for (const double v : sine_wave(440, 0.1, 44100, 44100)) samples.push_back(static_cast<int32_t>(std::lround(v * (step - 1))));
    samples[0] = first_sample;
    return samples;
}

struct FullScaleCase {
    const char* name;
    int bits;
    int32_t sample;
};

// "Full scale is the most negative sample, which shows 32767 in every
// integer format; the largest positive sample is a step short of it":
// the peak is |sample| / 2^(bits-1) times 32767.
TEST(DocumentedClaims, PeakOfFullScaleInEveryIntegerFormat) {
    const FullScaleCase cases[] = {
        {"8-bit +127", 8, 127},          {"8-bit -128", 8, -128},
        {"16-bit +32767", 16, 32767},    {"16-bit -32768", 16, -32768},
        {"24-bit +8388607", 24, 8388607}, {"24-bit -8388608", 24, -8388608},
        {"32-bit +2147483647", 32, 2147483647}, {"32-bit -2147483648", 32, INT32_MIN},
    };
    TempDir dir;
    for (const FullScaleCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("peak.wav");
        write_file(path, WavBuilder{}.bits(c.bits).int_samples(tone_with(c.bits, c.sample)).bytes());
        const RunResult run = run_quelvanes({path});
        ASSERT_EQ(run.exit_status, 0) << run.err;
        const std::vector<std::string> rows = table_figures(run.err);
        ASSERT_EQ(rows.size(), 1u) << run.err;
        char expected[16];
        std::snprintf(expected, sizeof expected, "%.0f",
                      std::fabs(static_cast<double>(c.sample)) / std::ldexp(1.0, c.bits - 1) * 32767.0);
        EXPECT_EQ(columns(rows[0])[1], expected);
    }
}

double mean_of(const DecodedAudio& audio) {
    double sum = 0;
    for (double v : audio.samples) sum += v;
    return sum / static_cast<double>(audio.samples.size());
}

// "an offset of 0.6 steps shows as 0, yet -y removes it"; and with -p it stays.
TEST(DocumentedClaims, DcOffsetUnderOneStepShowsZeroAndIsRemoved) {
    TempDir dir;
    std::vector<int32_t> samples = tone_with(16, 0);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] += i % 5 < 3 ? 1 : 0;   // a mean of 0.6 steps
    const Bytes original = WavBuilder{}.int_samples(samples).bytes();
    const double mean_before = mean_of(decode_wav(original));
    ASSERT_NEAR(mean_before, 0.6, 0.01);

    const std::string path = dir.file("offset.wav");
    write_file(path, original);
    const RunResult analysis = run_quelvanes({path});
    ASSERT_EQ(table_figures(analysis.err).size(), 1u) << analysis.err;
    EXPECT_EQ(columns(table_figures(analysis.err)[0])[4], "0");

    const RunResult removed = run_quelvanes({"-y", path});
    ASSERT_EQ(removed.exit_status, 0) << removed.err;
    EXPECT_NEAR(mean_of(decode_wav(read_file(path))), 0.0, 0.05);

    write_file(path, original);
    const std::string line = album_gain_line(removed.err);
    const double scale = std::strtod(line.substr(line.find("Scale: ") + 7).c_str(), nullptr);
    ASSERT_EQ(run_quelvanes({"-y", "-p", path}).exit_status, 0);
    EXPECT_NEAR(mean_of(decode_wav(read_file(path))), mean_before * scale, 0.05);
}

struct DitherCase {
    const char* name;
    std::vector<std::string> options;   // besides -y
    int bits;                           // of the input, kept by the output
    bool noise_added;                   // compared with the same rewrite without -d
};

// "-d 1 adds no noise into 24 and 32-bit outputs, but 2, 3 and 4 shape
// noise into their last bits too; float output is never dithered."
TEST(DocumentedClaims, DitherIntoDeepFormats) {
    const DitherCase cases[] = {
        {"16-bit, -d 1", {"-d", "1"}, 16, true},
        {"24-bit, -d 1", {"-d", "1"}, 24, false},
        {"24-bit, -d 2", {"-d", "2"}, 24, true},
        {"32-bit, -d 1", {"-d", "1"}, 32, false},
        {"32-bit, -d 4", {"-d", "4"}, 32, true},
        {"float, -d 4", {"-d", "4", "-b", "5"}, 24, false},
    };
    TempDir dir;
    const std::vector<double> music = noise(0.2, 3 * 44100, 2, 5);
    for (const DitherCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto rewrite = [&](std::vector<std::string> options) {
            const std::string path = dir.file("dither.wav");
            write_file(path, WavBuilder{}.channels(2).bits(c.bits).samples(music).bytes());
            options.insert(options.begin(), "-y");
            options.push_back(path);
            const RunResult run = run_quelvanes(options);
            EXPECT_EQ(run.exit_status, 0) << run.err;
            return read_file(path);
        };
        std::vector<std::string> plain;
        if (c.options.size() > 2) plain.assign(c.options.begin() + 2, c.options.end());
        EXPECT_EQ(rewrite(c.options) != rewrite(plain), c.noise_added);
    }
}

// "An argument that is not a number is reported ... and dithers as 1."
TEST(DocumentedClaims, DitherWordThatIsNotANumberDithersAsOne) {
    TempDir dir;
    const Bytes input = WavBuilder{}.channels(2).samples(noise(0.2, 44100, 2, 6)).bytes();
    const std::string as_one = dir.file("one.wav"), as_word = dir.file("word.wav");
    write_file(as_one, input);
    write_file(as_word, input);
    ASSERT_EQ(run_quelvanes({"-y", "-d", "1", "-b", "1", as_one}).exit_status, 0);
    const RunResult word = run_quelvanes({"-y", "-d", "heavy", "-b", "1", as_word});
    ASSERT_EQ(word.exit_status, 0) << word.err;
    EXPECT_TRUE(contains(word.err, "Warning: dither type heavy not recognised, using default")) << word.err;
    EXPECT_TRUE(read_file(as_word) == read_file(as_one));
}

// "With -w, the chunk then records the product of the scale it held and the
// new one", so that an undo brings back the original level.
TEST(DocumentedClaims, ForceRecordsTheProductOfTheScales) {
    TempDir dir;
    const std::string path = dir.file("twice.wav");
    const Bytes original = WavBuilder{}.int_samples(tone_with(16, 0)).bytes();
    write_file(path, original);
    ASSERT_EQ(run_quelvanes({"-y", "-w", path}).exit_status, 0);
    const double first = decode_wav(read_file(path)).gain.value_or(0);
    const RunResult second = run_quelvanes({"-y", "-w", "--force", "-g", "3", path});
    ASSERT_EQ(second.exit_status, 0) << second.err;
    const std::string line = album_gain_line(second.err);
    const double second_scale = std::strtod(line.substr(line.find("Scale: ") + 7).c_str(), nullptr);
    EXPECT_NEAR(decode_wav(read_file(path)).gain.value_or(0), first * second_scale, 0.0001);

    ASSERT_EQ(run_quelvanes({"--undo-gain", path}).exit_status, 0);
    const DecodedAudio undone = decode_wav(read_file(path)), before = decode_wav(original);
    double furthest = 0;
    for (size_t i = 0; i < before.samples.size(); ++i)
        furthest = std::max(furthest, std::fabs(undone.samples[i] - before.samples[i]));
    EXPECT_LE(furthest, 2.0);
}

// "the run ends there: the arguments after it are not looked at, and the
// files named before it that were still waiting to be processed as an album
// are not analysed either; only the albums that folder or wildcard arguments
// before it started are done."
TEST(DocumentedClaims, MissingArgumentEndsTheRunBeforeTheFilesNamedAhead) {
    TempDir dir;
    std::filesystem::create_directories(dir.file("album"));
    const Bytes audio = WavBuilder{}.int_samples(tone_with(16, 0)).bytes();
    for (const char* name : {"a.wav", "b.wav", "album/in.wav"}) write_file(dir.file(name), audio);

    const RunResult plain = run_quelvanes({"a.wav", "missing.wav", "b.wav"}, in_folder(dir.path()));
    EXPECT_EQ(plain.exit_status, 1);
    EXPECT_EQ(table_names(plain.err), std::vector<std::string>{}) << plain.err;
    EXPECT_TRUE(contains(plain.err, "missing.wav")) << plain.err;

    const RunResult after_folder = run_quelvanes({"a.wav", "album", "missing.wav", "b.wav"}, in_folder(dir.path()));
    EXPECT_EQ(after_folder.exit_status, 1);
    EXPECT_EQ(table_names(after_folder.err), (std::vector<std::string>{"a.wav", "in.wav"})) << after_folder.err;
}

}  // namespace
