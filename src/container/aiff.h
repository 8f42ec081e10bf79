// AIFF and AIFF-C, both directions: the opener (COMM, SSND, the 80-bit
// rate, the "sowt" and "NONE" codings), and the header writer (COMM and
// SSND, the input's other chunks carried in their places).
#pragma once

#include <cstdio>
#include <span>

#include "container/container_writer.h"
#include "input/audio_input.h"

int aiff_identify(std::span<const unsigned char> bytes);
// 1 opened (the stream stands at the first sample byte), 0 refused (the
// reason has been printed).
int aiff_open(std::FILE* file, AudioInfo& info, std::span<const unsigned char> bytes);

extern const ContainerWriter aiff_writer;

// The sample rate as the 80-bit IEEE 754 extended number of COMM. decode
// gives 0 for infinities, not-a-numbers and rates too large for an int,
// which no supported rate matches.
int decode_sample_rate(const unsigned char bytes[10]);
void encode_sample_rate(int sample_rate, unsigned char bytes[10]);
