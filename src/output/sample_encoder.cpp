#include "output/sample_encoder.h"

#include <bit>
#include <cstddef>
#include <cstring>
#include <limits>
#include <type_traits>

#include "audio/byte_order.h"
#include "output/disk_flush.h"

static_assert(std::numeric_limits<float>::is_iec559, "float samples are written as IEEE 754 single");

namespace {

// The encoders below write 8-bit samples unsigned and wider ones
// little-endian except 16-bit ones, as every format that can be written
// stores them.
static_assert(
    [] {
        for (const SampleFormatRow& row : sample_formats) {
            if (!can_write(row.format)) continue;
            if ((row.encoded_size == 1) != (row.coding == SampleCoding::unsigned_integer)) return false;
            if (row.encoded_size != 2 && row.big_endian) return false;
        }
        return true;
    }(),
    "an output format the encoders do not know");

// Bytes of one interleaved element: the narrowest host type that holds the
// sample (int8, int16 or int32), or float.
std::size_t element_size_of(const SampleFormatRow& format) {
    if (format.coding == SampleCoding::ieee_float) return sizeof(float);
    if (format.encoded_size == 1) return sizeof(int8_t);
    if (format.encoded_size == 2) return sizeof(int16_t);
    return sizeof(int32_t);
}

// Through 64 bits, so that truncation toward zero and keeping the low bits
// are both defined conversions.
template <typename Element>
Element to_element(double value) {
    if constexpr (std::is_same_v<Element, float>)
        return static_cast<float>(value);
    else
        return static_cast<Element>(static_cast<int64_t>(value));
}

template <typename Element>
void interleave_run(std::span<const double* const> channel_buffers, unsigned char* out, int channels,
                    int first, int last) {
    const std::size_t stride = static_cast<std::size_t>(channels) * sizeof(Element);
    for (int c = 0; c < channels; ++c) {
        const double* samples = channel_buffers[static_cast<std::size_t>(c)];
        unsigned char* slot = out + static_cast<std::size_t>(first) * stride + static_cast<std::size_t>(c) * sizeof(Element);
        for (int i = first; i < last; ++i, slot += stride) {
            Element element = to_element<Element>(samples[i]);
            std::memcpy(slot, &element, sizeof(Element));
        }
    }
}

// With more than two channels, a run of frames at a time across all of
// them: the interleaved run then stays in the cache while every channel is
// written into it, instead of the whole block being walked once per channel.
constexpr int interleave_run_frames = 256;

template <typename Element>
void interleave_as(std::span<const double* const> channel_buffers, unsigned char* out, int channels,
                   int frames) {
    if (channels <= 2) {
        interleave_run<Element>(channel_buffers, out, channels, 0, frames);
        return;
    }
    for (int first = 0; first < frames; first += interleave_run_frames) {
        const int last = frames - first < interleave_run_frames ? frames : first + interleave_run_frames;
        interleave_run<Element>(channel_buffers, out, channels, first, last);
    }
}

template <typename Element>
Element load_element(const unsigned char* at) {
    Element element;
    std::memcpy(&element, at, sizeof(Element));
    return element;
}

// WAV 8-bit data is unsigned with its zero at 128; adding 128 modulo 256 is
// flipping the top bit.
void encode_unsigned_8(const unsigned char* in, unsigned char* out, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) out[i] = static_cast<unsigned char>(in[i] ^ 0x80u);
}

// Two loops with fixed byte positions rather than one with computed ones:
// the compiler can then vectorise each.
void encode_16(const unsigned char* in, unsigned char* out, uint32_t count, bool big_endian) {
    if (big_endian) {
        for (uint32_t i = 0; i < count; ++i, in += 2, out += 2)
            store_be16(out, static_cast<uint16_t>(load_element<int16_t>(in)));
    } else {
        for (uint32_t i = 0; i < count; ++i, in += 2, out += 2)
            store_le16(out, static_cast<uint16_t>(load_element<int16_t>(in)));
    }
}

void encode_24(const unsigned char* in, unsigned char* out, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i, in += 4, out += 3) {
        store_le24(out, static_cast<uint32_t>(load_element<int32_t>(in)));
    }
}

void encode_32(const unsigned char* in, unsigned char* out, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i, in += 4, out += 4)
        store_le32(out, static_cast<uint32_t>(load_element<int32_t>(in)));
}

// The float's bit pattern as an integer is the IEEE 754 encoding on every
// host; only its byte order varies, and the shifts fix that. Unlike splitting
// the value with frexp, this also encodes subnormal values correctly.
void encode_float(const unsigned char* in, unsigned char* out, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i, in += 4, out += 4) {
        float value = load_element<float>(in);
        // Negative zero is written as plain zero.
        store_le32(out, value == 0.0f ? 0u : std::bit_cast<uint32_t>(value));
    }
}

}  // namespace

std::span<const unsigned char> interleave_samples(std::span<const double* const> channel_buffers,
                                                  std::vector<unsigned char>& buffer,
                                                  int channels, int frames, SampleFormat format) {
    if (!can_write(format) || channels < 1 || frames < 1 ||
        channel_buffers.size() < static_cast<std::size_t>(channels))
        return {};

    const std::size_t element_size = element_size_of(format_row(format));
    std::size_t length =
        static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels) * element_size;
    buffer.resize(length);
    unsigned char* out = buffer.data();
    if (is_float(format))
        interleave_as<float>(channel_buffers, out, channels, frames);
    else if (element_size == sizeof(int8_t))
        interleave_as<int8_t>(channel_buffers, out, channels, frames);
    else if (element_size == sizeof(int16_t))
        interleave_as<int16_t>(channel_buffers, out, channels, frames);
    else
        interleave_as<int32_t>(channel_buffers, out, channels, frames);
    return {buffer.data(), length};
}

int write_samples(OutputFile& out, std::span<const unsigned char> buffer, uint32_t count) {
    const SampleFormat format = out.description.format;
    if (!can_write(format) || !out.file) return 0;
    const SampleFormatRow& row = format_row(format);
    if (buffer.size() / element_size_of(row) < count) return 0;

    // Counted before the write: the header written at close then shows the
    // lost block, and the failure itself is reported through write_failed.
    out.samples_written += count;

    std::size_t length = static_cast<std::size_t>(count) * static_cast<std::size_t>(row.encoded_size);
    // resize keeps the capacity of earlier blocks, so steady state allocates nothing.
    out.encoded.resize(length);
    const unsigned char* in = buffer.data();
    unsigned char* encoded = out.encoded.data();
    if (is_float(format)) {
        encode_float(in, encoded, count);
    } else {
        switch (row.encoded_size) {
            case 1: encode_unsigned_8(in, encoded, count); break;
            case 2: encode_16(in, encoded, count, row.big_endian); break;
            case 3: encode_24(in, encoded, count); break;
            default: encode_32(in, encoded, count); break;
        }
    }

    if (length != 0 && std::fwrite(encoded, 1, length, out.file.get()) != length) {
        out.write_failed = true;
        return 0;
    }
    if (!start_write_back_when_due(out.file.get(), out.unsynced_bytes, length)) {
        out.write_failed = true;
        return 0;
    }
    return 1;
}
