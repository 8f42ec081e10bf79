// Agreement with libebur128, a meter in wide use, on music-like signals at
// rates from 8 to 96 kHz, for one file, a channel set and a sequence (the
// loudness range from the peer's short-term loudness every 100 ms).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "loudness/loudness.h"
#include "loudness/loudness_signals.h"

#if QUELVANES_HAVE_LIBEBUR128
#include <ebur128.h>

namespace {

constexpr double integrated_within = 0.05;   // LU
constexpr double range_within = 0.1;         // LU
constexpr double true_peak_within = 0.2;     // dB

struct PeerDeleter {
    void operator()(ebur128_state* state) const { ebur128_destroy(&state); }
};
using Peer = std::unique_ptr<ebur128_state, PeerDeleter>;

// libebur128 with its default channel map (L, R, C, LFE unused, Ls, Rs) fed
// the channels interleaved.
Peer peer_measure(int rate, const std::vector<Channel>& channels, int mode) {
    Peer peer(ebur128_init(static_cast<unsigned>(channels.size()),
                           static_cast<unsigned long>(rate), mode));
    const std::size_t frames = channels[0].size();
    std::vector<double> interleaved(frames * channels.size());
    for (std::size_t i = 0; i < frames; ++i)
        for (std::size_t c = 0; c < channels.size(); ++c)
            interleaved[i * channels.size() + c] = channels[c][i];
    EXPECT_EQ(ebur128_add_frames_double(peer.get(), interleaved.data(), frames), EBUR128_SUCCESS);
    return peer;
}

double peer_integrated(const Peer& peer) {
    double lufs = 0.0;
    EXPECT_EQ(ebur128_loudness_global(peer.get(), &lufs), EBUR128_SUCCESS);
    return lufs;
}

// The peer's short-term loudness (LUFS) every 100 ms, from the first full
// 3 s on: the channels fed 100 ms at a time, the 3 s loudness asked for
// after each. Its own range takes a block every second only; the loudness
// range asks for ten a second.
std::vector<double> peer_short_term_every_100ms(int rate, const std::vector<Channel>& channels) {
    Peer peer(ebur128_init(static_cast<unsigned>(channels.size()), static_cast<unsigned long>(rate),
                           EBUR128_MODE_S));
    const std::size_t hop = static_cast<std::size_t>((rate + 5) / 10);
    std::vector<double> interleaved(hop * channels.size());
    std::vector<double> lufs;
    for (std::size_t start = 0, hops = 1; start + hop <= channels[0].size(); start += hop, ++hops) {
        for (std::size_t i = 0; i < hop; ++i)
            for (std::size_t c = 0; c < channels.size(); ++c)
                interleaved[i * channels.size() + c] = channels[c][start + i];
        EXPECT_EQ(ebur128_add_frames_double(peer.get(), interleaved.data(), hop), EBUR128_SUCCESS);
        double value = 0.0;
        if (hops >= 30 && ebur128_loudness_shortterm(peer.get(), &value) == EBUR128_SUCCESS)
            lufs.push_back(value);
    }
    return lufs;
}

// The loudness range of short-term loudness values: the absolute gate at
// -70 LUFS, the relative one 20 LU below the mean power of those above it,
// then the 95th less the 10th percentile of the rest by nearest rank.
double range_of(std::vector<double> lufs) {
    const auto power = [](double l) { return std::pow(10.0, l / 10.0); };
    double sum = 0.0;
    int above = 0;
    for (const double l : lufs)
        if (l > -70.0) {
            sum += power(l);
            ++above;
        }
    if (above == 0) return 0.0;
    const double relative = 10.0 * std::log10(sum / above) - 20.0;
    std::vector<double> kept;
    for (const double l : lufs)
        if (l > -70.0 && l > relative) kept.push_back(l);
    std::sort(kept.begin(), kept.end());
    const double last = static_cast<double>(kept.size() - 1);
    return kept[static_cast<std::size_t>(std::lround(last * 0.95))] -
           kept[static_cast<std::size_t>(std::lround(last * 0.10))];
}

double peer_range(int rate, const std::vector<Channel>& channels) {
    return range_of(peer_short_term_every_100ms(rate, channels));
}

double peer_true_peak_db(const Peer& peer, int channel) {
    double linear = 0.0;
    EXPECT_EQ(ebur128_true_peak(peer.get(), static_cast<unsigned>(channel), &linear),
              EBUR128_SUCCESS);
    return 20.0 * std::log10(linear);
}

std::vector<Channel> music_channels(int rate, double seconds, int count, uint32_t first_variant) {
    std::vector<Channel> channels;
    for (int c = 0; c < count; ++c)
        channels.push_back(music_like(rate, seconds, first_variant + static_cast<uint32_t>(c)));
    return channels;
}

struct FileCase {
    int rate;
    int channels;
};

class OneFile : public testing::TestWithParam<FileCase> {};

TEST_P(OneFile, LoudnessRangeAndTruePeakAgree) {
    const auto [rate, count] = GetParam();
    const std::vector<Channel> channels = music_channels(rate, 20.0, count, 0);
    const LoudnessMeasurement m = measure(rate, channels, true);
    const LoudnessFigures f = figures_of(m);
    const Peer peer = peer_measure(rate, channels,
                                   EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    EXPECT_NEAR(f.integrated, peer_integrated(peer), integrated_within);
    EXPECT_NEAR(f.range, peer_range(rate, channels), range_within);
    for (int c = 0; c < count; ++c)
        EXPECT_NEAR(loudness_decibels(loudness_true_peak(m, c)), peer_true_peak_db(peer, c),
                    true_peak_within)
            << "channel " << c;
}

INSTANTIATE_TEST_SUITE_P(
    MonoAndStereo, OneFile,
    testing::Values(FileCase{8000, 1}, FileCase{8000, 2}, FileCase{11025, 1}, FileCase{11025, 2},
                    FileCase{16000, 1}, FileCase{22050, 2}, FileCase{32000, 1},
                    FileCase{44100, 1}, FileCase{44100, 2}, FileCase{48000, 1}, FileCase{48000, 2},
                    FileCase{88200, 2}, FileCase{96000, 1}, FileCase{96000, 2}),
    [](const auto& info) {
        return std::to_string(info.param.rate) + (info.param.channels == 1 ? "_mono" : "_stereo");
    });

// Six channel files of a 5.1 mix, measured one by one and summed as one
// programme, against the peer measuring the six channels as one stream.
TEST(ChannelSet, SixFilesOfA51MixAgreeWithOneSixChannelStream) {
    constexpr int rate = 48000;
    const std::vector<Channel> channels = music_channels(rate, 20.0, 6, 7);
    const uint32_t speakers[] = {0x1, 0x2, 0x4, 0x8, 0x10, 0x20};
    LoudnessProgramme programme;
    for (std::size_t c = 0; c < channels.size(); ++c) {
        const LoudnessMeasurement file = measure(rate, {channels[c]}, false);
        ASSERT_TRUE(loudness_add_channel(programme, file, 0, loudness_channel_weight(speakers[c])));
    }
    LoudnessBlocks blocks;
    loudness_append_blocks(programme, blocks);
    const LoudnessFigures f = loudness_figures(blocks);
    const Peer peer = peer_measure(rate, channels, EBUR128_MODE_I);
    EXPECT_NEAR(f.integrated, peer_integrated(peer), integrated_within);
    EXPECT_NEAR(f.range, peer_range(rate, channels), range_within);
}

// Tracks of different lengths and loudness pooled as one album, against the
// peer's measurement over several states.
TEST(Sequence, PooledTracksAgreeWithThePeersMultipleStates) {
    constexpr int rate = 44100;
    struct Track {
        double seconds;
        double gain;
    };
    const Track tracks[] = {{12.0, 1.0}, {20.0, 0.3}, {7.5, 0.6}};
    LoudnessBlocks pool;
    std::vector<Peer> peers;
    std::vector<double> short_term;
    uint32_t variant = 20;
    for (const Track& t : tracks) {
        std::vector<Channel> channels = music_channels(rate, t.seconds, 2, variant);
        variant += 2;
        for (Channel& channel : channels)
            for (double& s : channel) s *= t.gain;
        LoudnessProgramme programme;
        const LoudnessMeasurement m = measure(rate, channels, false);
        loudness_add_channel(programme, m, 0, 1.0);
        loudness_add_channel(programme, m, 1, 1.0);
        loudness_append_blocks(programme, pool);
        peers.push_back(peer_measure(rate, channels, EBUR128_MODE_I));
        const std::vector<double> track_blocks = peer_short_term_every_100ms(rate, channels);
        short_term.insert(short_term.end(), track_blocks.begin(), track_blocks.end());
    }
    std::vector<ebur128_state*> states;
    for (const Peer& p : peers) states.push_back(p.get());
    double integrated = 0.0;
    ASSERT_EQ(ebur128_loudness_global_multiple(states.data(), states.size(), &integrated),
              EBUR128_SUCCESS);
    const LoudnessFigures f = loudness_figures(pool);
    EXPECT_NEAR(f.integrated, integrated, integrated_within);
    EXPECT_NEAR(f.range, range_of(short_term), range_within);
}

}  // namespace

#else

TEST(LoudnessAgainstLibebur128, Skipped) {
    GTEST_SKIP() << "libebur128 is not installed (apt-get install libebur128-dev); the "
                    "agreement of the loudness engine with it is not checked";
}

#endif
