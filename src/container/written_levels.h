// The levels of the samples a rewrite writes, taken block by block in stream
// order as they go to the output, for the chunks that describe them (PEAK,
// levl): each channel's peak and where it first occurs, and a peak envelope
// in blocks of a given number of frames.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "container/levl_chunk.h"
#include "container/peak_chunk.h"
#include "audio/sample_format.h"

struct WrittenLevels {
    SampleFormat format = SampleFormat::wav_signed_16;   // of the samples written
    std::vector<ChannelPeak> peaks;                      // one per channel
    uint64_t frames = 0;
    std::optional<uint32_t> envelope_block;              // frames per envelope block, when one is made
    PeakEnvelope envelope;
    uint32_t frames_in_block = 0;                        // of the envelope's last block so far
};

WrittenLevels start_written_levels(SampleFormat format, int channels, std::optional<uint32_t> envelope_block);

// One block of output samples as the encoder takes them: whole numbers in
// the format's range, or floats at full scale 1.0.
void add_written_block(WrittenLevels& levels, std::span<const double* const> channels, int frames);
