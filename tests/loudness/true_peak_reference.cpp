/*
 * Two slow, direct meters that serve as the expected values for the true-peak scan. Each keeps a
 * running maximum of absolute values, starting from 0, over the samples and over the output of
 * each filter phase at each input position, computed as a plain convolution. One meter reads the
 * program's own filter bank after taking an offset off; the other reads the fixed table below and
 * takes nothing off. An empty channel reads 0 in both.
 */
#include "loudness/true_peak_reference.h"

#include <algorithm>
#include <cmath>

#include "loudness/true_peak_bank.h"

namespace {

// The standard's low-pass, phase p tap k at [p][k]; its output at input n
// is the signal (p - 23.5) / 4 samples from n.
constexpr double standard_phases[4][12] = {
    {0.0017089843750, 0.0109863281250, -0.0196533203125, 0.0332031250000, -0.0594482421875,
     0.1373291015625, 0.9721679687500, -0.1022949218750, 0.0476074218750, -0.0266113281250,
     0.0148925781250, -0.0083007812500},
    {-0.0291748046875, 0.0292968750000, -0.0517578125000, 0.0891113281250, -0.1665039062500,
     0.4650878906250, 0.7797851562500, -0.2003173828125, 0.1015625000000, -0.0582275390625,
     0.0330810546875, -0.0189208984375},
    {-0.0189208984375, 0.0330810546875, -0.0582275390625, 0.1015625000000, -0.2003173828125,
     0.7797851562500, 0.4650878906250, -0.1665039062500, 0.0891113281250, -0.0517578125000,
     0.0292968750000, -0.0291748046875},
    {-0.0083007812500, 0.0148925781250, -0.0266113281250, 0.0476074218750, -0.1022949218750,
     0.9721679687500, 0.1373291015625, -0.0594482421875, 0.0332031250000, -0.0196533203125,
     0.0109863281250, 0.0017089843750},
};

}  // namespace

double plain_true_peak(const Channel& samples, double offset) {
    const TruePeakBank& bank = true_peak_bank();
    const auto n_samples = static_cast<long>(samples.size());
    // The index is signed because n - k goes below 0 for the first samples. Those positions give 0
    // and not -offset, so the offset is taken off the samples alone.
    const auto at = [&](long i) { return i < 0 ? 0.0 : samples[static_cast<std::size_t>(i)] - offset; };
    double peak = 0.0;
    for (long i = 0; i < n_samples; ++i) peak = std::max(peak, std::fabs(at(i)));
    for (long n = 0; n < n_samples; ++n)
        for (int p = 0; p < true_peak_phase_count; ++p) {
            double v = 0.0;
            for (int k = 0; k < true_peak_taps; ++k) v += static_cast<double>(bank.taps[p][k]) * at(n - k);
            peak = std::max(peak, std::fabs(v));
        }
    return peak;
}

double standard_true_peak(const Channel& samples) {
    double peak = 0.0;
    for (std::size_t n = 0; n < samples.size(); ++n) {
        peak = std::max(peak, std::fabs(samples[n]));
        for (const auto& phase : standard_phases) {
            double v = 0.0;
            // k <= n ends the sum before the unsigned n - k would wrap round: at n = 3 just taps 0
            // to 3 count, as if zeros came before.
            for (std::size_t k = 0; k < 12 && k <= n; ++k) v += phase[k] * samples[n - k];
            peak = std::max(peak, std::fabs(v));
        }
    }
    return peak;
}
