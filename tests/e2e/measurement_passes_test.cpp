// Both analysis passes, the ReplayGain one and the loudness modes', as a
// user runs them: every file they analyse has its figures in the report,
// every file they skip or refuse has its reason, a rate the engine cannot
// take is named with the file, and the -m amendment is warned of where it
// takes the album's peak beyond full scale.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/report_parsing.h"
#include "support/audio_fixtures.h"
#include "support/decoded_audio.h"
#include "support/json_value.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

using namespace e2e;

namespace {

// The objects of one type ("file", "album") of the report written to path.
std::vector<JsonValue> report_objects(const std::string& path, const std::string& type) {
    const Bytes bytes = read_file(path);
    std::vector<JsonValue> objects;
    for (const std::string& line : lines_of(std::string(bytes.begin(), bytes.end()))) {
        const std::optional<JsonValue> object = parse_json(line);
        EXPECT_TRUE(object.has_value()) << line;
        if (object && (*object)["type"].string == type) objects.push_back(*object);
    }
    return objects;
}

std::vector<JsonValue> report_files(const std::string& path) { return report_objects(path, "file"); }

const JsonValue* file_named(const std::vector<JsonValue>& files, const std::string& path) {
    for (const JsonValue& file : files)
        if (file["path"].string == path) return &file;
    return nullptr;
}

TEST(EngineSetUp, ARateOfZeroIsRefusedWithTheFileAndItsRate) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> files;   // in album order, the last declares a rate of 0
        std::string message;
    };
    const std::string rg_message =
        " Error Initializing Gain Analysis (non-standard samplerate?): zero.wav has a sample rate of 0 Hz.\n";
    const std::string r128_message =
        " Not able to measure zero.wav: its sample rate of 0 Hz is outside 8000Hz to 192000Hz.\n";
    const Case cases[] = {
        // A fresh engine has no rate, not a rate of 0.
        {"fresh engine", {}, {"zero.wav"}, rg_message},
        {"engine set up for another rate", {"-j", "1"}, {"a.wav", "zero.wav"}, rg_message},
        {"loudness mode", {"--loudness", "r128"}, {"zero.wav"}, r128_message},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file("a.wav"), WavBuilder{}.samples(noise(0.2, 44100)).bytes());
        write_file(dir.file("zero.wav"), WavBuilder{}.rate(0).samples(noise(0.2, 44100, 1, 2)).bytes());
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--report", "report.jsonl"});
        args.insert(args.end(), c.files.begin(), c.files.end());
        const RunResult run = run_quelvanes(args, in_folder(dir.path()));
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_TRUE(contains(run.err, c.message)) << run.err;
        EXPECT_FALSE(contains(run.err, "Error processing samples")) << run.err;
        const std::vector<JsonValue> files = report_files(dir.file("report.jsonl"));
        const JsonValue* zero = file_named(files, "zero.wav");
        ASSERT_NE(zero, nullptr);
        EXPECT_EQ((*zero)["status"].string, "failed");
        EXPECT_EQ((*zero)["reason"].string, "unsupported sample rate (0 Hz)");
    }
}

// ---- Every mode, with and without -q: figures, reasons, the amendment warning

struct PassCase {
    const char* name;
    std::vector<std::string> mode;   // the options that choose the pass
    const char* shortest;            // the least audio it measures
    bool album_dc;                   // -q
};

void PrintTo(const PassCase& c, std::ostream* out) { *out << c.name; }

class EveryPass : public ::testing::TestWithParam<PassCase> {};

constexpr int rate = 44100;

// Noise around a DC offset, full scale 1.0, as a 16-bit mono file.
Bytes noise_around(double dc, double amplitude, std::size_t frames, uint32_t seed) {
    std::vector<double> samples = noise(amplitude, frames, 1, seed);
    for (double& value : samples) value += dc;
    return WavBuilder{}.samples(samples).bytes();
}

// What the rules make of a mono file's samples, worked out from its bytes.
struct Samples {
    std::vector<double> values;   // full scale 1.0: the stored integer over 2^15
    double sum = 0.0;

    explicit Samples(const Bytes& file) {
        for (int32_t stored : decode_wav(file).integers()) values.push_back(stored / 32768.0);
        for (double value : values) sum += value;
    }
    double mean() const { return sum / static_cast<double>(values.size()); }
    // The largest magnitude once offset is taken off, 16-bit units.
    double peak_without(double offset) const {
        double peak = 0.0;
        for (double value : values) peak = std::max(peak, std::fabs(value * 32767.0 - offset * 32767.0));
        return peak;
    }
};

// The album's files: two analysed with opposite offsets (so that -q, which
// takes the album's offset off both, leaves them a higher peak than their
// own offsets do), one too short to measure, one processed before.
struct Album {
    TempDir dir;
    Bytes up = noise_around(0.3, 0.15, rate, 1);
    Bytes down = noise_around(-0.3, 0.15, rate, 2);

    Album() {
        write_file(dir.file("up.wav"), up);
        write_file(dir.file("down.wav"), down);
        write_file(dir.file("short.wav"), WavBuilder{}.samples(noise(0.2, rate / 50, 1, 3)).bytes());
        write_file(dir.file("done.wav"), WavBuilder{}.gain_chunk(0.5).samples(noise(0.2, rate, 1, 4)).bytes());
    }
};

const std::vector<std::string> album_files = {"up.wav", "down.wav", "short.wav", "done.wav"};

RunResult run_album(const Album& album, const PassCase& c, std::vector<std::string> extra,
                    const std::vector<std::string>& files, const std::string& answers = {}) {
    std::vector<std::string> args = c.mode;
    if (c.album_dc) args.push_back("-q");
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"--report", "report.jsonl"});
    args.insert(args.end(), files.begin(), files.end());
    return run_quelvanes(args, in_folder(album.dir.path(), answers));
}

TEST_P(EveryPass, AnalysedFilesHaveTheirFiguresAndTheOthersTheirReasons) {
    const PassCase& c = GetParam();
    Album album;
    write_file(album.dir.file("many.wav"), WavBuilder{}.channels(65).samples(noise(0.2, rate, 65, 5)).bytes());
    std::vector<std::string> files = album_files;
    files.push_back("many.wav");
    const RunResult run = run_album(album, c, {}, files);
    EXPECT_EQ(run.exit_status, 1) << run.err;   // many.wav failed
    const std::vector<JsonValue> report = report_files(album.dir.file("report.jsonl"));

    for (const auto& [name, bytes] : {std::pair{"up.wav", &album.up}, std::pair{"down.wav", &album.down}}) {
        SCOPED_TRACE(name);
        const JsonValue* file = file_named(report, name);
        ASSERT_NE(file, nullptr);
        const JsonValue& f = *file;
        EXPECT_EQ(f["status"].string, "analysed");
        EXPECT_TRUE(f["reason"].is_null());
        const Samples samples(*bytes);
        EXPECT_EQ(f["frames"].number, static_cast<double>(samples.values.size()));
        EXPECT_DOUBLE_EQ(f["peak"].number, samples.peak_without(0.0));
        // Printed DC offsets: the mean times -32768, truncated toward zero.
        EXPECT_EQ(f["dc_offset_left"].number, std::trunc(samples.mean() * -32768.0));
        EXPECT_EQ(f["dc_offset_right"].number, 0.0);
        ASSERT_EQ(f["track_gain_db"].kind, JsonValue::Kind::number);
        EXPECT_NEAR(f["scale"].number, std::pow(10.0, 0.05 * f["track_gain_db"].number), 1e-9);
        // The track's new peak is that of its rewrite: its own offset taken off.
        EXPECT_NEAR(f["new_peak"].number, samples.peak_without(samples.mean()) * f["scale"].number, 1e-6);
        EXPECT_TRUE(contains(run.err, printed("%+6.2lf dB", f["track_gain_db"].number))) << run.err;
    }
    struct Left {
        const char* name;
        const char* status;
        std::string reason;
    };
    const Left left_out[] = {
        {"short.wav", "skipped", std::string("not enough audio to measure (less than ") + c.shortest + ")"},
        {"done.wav", "skipped", "already processed: it has a gain chunk"},
        {"many.wav", "failed", "unsupported number of channels (65)"},
    };
    for (const Left& l : left_out) {
        SCOPED_TRACE(l.name);
        const JsonValue* file = file_named(report, l.name);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ((*file)["status"].string, l.status);
        EXPECT_EQ((*file)["reason"].string, l.reason);
        EXPECT_TRUE((*file)["track_gain_db"].is_null());
    }
}

TEST_P(EveryPass, AnAmendmentIsWarnedOfWhereTheAlbumWouldClip) {
    const PassCase& c = GetParam();
    double recommended_gain = 0.0;
    {
        Album album;
        run_album(album, c, {}, album_files);
        const std::vector<JsonValue> albums = report_objects(album.dir.file("report.jsonl"), "album");
        ASSERT_EQ(albums.size(), 1u);
        recommended_gain = albums[0]["album_gain_db"].number;
    }
    // The peak the rewrite will produce: each file loses its own offset, or
    // with -q the album's (that of its analysed files).
    const Album shape;
    const Samples up(shape.up), down(shape.down);
    const double album_offset = (up.sum + down.sum) / static_cast<double>(up.values.size() + down.values.size());
    const double rewrite_peak = c.album_dc ? std::max(up.peak_without(album_offset), down.peak_without(album_offset))
                                           : std::max(up.peak_without(up.mean()), down.peak_without(down.mean()));

    // Album scales well below and well above each clipping point.
    for (double album_scale : {1.5, 4.0, 10.0}) {
        SCOPED_TRACE(album_scale);
        Album album;
        char amendment[16];
        std::snprintf(amendment, sizeof amendment, "%+.3f\n", 20.0 * std::log10(album_scale) - recommended_gain);
        const RunResult run = run_album(album, c, {"-y", "-m"}, album_files, amendment);
        EXPECT_EQ(run.exit_status, 0) << run.err;
        const std::vector<JsonValue> albums = report_objects(album.dir.file("report.jsonl"), "album");
        ASSERT_EQ(albums.size(), 1u);
        const double new_peak = rewrite_peak * std::pow(10.0, 0.05 * albums[0]["album_gain_db"].number);
        const std::string warning = "Warning: the amended gain takes the album's peak to ";
        ASSERT_EQ(contains(run.err, warning), new_peak > 32767.0) << "new peak " << new_peak << "\n" << run.err;
        if (new_peak > 32767.0) {
            const std::size_t at = run.err.find(warning) + warning.size();
            EXPECT_NEAR(std::strtod(run.err.c_str() + at, nullptr), new_peak, 0.5 + 1e-6 * new_peak) << run.err;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, EveryPass,
    ::testing::Values(PassCase{"rg1", {}, "50 ms", false}, PassCase{"rg1_album_dc", {}, "50 ms", true},
                      PassCase{"r128", {"--loudness", "r128"}, "400 ms", false},
                      PassCase{"r128_album_dc", {"--loudness", "r128"}, "400 ms", true}),
    [](const ::testing::TestParamInfo<PassCase>& info) { return std::string(info.param.name); });

}  // namespace
