// The track gains the program prints agree with those of an independent
// implementation of the same method, ffmpeg's replaygain filter, within
// 0.02 dB on stereo material at 44.1 and 48 kHz. Both print two decimals.
// -n keeps clipping prevention from lowering the printed gain, which ffmpeg
// does not do.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "interop/peer_tools.h"
#include "support/audio_fixtures.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

// The track gain of ffmpeg's replaygain filter, from its log line
// "track_gain = +6.41 dB"; NaN when it printed none.
double ffmpeg_track_gain(const std::string& path) {
    const RunResult run = run_command({"ffmpeg", "-nostdin", "-hide_banner", "-nostats", "-i", path, "-af",
                                       "replaygain", "-f", "null", "-"});
    const std::string key = "track_gain = ";
    const size_t at = run.err.find(key);
    if (run.exit_status != 0 || at == std::string::npos) {
        ADD_FAILURE() << "ffmpeg printed no track gain:\n" << run.err;
        return std::nan("");
    }
    return std::strtod(run.err.c_str() + at + key.size(), nullptr);
}

struct Material {
    const char* name;
    int rate;
    // Made by sox from these effects ("synth ..."), or, when empty, the
    // test's own noise and tone mixture at the given level.
    std::vector<std::string> sox_synth;
    double level;
};

std::ostream& operator<<(std::ostream& out, const Material& m) { return out << m.name; }

const Material materials[] = {
    {"mixture_44100_quiet", 44100, {}, 0.05},
    {"mixture_44100_loud", 44100, {}, 0.7},
    {"mixture_48000", 48000, {}, 0.2},
    {"sox_pink_noise_44100", 44100, {"synth", "8", "pinknoise", "pinknoise", "vol", "0.25"}, 0},
    {"sox_brown_noise_48000", 48000, {"synth", "8", "brownnoise", "brownnoise", "vol", "0.5"}, 0},
    {"sox_chord_over_pink_48000", 48000,
     {"synth", "8", "sine", "110", "sine", "659", "pinknoise", "remix", "1,3", "2,3", "vol", "0.3"}, 0},
    {"sox_sweep_44100", 44100, {"synth", "8", "sine", "40-12000", "square", "300", "vol", "0.2"}, 0},
};

class ReplayGainAgreement : public testing::TestWithParam<Material> {};

TEST_P(ReplayGainAgreement, TrackGainMatchesFfmpegReplaygainFilter) {
    SKIP_WITHOUT_TOOL("ffmpeg");
    const Material& m = GetParam();
    TempDir dir;
    const std::string path = dir.file("material.wav");
    if (m.sox_synth.empty()) {
        write_file(path, WavBuilder{}.channels(2).rate(m.rate)
                             .int_samples(music_like_samples(16, 2, m.rate, static_cast<size_t>(m.rate) * 8, m.level))
                             .bytes());
    } else {
        SKIP_WITHOUT_TOOL("sox");
        // -R: the same noise on every run.
        std::vector<std::string> argv{"sox", "-R", "-n", "-r", std::to_string(m.rate), "-b", "16", "-c", "2", path};
        argv.insert(argv.end(), m.sox_synth.begin(), m.sox_synth.end());
        const RunResult made = run_command(argv);
        ASSERT_EQ(made.exit_status, 0) << made.err;
    }

    const RunResult run = run_quelvanes({"-n", path});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const std::vector<std::string> rows = table_figures(run.err);
    ASSERT_EQ(rows.size(), 1u) << run.err;
    // Both results are steps of 0.01 dB printed with two decimals: two steps
    // apart is still within 0.02 dB.
    EXPECT_NEAR(row_gain(rows[0]), ffmpeg_track_gain(path), 0.02 + 1e-9) << rows[0];
}

INSTANTIATE_TEST_SUITE_P(Stereo, ReplayGainAgreement, testing::ValuesIn(materials),
                         [](const testing::TestParamInfo<Material>& info) { return info.param.name; });

}  // namespace
