// The true-peak ceiling of the loudness modes holds for the file as written,
// also where the rewrite takes a DC offset off: a tone on a large offset
// with short spikes the other way, whose true peak grows once the offset is
// gone. The written file's true peak is measured here, by an oversampling of
// the tests' own and by the standard's 4x meter.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "loudness/true_peak_reference.h"
#include "support/audio_fixtures.h"
#include "support/decoded_audio.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

constexpr int rate = 48000;

// offset + 0.03 sin(440 Hz), less 0.8 for one sample every two seconds, in
// both channels (the right one a little quieter): 6 s.
std::vector<double> spikes_on_dc(double offset) {
    std::vector<double> interleaved;
    for (int i = 0; i < 6 * rate; ++i) {
        const double tone = 0.03 * std::sin(2.0 * M_PI * 440.0 * i / rate);
        const double spike = i % (2 * rate) == rate ? -0.8 : 0.0;
        interleaved.push_back(offset + tone + spike);
        interleaved.push_back(offset + 0.9 * tone + 0.9 * spike);
    }
    return interleaved;
}

// The written file's channels at full scale 1.0.
std::vector<Channel> channels_of(const std::string& path) {
    const DecodedAudio audio = decode_wav(read_file(path));
    const double full_scale = audio.is_float ? 1.0 : std::ldexp(1.0, audio.bits - 1);
    std::vector<Channel> channels(static_cast<std::size_t>(audio.channels));
    for (std::size_t i = 0; i < audio.samples.size(); ++i)
        channels[i % channels.size()].push_back(audio.samples[i] / full_scale);
    return channels;
}

struct CeilingCase {
    const char* name;
    std::vector<std::string> options;
    double ceiling;                 // dBTP
    std::vector<double> offsets;    // one file each
};

class DcCeiling : public testing::TestWithParam<CeilingCase> {};

TEST_P(DcCeiling, WrittenTruePeakStaysAtOrBelowTheCeiling) {
    const CeilingCase& c = GetParam();
    TempDir dir;
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-y"});
    std::vector<std::string> files;
    for (std::size_t f = 0; f < c.offsets.size(); ++f) {
        files.push_back(dir.file("dc" + std::to_string(f) + ".wav"));
        write_file(files.back(), WavBuilder{}.channels(2).rate(rate).bits(24).samples(spikes_on_dc(c.offsets[f])).bytes());
        args.push_back(files.back());
    }
    const RunResult run = run_quelvanes(args);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    ASSERT_TRUE(contains(run.err, "Warning: the album gain is lowered by")) << run.err;
    double written = 0.0, standard = 0.0;
    for (const std::string& file : files)
        for (const Channel& channel : channels_of(file)) {
            written = std::max(written, plain_true_peak(channel));
            standard = std::max(standard, standard_true_peak(channel));
        }
    EXPECT_LE(20 * std::log10(written), c.ceiling + 0.005) << run.err;
    EXPECT_LE(20 * std::log10(standard), c.ceiling + 0.005) << run.err;
    // The ceiling is what set the gain, so the file reaches it.
    EXPECT_GE(20 * std::log10(written), c.ceiling - 0.05) << run.err;
    // The album line's new true peak is the written one.
    const std::string label = "| new true peak ";
    const std::size_t at = run.err.find(label);
    ASSERT_NE(at, std::string::npos) << run.err;
    EXPECT_NEAR(std::strtod(run.err.c_str() + at + label.size(), nullptr), 20 * std::log10(written), 0.02);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, DcCeiling,
    testing::Values(CeilingCase{"r128", {"--loudness", "r128"}, -1.0, {0.2}},
                    CeilingCase{"atsc", {"--loudness", "atsc"}, -2.0, {0.2}},
                    CeilingCase{"rg2", {"--loudness", "rg2"}, 0.0, {0.2}},
                    CeilingCase{"r128_into_float", {"--loudness", "r128", "-b", "5"}, -1.0, {0.2}},
                    CeilingCase{"r128_negative_offset", {"--loudness", "r128"}, -1.0, {-0.3}},
                    // -q: each file loses the album's offset, not its own.
                    CeilingCase{"r128_album_offset", {"--loudness", "r128", "-q"}, -1.0, {0.25, -0.05}},
                    // -p: nothing is taken off, and the offset's own peak counts.
                    CeilingCase{"r128_offset_kept", {"--loudness", "r128", "-p"}, -1.0, {0.2}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
