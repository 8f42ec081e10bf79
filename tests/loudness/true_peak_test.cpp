// The true-peak scan against plain meters: every position read (what the
// scan passes over must not matter), the signal less a DC offset, and sine
// tones over the band against an ideal 16x meter and the standard's 4x one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "loudness/loudness.h"
#include "loudness/loudness_signals.h"
#include "loudness/true_peak_reference.h"

namespace {

constexpr double pi = std::numbers::pi;

Channel sine(int rate, double hz, double amplitude, double phase, std::size_t frames, double dc = 0.0) {
    Channel s(frames);
    for (std::size_t i = 0; i < frames; ++i)
        s[i] = dc + amplitude * std::sin(2.0 * pi * hz * static_cast<double>(i) / rate + phase);
    return s;
}

// White noise from a fixed seed, full scale times level.
Channel white(std::size_t frames, double level, uint32_t seed) {
    Channel s(frames);
    for (double& v : s) {
        seed = seed * 1664525u + 1013904223u;
        v = level * (static_cast<double>(seed >> 8) / 8388608.0 - 1.0);
    }
    return s;
}

struct SignalCase {
    const char* name;
    int rate;
    Channel samples;
    double offset;   // taken off before the reading
};

std::vector<SignalCase> signal_cases() {
    std::vector<SignalCase> cases;
    cases.push_back({"music", 44100, music_like(44100, 1.5, 5), 0.0});
    cases.push_back({"white noise", 48000, white(30000, 0.9, 7), 0.0});
    cases.push_back({"near half the rate", 48000, sine(48000, 0.47 * 48000, 0.7, 0.3, 20000), 0.0});
    cases.push_back({"quarter rate at 45 degrees", 96000, sine(96000, 24000, 0.5, pi / 4, 20000), 0.0});
    {
        // The spikes of a DC-laden tone: 0.2 + 0.03 sin, with -0.8 every 2400 samples.
        Channel s = sine(48000, 440, 0.03, 0.0, 24000, 0.2);
        for (std::size_t i = 1200; i < s.size(); i += 2400) s[i] -= 0.8;
        cases.push_back({"spikes on DC, as it is", 48000, s, 0.0});
        cases.push_back({"spikes on DC, offset taken off", 48000, s, 0.2});
    }
    cases.push_back({"large DC, small tone", 192000, sine(192000, 3000, 0.01, 1.0, 40000, -0.6), -0.6});
    {
        Channel s = white(9000, 0.3, 3);
        for (double& v : s) v += 0.25;
        cases.push_back({"noise on DC, a slightly wrong offset", 32000, s, 0.23});
    }
    cases.push_back({"shorter than the filter", 48000, Channel{0.9, -0.9, 0.9, 0.1, -0.4}, 0.0});
    cases.push_back({"a step up", 8000, Channel(5000, 0.5), 0.0});
    return cases;
}

// Whatever the scan leaves out, and however the stream is cut, the reading is
// that of every position read.
TEST(TruePeakScan, ReadsWhatEveryPositionReads) {
    for (const SignalCase& c : signal_cases()) {
        SCOPED_TRACE(c.name);
        const double expected = plain_true_peak(c.samples, c.offset);
        for (const std::size_t block : {std::size_t{1}, std::size_t{3}, std::size_t{1000}, c.samples.size()}) {
            const LoudnessMeasurement m = measure(c.rate, {c.samples}, true, block);
            EXPECT_NEAR(loudness_true_peak_less_offset(m, 0, c.offset), expected, 2e-6 * expected + 1e-7)
                << "blocks of " << block;
        }
    }
}

// Tones from 20 Hz to 0.45 of the rate at eight starting phases: within 0.1
// dB of an ideal meter (the continuous sine read every 1/16 of a sample), and
// never more than 0.1 dB below the standard's 4x meter where that one does
// not read above the ideal.
TEST(TruePeakScan, TonesReadAsAnIdealMeterDoesAtEveryRate) {
    constexpr double fractions[] = {0.0, 0.02, 0.085, 0.125, 0.1667, 0.2, 0.25, 0.3, 0.3333, 0.375, 0.4,
                                    0.4167, 0.4444, 0.45};
    constexpr double amplitude = 0.7;
    double worst_ideal = 0.0, worst_standard = 0.0;
    std::string worst_at;
    for (const int rate : {44100, 48000, 96000, 192000})
        for (const double fraction : fractions)
            for (int step = 0; step < 8; ++step) {
                const double hz = fraction == 0.0 ? 20.0 : fraction * rate;
                const double phase = step * pi / 8 + 0.01;
                // A fade in and out over 1000 samples keeps the ends from ringing.
                const auto frames = static_cast<std::size_t>(std::max(6000.0, 1.3 * rate / hz + 2000));
                Channel s = sine(rate, hz, amplitude, phase, frames);
                double ideal = 0.0;
                for (std::size_t i = 0; i < frames; ++i) {
                    const double n = static_cast<double>(i);
                    const double fade = std::min({1.0, n / 1000.0, static_cast<double>(frames - 1 - i) / 1000.0});
                    const double gain = 0.5 - 0.5 * std::cos(pi * fade);
                    s[i] *= gain;
                    for (int j = 0; j < 16; ++j) {
                        const double t = n + j / 16.0;
                        ideal = std::max(ideal, std::fabs(gain * amplitude * std::sin(2.0 * pi * hz * t / rate + phase)));
                    }
                }
                const double got = loudness_decibels(loudness_true_peak(measure(rate, {s}, true), 0));
                const double ideal_db = loudness_decibels(ideal);
                const double standard_db = loudness_decibels(standard_true_peak(s));
                const std::string at = std::to_string(rate) + " Hz rate, " + std::to_string(hz) +
                                       " Hz tone, phase step " + std::to_string(step);
                EXPECT_NEAR(got, ideal_db, 0.1) << at;
                EXPECT_GE(got, std::min(standard_db, ideal_db) - 0.1) << at;
                if (std::fabs(got - ideal_db) > worst_ideal) {
                    worst_ideal = std::fabs(got - ideal_db);
                    worst_at = at;
                }
                worst_standard = std::max(worst_standard, std::min(standard_db, ideal_db) - got);
            }
    std::printf("worst deviation from the ideal meter %.3f dB (%s); furthest below the standard's %.3f dB\n",
                worst_ideal, worst_at.c_str(), worst_standard);
}

// The steady 4080 Hz sine at -1 dBFS the standard's filter reads 0.22 dB high.
TEST(TruePeakScan, ASteadyToneReadsItsLevel) {
    const Channel s = sine(48000, 4080, std::pow(10.0, -1.0 / 20), 0.4, 48000);
    EXPECT_NEAR(loudness_decibels(loudness_true_peak(measure(48000, {s}, true), 0)), -1.0, 0.05);
}

}  // namespace
