// The figures a rewrite reports of its output are measured on the samples it
// wrote, and in the loudness modes an output whose true peak breaks the
// ceiling is not put in place.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/audio_fixtures.h"
#include "support/decoded_audio.h"
#include "support/json_value.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

#if QUELVANES_HAVE_LIBEBUR128
#include <ebur128.h>
#endif

namespace {

std::optional<JsonValue> file_object(const std::string& report, const std::string& path) {
    std::size_t start = 0;
    while (start < report.size()) {
        const std::size_t end = report.find('\n', start);
        std::optional<JsonValue> value = parse_json(report.substr(start, end - start));
        start = end == std::string::npos ? report.size() : end + 1;
        if (value && (*value)["type"].string == "file" && (*value)["path"].string == path) return value;
    }
    return std::nullopt;
}

std::string text_of_file(const std::string& path) {
    const Bytes bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

// Quiet noise with a few peaks: with peaks near full scale its loudness
// leaves room for a large gain, which the true-peak ceiling then limits.
Bytes peaky_recording(uint32_t seed, double peak) {
    std::vector<double> samples = noise(0.05, 44100 * 4, 2, seed);
    for (std::size_t i = 0; i < samples.size(); i += 20011) samples[i] = peak;
    return WavBuilder{}.channels(2).samples(samples).bytes();
}

#if QUELVANES_HAVE_LIBEBUR128
struct PeerDeleter {
    void operator()(ebur128_state* state) const { ebur128_destroy(&state); }
};

// The loudness of the rewritten file by libebur128, against what the report
// says the written samples measured.
TEST(WrittenFigures, LoudnessAndTruePeakOfTheWrittenAudioAgreeWithAPeer) {
    for (const char* mode : {"r128", "rg2"}) {
        SCOPED_TRACE(mode);
        TempDir dir;
        write_file(dir.file("take.wav"), peaky_recording(31, 0.3));
        const RunResult run = run_quelvanes({"--report", "report.jsonl", "--loudness", mode, "-y", "take.wav"},
                                            in_folder(dir.path()));
        ASSERT_EQ(run.exit_status, 0) << run.err;
        ASSERT_TRUE(contains(run.err, " Applying Gain of ")) << run.err;
        const DecodedAudio written = decode_wav(read_file(dir.file("take.wav")));
        ASSERT_EQ(written.channels, 2);
        std::vector<double> interleaved;
        for (double v : written.samples) interleaved.push_back(v / 32768.0);
        std::unique_ptr<ebur128_state, PeerDeleter> peer(
            ebur128_init(2, 44100, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK));
        ASSERT_EQ(ebur128_add_frames_double(peer.get(), interleaved.data(), written.frames()), EBUR128_SUCCESS);
        double lufs = 0.0;
        double lu = 0.0;
        double left = 0.0;
        double right = 0.0;
        ASSERT_EQ(ebur128_loudness_global(peer.get(), &lufs), EBUR128_SUCCESS);
        ASSERT_EQ(ebur128_loudness_range(peer.get(), &lu), EBUR128_SUCCESS);
        ASSERT_EQ(ebur128_true_peak(peer.get(), 0, &left), EBUR128_SUCCESS);
        ASSERT_EQ(ebur128_true_peak(peer.get(), 1, &right), EBUR128_SUCCESS);

        const std::optional<JsonValue> file = file_object(text_of_file(dir.file("report.jsonl")), "take.wav");
        ASSERT_TRUE(file.has_value());
        EXPECT_NEAR((*file)["written_loudness_lufs"].number, lufs, 0.05);
        EXPECT_NEAR((*file)["written_loudness_range_lu"].number, lu, 0.1);
        EXPECT_NEAR((*file)["written_true_peak_dbtp"].number, 20.0 * std::log10(std::max(left, right)), 0.2);
    }
}
#endif

// The default mode measures no loudness of what it writes.
TEST(WrittenFigures, TheDefaultModeReportsNoWrittenLoudness) {
    TempDir dir;
    write_file(dir.file("take.wav"), peaky_recording(32, 0.9));
    const RunResult run = run_quelvanes({"--report", "report.jsonl", "-y", "take.wav"}, in_folder(dir.path()));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const std::optional<JsonValue> file = file_object(text_of_file(dir.file("report.jsonl")), "take.wav");
    ASSERT_TRUE(file.has_value());
    EXPECT_TRUE((*file)["written_loudness_lufs"].is_null());
    EXPECT_TRUE((*file)["written_true_peak_dbtp"].is_null());
    EXPECT_FALSE((*file)["written_peak"].is_null());
}

// Held to a ceiling 3 dB below the mode's (a test seam), the outputs, which
// the gain brings to the mode's ceiling, break it: no file of the album is
// replaced, and the message gives the figures.
TEST(TruePeakVerification, AnOutputAboveTheCeilingRefusesTheAlbum) {
    TempDir dir;
    const std::vector<std::string> names = {"L.wav", "R.wav"};
    std::vector<Bytes> originals;
    for (std::size_t i = 0; i < names.size(); ++i) {
        originals.push_back(peaky_recording(static_cast<uint32_t>(40 + i), 0.9));
        write_file(dir.file(names[i]), originals.back());
    }
    RunOptions options = in_folder(dir.path());
    options.env["QUELVANES_TEST_CEILING_SHIFT_DB"] = "-3";
    const RunResult run = run_quelvanes({"--loudness", "rg2", "-y", "-w", "L.wav", "R.wav"}, options);
    EXPECT_EQ(run.exit_status, 1) << run.err;
    // rg2's ceiling is 0 dBTP; 3 dB below it is -3.
    EXPECT_TRUE(contains(run.err, " Not rewriting L.wav: its true peak as written is ")) << run.err;
    EXPECT_TRUE(contains(run.err, " dBTP, above the ceiling of -3.00 dBTP; -p (keeping the DC offset) or a lower "
                                  "--true-peak may help.\n"))
        << run.err;
    EXPECT_TRUE(contains(run.err, " Not rewriting this album: L.wav could not be written (its true peak as written "
                                  "is "))
        << run.err;
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(read_file(dir.file(names[i])), originals[i]) << names[i];
    EXPECT_EQ(temporary_files_in(dir.path()), std::vector<std::string>{});

    // At the mode's own ceiling the same album is rewritten.
    const RunResult plain = run_quelvanes({"--loudness", "rg2", "-y", "-w", "L.wav", "R.wav"}, in_folder(dir.path()));
    EXPECT_EQ(plain.exit_status, 0) << plain.err;
    EXPECT_NE(read_file(dir.file("L.wav")), originals[0]);
}

}  // namespace
