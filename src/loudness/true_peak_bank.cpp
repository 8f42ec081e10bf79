/*
 * Builds the interpolation filters of the true-peak scan once and hands out the same read-only
 * table afterwards. Each phase is a windowed sinc centred on its own fraction of a sample, scaled
 * so that its taps add up to 1 and a constant signal passes unchanged. A shorter set of filters
 * serves the coarse reading.
 */
#include "loudness/true_peak_bank.h"

#include <cmath>
#include <numbers>

namespace {

constexpr double kaiser_beta = 5.0;
constexpr double screen_beta = 3.0;

// The modified Bessel function of the first kind, order 0, by its series.
double bessel_i0(double x) {
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 50; ++k) {
        // Each term is the previous one times (x / 2k) squared. The arguments here are at most 5,
        // so the terms fade out well before the loop ends.
        const double half = x / (2.0 * k);
        term *= half * half;
        sum += term;
    }
    return sum;
}

// The Kaiser-windowed sinc at tau samples from its centre, for a window of
// half_width samples each side.
double windowed_sinc(double tau, double half_width, double beta) {
    const double r = tau / half_width;
    // Keeps the square root below from getting a negative argument.
    if (std::fabs(r) >= 1.0) return 0.0;
    const double window = bessel_i0(beta * std::sqrt(1.0 - r * r)) / bessel_i0(beta);
    const double sinc = tau == 0.0 ? 1.0 : std::sin(std::numbers::pi * tau) / (std::numbers::pi * tau);
    return sinc * window;
}

void make_screen(TruePeakBank& bank) {
    for (int q = 0; q < true_peak_screen_phases; ++q) {
        const double position = (q + 1) / 4.0;   // after input n - 16
        double taps[true_peak_screen_taps];
        double sum = 0.0;
        for (int j = 0; j < true_peak_screen_taps; ++j) {
            // The offsets must match the order in which screen_values reads its inputs, tap j on
            // input n - true_peak_screen_first - j.
            const double tau = (true_peak_delay - true_peak_screen_first - j) - position;
            taps[j] = windowed_sinc(tau, true_peak_screen_taps / 2.0, screen_beta);
            sum += taps[j];
        }
        for (int j = 0; j < true_peak_screen_taps; ++j) bank.screen[q][j] = static_cast<float>(taps[j] / sum);
    }
}

TruePeakBank make_bank() {
    TruePeakBank bank{};
    constexpr double half_width = true_peak_taps / 2.0;
    double most_negative = 0.0;
    for (int p = 0; p < true_peak_phase_count; ++p) {
        double taps[true_peak_taps];
        double sum = 0.0;
        for (int k = 0; k < true_peak_taps; ++k) {
            // Distance from the interpolated point to input n - k, in samples.
            const double tau = true_peak_delay - static_cast<double>(p) / true_peak_phase_count - k;
            // Phase 0 falls exactly on an input, so a single tap of 1 returns that sample
            // untouched.
            taps[k] = p == 0 ? (k == true_peak_delay ? 1.0 : 0.0) : windowed_sinc(tau, half_width, kaiser_beta);
            sum += taps[k];
        }
        double negative = 0.0;
        for (int k = 0; k < true_peak_taps; ++k) {
            const float tap = static_cast<float>(taps[k] / sum);
            bank.taps[p][k] = tap;
            if (tap < 0.0f) negative -= tap;
        }
        most_negative = std::fmax(most_negative, negative);
    }
    // read_block skips blocks on the strength of this bound, so it takes the worst phase and is
    // nudged upwards to leave room for rounding.
    bank.negative_sum = static_cast<float>(most_negative * 1.001 + 1e-6);
    make_screen(bank);
    for (int p = 0; p < true_peak_phase_count; ++p)
        for (int k = 0; k < true_peak_taps; ++k)
            for (float& lane : bank.taps_x4[p][k]) lane = bank.taps[p][k];
    // Repeats each tap across its lanes, so that one load multiplies it with four inputs. This has
    // to follow make_screen, which fills bank.screen.
    for (int q = 0; q < true_peak_screen_phases; ++q)
        for (int j = 0; j < true_peak_screen_taps; ++j)
            for (float& lane : bank.screen_x4[q][j]) lane = bank.screen[q][j];
    return bank;
}

}  // namespace

const TruePeakBank& true_peak_bank() {
    static const TruePeakBank bank = make_bank();
    return bank;
}
