#include "loudness/true_peak_bank.h"

#include <cmath>
#include <numbers>

namespace {

constexpr double kaiser_beta = 5.0;

// The modified Bessel function of the first kind, order 0, by its series.
double bessel_i0(double x) {
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 50; ++k) {
        const double half = x / (2.0 * k);
        term *= half * half;
        sum += term;
    }
    return sum;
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
            const double r = tau / half_width;
            const double window =
                std::fabs(r) >= 1.0 ? 0.0 : bessel_i0(kaiser_beta * std::sqrt(1.0 - r * r)) / bessel_i0(kaiser_beta);
            const double sinc = tau == 0.0 ? 1.0 : std::sin(std::numbers::pi * tau) / (std::numbers::pi * tau);
            taps[k] = p == 0 ? (k == true_peak_delay ? 1.0 : 0.0) : sinc * window;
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
    bank.negative_sum = static_cast<float>(most_negative * 1.001 + 1e-6);
    return bank;
}

}  // namespace

const TruePeakBank& true_peak_bank() {
    static const TruePeakBank bank = make_bank();
    return bank;
}
