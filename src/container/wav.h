// RIFF/WAVE, RF64 and BW64, both directions: the opener (fmt, ds64, the
// `gain` chunk), the header writer, the `gain` chunk's value and the `bext`
// loudness fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>

#include "container/container_writer.h"
#include "input/audio_input.h"
#include "audio/bext_loudness.h"

int wav_identify(std::span<const unsigned char> bytes);
// 1 opened (the stream stands at the first sample byte), 0 refused (the
// reason has been printed).
int wav_open(std::FILE* file, AudioInfo& info, std::span<const unsigned char> bytes);

extern const ContainerWriter wav_writer;

// The `gain` chunk's value: a little-endian IEEE 754 double, coded field by
// field so that it does not depend on the host's byte order.
double decode_stored_scale(const unsigned char bytes[8]);
void encode_stored_scale(double value, unsigned char bytes[8]);

// The bytes of a `bext` chunk's body up to its coding history: all that a
// chunk must hold for the loudness fields.
inline constexpr std::size_t bext_fixed_part = 602;

// Where a `bext` body holds its version and its five loudness fields.
inline constexpr std::size_t bext_version_at = 346;
inline constexpr std::size_t bext_loudness_at = 412;
inline constexpr std::size_t bext_loudness_length = 10;

// Fills the loudness fields of a `bext` body of at least bext_fixed_part
// bytes in hundredths and raises its version to 2.
void patch_bext_body(unsigned char* body, const BextLoudness& figures);
// The five loudness fields alone, as patch_bext_body stores them.
void store_bext_loudness(unsigned char* fields, const BextLoudness& figures);

// The version of the input's first `bext` chunk with room for the loudness
// fields, before or after its samples; nullopt when it has none. The
// input's position is kept.
std::optional<uint16_t> wav_bext_version(std::FILE* input, const KeptLayout& layout);
