#include "container/written_levels.h"

#include <cmath>

namespace {

// The value of full scale of the samples the encoder takes.
double full_scale_of(SampleFormat format) {
    const SampleFormatRow& row = format_row(format);
    if (row.coding == SampleCoding::ieee_float) return 1.0;
    return std::ldexp(1.0, row.bits_per_sample - 1);
}

}  // namespace

WrittenLevels start_written_levels(SampleFormat format, int channels, std::optional<uint32_t> envelope_block) {
    WrittenLevels levels;
    levels.format = format;
    levels.peaks.assign(static_cast<std::size_t>(channels), ChannelPeak{});
    levels.envelope_block = envelope_block;
    levels.envelope.channels = channels;
    return levels;
}

void add_written_block(WrittenLevels& levels, std::span<const double* const> channels, int frames) {
    const double unit = 1.0 / full_scale_of(levels.format);
    const std::size_t count = levels.peaks.size();
    for (int i = 0; i < frames; ++i) {
        const uint64_t frame = levels.frames + static_cast<uint64_t>(i);
        if (levels.envelope_block && levels.frames_in_block == 0) {
            levels.envelope.positive.insert(levels.envelope.positive.end(), count, 0.0f);
            levels.envelope.negative.insert(levels.envelope.negative.end(), count, 0.0f);
        }
        for (std::size_t c = 0; c < count && c < channels.size(); ++c) {
            const double value = channels[c][i] * unit;
            const double magnitude = std::fabs(value);
            ChannelPeak& peak = levels.peaks[c];
            if (magnitude > peak.value) {
                peak.value = magnitude;
                peak.position = frame;
            }
            if (levels.envelope_block) {
                const std::size_t at = levels.envelope.positive.size() - count + c;
                float& side = value >= 0.0 ? levels.envelope.positive[at] : levels.envelope.negative[at];
                side = std::fmax(side, static_cast<float>(magnitude));
            }
        }
        if (levels.envelope_block && ++levels.frames_in_block == *levels.envelope_block) levels.frames_in_block = 0;
    }
    levels.frames += static_cast<uint64_t>(frames);
    // The peak of peaks: the loudest channel's first peak, the earliest frame on a tie.
    const ChannelPeak* loudest = nullptr;
    for (const ChannelPeak& peak : levels.peaks)
        if (!loudest || peak.value > loudest->value || (peak.value == loudest->value && peak.position < loudest->position))
            loudest = &peak;
    levels.envelope.peak_of_peaks_frame = loudest ? loudest->position : levl_unknown_position;
}
