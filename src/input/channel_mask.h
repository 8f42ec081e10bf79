// The speaker positions of a WAV extensible channel mask: the channels of a
// file carry the mask's bits in order, lowest first.
#pragma once

#include <cstdint>

#include "loudness/channel_roles.h"

// The bit of channel (from 0) in mask, 0 when the mask has too few bits.
inline uint32_t speaker_of_channel(uint32_t mask, int channel) {
    for (int c = 0; mask != 0; ++c, mask &= mask - 1)
        if (c == channel) return mask & (~mask + 1);
    return 0;
}

// The short name of one speaker bit ("FL", "LFE", "TBR"), "" for 0 and for
// the bits past the named positions.
inline const char* speaker_label(uint32_t speaker) { return speaker_name(speaker, ""); }
