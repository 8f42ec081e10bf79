// Interleaved test files of the common layouts and the mono files of their
// channels, made from the same samples: the fixtures of the tests that hold
// an interleaved file to what its mono files, given as one album, would do.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/audio_fixtures.h"
#include "support/temp_dir.h"

namespace multichannel {

enum class Stored { pcm16, pcm24, float32 };

struct Layout {
    const char* name;
    int channels;
    uint32_t mask;                        // 0: plain header, no mask
    std::vector<std::string> roles;       // as the rows name them ("" for none)
    const char* ffmpeg_layout;            // channelsplit's layout, nullptr when not checked with ffmpeg
};

const Layout five_one{"5.1", 6, 0x3F, {"FL", "FR", "FC", "LFE", "BL", "BR"}, "5.1"};
const Layout seven_one{"7.1", 8, 0x63F, {"FL", "FR", "FC", "LFE", "BL", "BR", "SL", "SR"}, "7.1"};
const Layout seven_one_four{"7.1.4", 12, 0x2D63F,
                            {"FL", "FR", "FC", "LFE", "BL", "BR", "SL", "SR", "TFL", "TFR", "TBL", "TBR"}, nullptr};
const Layout poly_eight{"poly8", 8, 0, {"", "", "", "", "", "", "", ""}, nullptr};
const Layout six_tracks{"six", 6, 0, {"", "", "", "", "", ""}, nullptr};

// Each channel its own level, tone, noise and DC offset, so that every
// column of every row tells the channels apart; channel 2 is loud enough
// to be clip limited once the manual gain is raised.
inline std::vector<std::vector<double>> channel_signals(int channels, int rate, double seconds) {
    const auto frames = static_cast<size_t>(rate * seconds);
    std::vector<std::vector<double>> signals;
    for (int c = 0; c < channels; ++c) {
        const double level = c == 2 ? 0.9 : 0.05 + 0.04 * c;
        std::vector<double> tone = sine_wave(110.0 * (c + 1), level * 0.7, rate, frames);
        const std::vector<double> hiss = noise(level * 0.3, frames, 1, 17 + static_cast<uint32_t>(c));
        const double dc = (c % 3 == 1) ? 0.004 * (c + 1) : (c % 3 == 2 ? -0.002 : 0.0);
        for (size_t i = 0; i < frames; ++i) tone[i] += hiss[i] * (c == 2 ? 0.1 : 1.0) + dc;
        signals.push_back(std::move(tone));
    }
    return signals;
}

inline std::vector<double> interleave(const std::vector<std::vector<double>>& channels) {
    std::vector<double> out;
    out.reserve(channels.size() * channels[0].size());
    for (size_t i = 0; i < channels[0].size(); ++i)
        for (const std::vector<double>& channel : channels) out.push_back(channel[i]);
    return out;
}

inline WavBuilder stored_as(WavBuilder builder, Stored stored) {
    if (stored == Stored::pcm24) return builder.bits(24);
    if (stored == Stored::float32) return builder.float_format();
    return builder.bits(16);
}

inline Bytes interleaved_file(const Layout& layout, Stored stored, int rate, const std::vector<std::vector<double>>& signals) {
    WavBuilder builder = stored_as(WavBuilder{}.channels(layout.channels).rate(rate), stored);
    if (layout.mask != 0) builder.extensible(layout.mask, stored == Stored::float32);
    return builder.samples(interleave(signals)).bytes();
}

// Writes the channels as mono files mono1.wav, mono2.wav, ... Returns their names.
inline std::vector<std::string> write_mono_files(const TempDir& dir, Stored stored, int rate,
                                          const std::vector<std::vector<double>>& signals) {
    std::vector<std::string> names;
    for (size_t c = 0; c < signals.size(); ++c) {
        names.push_back("mono" + std::to_string(c + 1) + ".wav");
        write_file(dir.file(names.back()), stored_as(WavBuilder{}.rate(rate), stored).samples(signals[c]).bytes());
    }
    return names;
}

}  // namespace multichannel
