/*
 * Combines the hop energies of separate channels into one weighted programme, then averages them
 * over sliding blocks for the gating. Every channel has to be added before blocks are appended,
 * since the block means are taken from the hop sums as they stand.
 */
#include "loudness/loudness.h"

namespace {

constexpr int hops_per_momentary_block = 4;    // 400 ms
constexpr int hops_per_short_term_block = 30;  // 3 s

// Mean squares of the blocks of hops_per_block hops, one starting every
// step hops from the first.
void append_block_means(const LoudnessProgramme& programme, int hops_per_block, int step,
                        std::vector<double>& blocks) {
    const std::vector<double>& hops = programme.hop_energy;
    const auto length = static_cast<std::size_t>(hops_per_block);
    if (hops.size() < length) return;
    const double frames_per_block = static_cast<double>(programme.hop_frames) * hops_per_block;
    const auto stride = static_cast<std::size_t>(step);
    // Blocks overlap when step is shorter than the block: 10 hops at step 1 give 7 momentary
    // blocks and no short-term one.
    for (std::size_t first = 0; first + length <= hops.size(); first += stride) {
        double sum = 0.0;
        for (std::size_t h = first; h < first + length; ++h) sum += hops[h];
        blocks.push_back(sum / frames_per_block);
    }
}

}  // namespace

double loudness_channel_weight(uint32_t speaker_bit) {
    switch (speaker_bit) {
    case 0x8:
        return 0.0;
    case 0x10:
    case 0x20:
    case 0x200:
    case 0x400:
        return loudness_surround_weight;
    default:
        return loudness_front_weight;
    }
}

bool loudness_add_channel(LoudnessProgramme& programme, const LoudnessMeasurement& m,
                          int channel, double weight) {
    if (programme.hop_frames == 0) programme.hop_frames = m.hop_frames;
    // The first channel fixes the hop length; a later mismatch is refused before any energy is
    // changed.
    if (programme.hop_frames != m.hop_frames) return false;
    const std::size_t hops = loudness_hops(m);
    if (programme.hop_energy.size() < hops) programme.hop_energy.resize(hops, 0.0);
    const auto stride = static_cast<std::size_t>(m.channels);
    const auto at = static_cast<std::size_t>(channel);
    // Measured hops are interleaved by channel: in stereo, hop 3 of channel 1 is at 3 * 2 + 1 = 7.
    for (std::size_t h = 0; h < hops; ++h)
        programme.hop_energy[h] += weight * m.hop_energy[h * stride + at];
    return true;
}

// Adds to pool without clearing it, so several programmes can share one pool and no block spans
// two of them.
void loudness_append_blocks(const LoudnessProgramme& programme, LoudnessBlocks& pool) {
    append_block_means(programme, hops_per_momentary_block, 1, pool.momentary);
    append_block_means(programme, hops_per_short_term_block, 1, pool.short_term);
}
