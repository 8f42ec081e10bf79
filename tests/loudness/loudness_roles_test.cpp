// The six files of a 5.1 mix measured as one channel set give the mix's
// loudness (as ffmpeg's ebur128 filter reads the mix) wherever their roles
// come from: the names of files sox split (sox marks every mono file front
// centre), multi-mono files named by channel with no mask, or --roles. And
// what the program says of roles it cannot trust.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "interop/peer_tools.h"
#include "support/audio_fixtures.h"
#include "support/decoded_audio.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

constexpr int rate = 48000;
constexpr size_t frames = 10 * rate;

// Six channels, each at a level of its own, with a loud LFE and loud
// surrounds so that a wrong weight moves the figure well beyond the
// tolerance.
std::vector<std::vector<double>> mix_channels() {
    const std::vector<double> hiss = noise(1.0, frames, 6, 17);
    const double levels[6] = {0.20, 0.16, 0.12, 0.45, 0.30, 0.25};
    std::vector<std::vector<double>> channels(6, std::vector<double>(frames));
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        for (int c = 0; c < 6; ++c) {
            const double swell = 0.6 + 0.4 * std::sin(2 * M_PI * 0.3 * t + c);
            const double x = c == 3 ? 0.7 * std::sin(2 * M_PI * 47.0 * t)
                                    : 0.5 * std::sin(2 * M_PI * (220.0 + 110.0 * c) * t) +
                                          0.4 * hiss[i * 6 + static_cast<size_t>(c)];
            channels[static_cast<size_t>(c)][i] = levels[c] * swell * x;
        }
    }
    return channels;
}

std::vector<double> interleaved(const std::vector<std::vector<double>>& channels) {
    std::vector<double> samples;
    for (size_t i = 0; i < frames; ++i)
        for (const std::vector<double>& channel : channels) samples.push_back(channel[i]);
    return samples;
}

double album_loudness(const std::string& err) {
    const std::string label = " Album as a channel set of 6 files: ";
    const size_t at = err.find(label);
    return at == std::string::npos ? NAN : std::strtod(err.c_str() + at + label.size(), nullptr);
}

// ffmpeg's integrated loudness of the six-channel file (its layout 5.1).
double peer_loudness(TempDir& dir, const std::string& mix) {
    const std::string metadata = dir.file("metadata.txt");
    const RunResult peer = run_ffmpeg(
        {"-i", mix, "-af", "ebur128=metadata=1,ametadata=mode=print:file=" + metadata, "-f", "null", "-"});
    EXPECT_EQ(peer.exit_status, 0) << peer.err;
    const Bytes bytes = read_file(metadata);
    const std::string text(bytes.begin(), bytes.end());
    const size_t at = text.rfind("lavfi.r128.I=");
    return at == std::string::npos ? NAN : std::strtod(text.c_str() + at + 13, nullptr);
}

enum class Split { sox, named, given };

struct RoleCase {
    const char* name;
    Split split;
    std::vector<const char*> files;   // in the order of the mix's channels
    const char* source;               // as the role lines say it
};

class SixFileSet : public testing::TestWithParam<RoleCase> {};

TEST_P(SixFileSet, MeasuresAsTheMix) {
    SKIP_WITHOUT_TOOL("ffmpeg");
    const RoleCase& c = GetParam();
    if (c.split == Split::sox) SKIP_WITHOUT_TOOL("sox");
    TempDir dir;
    const std::vector<std::vector<double>> channels = mix_channels();
    const std::string mix = dir.file("movie.wav");
    write_file(mix, WavBuilder{}.channels(6).rate(rate).bits(24).extensible(0x3F).samples(interleaved(channels)).bytes());

    std::vector<std::string> args{"--loudness", "r128"};
    if (c.split == Split::given) args.insert(args.end(), {"--roles", "FL,FR,FC,LFE,BL,BR"});
    for (size_t ch = 0; ch < 6; ++ch) {
        const std::string file = dir.file(c.files[ch]);
        if (c.split == Split::sox) {
            const RunResult split = run_command({"sox", mix, file, "remix", std::to_string(ch + 1)});
            ASSERT_EQ(split.exit_status, 0) << split.err;
        } else {
            write_file(file, WavBuilder{}.rate(rate).bits(24).samples(channels[ch]).bytes());
        }
        args.push_back(file);
    }
    const RunResult run = run_quelvanes(args);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_NEAR(album_loudness(run.err), peer_loudness(dir, mix), 0.1) << run.err;
    EXPECT_TRUE(contains(run.err, std::string(" Role in the set: LFE, not counted, from ") + c.source + ": ")) << run.err;
    EXPECT_TRUE(contains(run.err, std::string(" Role in the set: BR x1.41, from ") + c.source + ": ")) << run.err;
    EXPECT_FALSE(contains(run.err, "both claim")) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    RoleSources, SixFileSet,
    testing::Values(RoleCase{"split_by_sox", Split::sox, {"FL.wav", "FR.wav", "FC.wav", "LFE.wav", "BL.wav", "BR.wav"}, "its name"},
                    RoleCase{"multi_mono_names", Split::named,
                             {"mix.L.wav", "mix.R.wav", "mix.C.wav", "mix.LFE.wav", "mix.Ls.wav", "mix.Rs.wav"}, "its name"},
                    RoleCase{"roles_given", Split::given, {"a.wav", "b.wav", "c.wav", "d.wav", "e.wav", "f.wav"}, "--roles"}),
    [](const auto& info) { return std::string(info.param.name); });

Bytes centre_tone(double amplitude) {
    std::vector<double> samples(5 * rate);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = amplitude * std::sin(2 * M_PI * 440.0 * i / rate);
    return WavBuilder{}.rate(rate).bits(24).extensible(0x4).samples(samples).bytes();
}

TEST(SetRoles, TwoClaimsOfOneRoleAreNamed) {
    TempDir dir;
    write_file(dir.file("one.wav"), centre_tone(0.3));
    write_file(dir.file("two.wav"), centre_tone(0.1));
    const RunResult run = run_quelvanes({"--loudness", "r128", dir.file("one.wav"), dir.file("two.wav")});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_TRUE(contains(run.err, "Warning: " + dir.file("one.wav") + " and " + dir.file("two.wav") +
                                      " both claim FC; both count at 1.0 — name the files or give --roles.\n"))
        << run.err;
    EXPECT_TRUE(contains(run.err, " Role in the set: FC, from its channel mask: " + dir.file("two.wav"))) << run.err;
}

TEST(SetRoles, RolesOfAnotherCountRefuseTheAlbum) {
    TempDir dir;
    std::vector<std::string> args{"--loudness", "r128", "-y", "--roles", "FL,FR,FC"};
    for (const char* name : {"a.wav", "b.wav"}) {
        write_file(dir.file(name), centre_tone(0.2));
        args.push_back(dir.file(name));
    }
    const Bytes before = read_file(dir.file("a.wav"));
    const RunResult run = run_quelvanes(args);
    EXPECT_EQ(run.exit_status, 1) << run.err;
    EXPECT_TRUE(contains(run.err, " Not measuring this album: --roles gives 3 roles for its 2 files; give one "
                                  "role per file, in the order of the files.\n"))
        << run.err;
    EXPECT_FALSE(contains(run.err, " Album as a ")) << run.err;
    EXPECT_TRUE(read_file(dir.file("a.wav")) == before);

    const RunResult wrong = run_quelvanes({"--loudness", "r128", "--roles", "FL,middle", dir.file("a.wav")});
    EXPECT_EQ(wrong.exit_status, 1);
    EXPECT_TRUE(contains(wrong.err, "--roles takes one role per file")) << wrong.err;
    const RunResult default_mode = run_quelvanes({"--roles", "FL", dir.file("a.wav")});
    EXPECT_EQ(default_mode.exit_status, 1);
    EXPECT_TRUE(contains(default_mode.err, "--roles needs --loudness")) << default_mode.err;
}

}  // namespace
