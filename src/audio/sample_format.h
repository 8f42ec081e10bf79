// The stored sample formats: how the samples lie in the files this program
// reads and writes. Readers name the format they found; the apply pass picks
// the format to write from it (or from -b), and the quantiser, the encoder,
// the header writers, the -b option and the report take everything else
// from its row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>

enum class SampleFormat {
    wav_unsigned_8,
    wav_signed_16,
    wav_signed_24,
    wav_signed_32,
    wav_float_32,
    aiff_signed_16,
    // Only read: rewritten as aiff_signed_16.
    aiff_signed_8,
    aiff_signed_16_little_endian,  // AIFF-C "sowt"
    aifc_signed_8,                 // AIFF-C, "NONE" or "sowt" (one byte has no order)
    aifc_signed_16,                // AIFF-C "NONE"
};

enum class Container { wav, aiff };

enum class SampleCoding { unsigned_integer, signed_integer, ieee_float };

struct SampleFormatRow {
    SampleFormat format;
    Container container;
    int bits_per_sample;
    bool big_endian;          // byte order of samples wider than one byte
    SampleCoding coding;
    int encoded_size;         // bytes of one sample in the file
    uint16_t wav_tag;         // format tag of the fmt chunk; 0 outside WAV
    int shift;                // right shift from the quantiser's 2^31 scale to the stored integer scale
    int64_t clamp_low;        // signed range after the shift (float: -1 .. 1 full scale)
    int64_t clamp_high;
    SampleFormat written_as;  // what a rewrite without -b stores; the row's own format when it can be written
    int bits_option;          // the -b value that asks for this format; 0 when none does
    const char* report_name;  // the format's name in --report
};

// One row per format, in the order of the enum. 8-bit WAV stores the signed
// value plus 128. 32-bit output keeps a range symmetric around 0:
// -2147483648 is never written.
inline constexpr SampleFormatRow sample_formats[] = {
    {SampleFormat::wav_unsigned_8, Container::wav, 8, false, SampleCoding::unsigned_integer, 1, 1,
     24, -128, 127, SampleFormat::wav_unsigned_8, 1, "wav-pcm8"},
    {SampleFormat::wav_signed_16, Container::wav, 16, false, SampleCoding::signed_integer, 2, 1,
     16, -32768, 32767, SampleFormat::wav_signed_16, 2, "wav-pcm16"},
    {SampleFormat::wav_signed_24, Container::wav, 24, false, SampleCoding::signed_integer, 3, 1,
     8, -8388608, 8388607, SampleFormat::wav_signed_24, 3, "wav-pcm24"},
    {SampleFormat::wav_signed_32, Container::wav, 32, false, SampleCoding::signed_integer, 4, 1,
     0, -2147483647, 2147483647, SampleFormat::wav_signed_32, 4, "wav-pcm32"},
    {SampleFormat::wav_float_32, Container::wav, 32, false, SampleCoding::ieee_float, 4, 3,
     0, -1, 1, SampleFormat::wav_float_32, 5, "wav-float32"},
    {SampleFormat::aiff_signed_16, Container::aiff, 16, true, SampleCoding::signed_integer, 2, 0,
     16, -32768, 32767, SampleFormat::aiff_signed_16, 6, "aiff-pcm16"},
    {SampleFormat::aiff_signed_8, Container::aiff, 8, true, SampleCoding::signed_integer, 1, 0,
     24, -128, 127, SampleFormat::aiff_signed_16, 0, "aiff-pcm8"},
    {SampleFormat::aiff_signed_16_little_endian, Container::aiff, 16, false, SampleCoding::signed_integer, 2, 0,
     16, -32768, 32767, SampleFormat::aiff_signed_16, 0, "aifc-sowt16"},
    {SampleFormat::aifc_signed_8, Container::aiff, 8, true, SampleCoding::signed_integer, 1, 0,
     24, -128, 127, SampleFormat::aiff_signed_16, 0, "aifc-pcm8"},
    {SampleFormat::aifc_signed_16, Container::aiff, 16, true, SampleCoding::signed_integer, 2, 0,
     16, -32768, 32767, SampleFormat::aiff_signed_16, 0, "aifc-pcm16"},
};

constexpr const SampleFormatRow& format_row(SampleFormat format) {
    return sample_formats[static_cast<std::size_t>(format)];
}

static_assert(
    [] {
        for (std::size_t i = 0; i < std::size(sample_formats); ++i)
            if (static_cast<std::size_t>(sample_formats[i].format) != i) return false;
        return true;
    }(),
    "format_row indexes the table by the enum");

constexpr bool is_float(SampleFormat format) {
    return format_row(format).coding == SampleCoding::ieee_float;
}

// The format a -b value asks for; nullopt for a value no row has.
constexpr std::optional<SampleFormat> format_for_bits_option(int value) {
    for (const SampleFormatRow& row : sample_formats)
        if (value != 0 && row.bits_option == value) return row.format;
    return std::nullopt;
}

// Whether the program writes this format (the others are only read).
constexpr bool can_write(SampleFormat format) { return format_row(format).written_as == format; }

// The format an input is rewritten in: the one -b asked for, else the
// input's own WAV format; every AIFF input becomes 16-bit AIFF whatever its
// sample size or byte order.
constexpr SampleFormat output_format_for(std::optional<SampleFormat> requested, SampleFormat input) {
    return requested.value_or(format_row(input).written_as);
}
