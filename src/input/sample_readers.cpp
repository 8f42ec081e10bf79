#include "input/audio_input.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>

#include "audio/byte_order.h"
#include "input/input_stream.h"
#include "audio/channel_limit.h"
#include "run/console.h"

namespace {

// A frame size comes from the file: this bounds the buffer of one call
// whatever the channel count says. A block of 16384 frames of the most
// channels a file may have, 32 bits each (4 MiB), is read in one call, so
// that every channel gets the blocks its mono file would.
constexpr size_t largest_read_bytes = size_t{16384} * max_channels * 4;

// The fast analysis asks for byte positions spread over the file; they are
// rounded down to a frame start counted from the first sample byte, so that
// reading never begins inside a frame whatever the header length.
void seek_to_frame(ReaderState& state, int64_t position, int64_t frame_size) {
    // Pipes read on from where they are: a failed seek could cost buffered bytes.
    if (!is_seekable_input(state.file)) return;
    const uint64_t frame = position > state.data_start
                               ? static_cast<uint64_t>((position - state.data_start) / frame_size)
                               : 0;
    if (fseeko(state.file, state.data_start + static_cast<int64_t>(frame) * frame_size, SEEK_SET) == 0)
        state.next_frame = frame;
}

// Frames of this call: the bytes that arrived in whole frames, held to what
// remains of the data from the frame the read began at.
int64_t frames_of_call(ReaderState& state, size_t bytes_read, int64_t frame_size) {
    const uint64_t arrived = bytes_read / static_cast<uint64_t>(frame_size);
    uint64_t frames = arrived;
    if (state.frame_count != 0 || state.holds_no_frames) {
        const uint64_t remaining = state.next_frame < state.frame_count ? state.frame_count - state.next_frame : 0;
        frames = std::min(frames, remaining);
    }
    state.next_frame += arrived;
    state.frames_delivered += frames;
    return static_cast<int64_t>(frames);
}

// One bulk read into the reused scratch buffer. Result: bytes that arrived.
size_t fill_scratch(ReaderState& state, int frames, int64_t frame_size, bool seek, int64_t position,
                    int& frames_asked) {
    const int64_t most = std::max<int64_t>(1, static_cast<int64_t>(largest_read_bytes) / frame_size);
    frames_asked = static_cast<int>(std::min<int64_t>(frames, most));
    state.scratch.resize(static_cast<size_t>(frames_asked * frame_size));
    if (seek) seek_to_frame(state, position, frame_size);
    errno = 0;
    const size_t got = std::fread(state.scratch.data(), 1, state.scratch.size(), state.file);
    // A failed read ends the data like the end of the file does; the caller
    // must be able to tell the two apart before it replaces anything.
    if (got < state.scratch.size() && std::ferror(state.file) && state.read_error == 0)
        state.read_error = errno != 0 ? errno : EIO;
    return got;
}

// The per-sample loops, one instance per stored format, so the format is
// decided once per call and never per sample.
template <typename Decode>
void deinterleave(const unsigned char* bytes, std::span<double* const> channel_buffers, int frames,
                  int channels, int width, Decode decode) {
    if (channels == 1) {
        double* mono = channel_buffers[0];
        for (int i = 0; i < frames; ++i, bytes += width) mono[i] = decode(bytes);
    } else if (channels == 2) {
        double* left = channel_buffers[0];
        double* right = channel_buffers[1];
        for (int i = 0; i < frames; ++i, bytes += 2 * width) {
            left[i] = decode(bytes);
            right[i] = decode(bytes + width);
        }
    } else {
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c, bytes += width) channel_buffers[static_cast<size_t>(c)][i] = decode(bytes);
    }
}

bool usable(const ReaderState& state, std::span<double* const> channel_buffers, int frames) {
    return state.file != nullptr && state.channels > 0 && frames > 0 &&
           channel_buffers.size() >= static_cast<size_t>(state.channels);
}

}  // namespace

int read_pcm_frames(ReaderState& state, std::span<double* const> channel_buffers, int frames, bool seek,
                    int64_t position) {
    const int width = state.bits_per_sample / 8;
    if (!usable(state, channel_buffers, frames)) return 0;
    if (width <= 0) {
        console_printf("Internal error: attempt to read unsupported bitdepth %d\n", state.bits_per_sample);
        return 0;
    }
    const int channels = state.channels;
    const int64_t frame_size = int64_t{width} * channels;

    int frames_asked = 0;
    const size_t bytes_read = fill_scratch(state, frames, frame_size, seek, position, frames_asked);
    const int64_t n = frames_of_call(state, bytes_read, frame_size);
    if (n <= 0) return static_cast<int>(n);
    const int count = static_cast<int>(n);
    const unsigned char* bytes = state.scratch.data();

    switch (state.bits_per_sample) {
    case 8:
        if (state.signed_8bit)
            deinterleave(bytes, channel_buffers, count, channels, 1,
                         [](const unsigned char* p) { return sign_extend(p[0], 8) * 0x1p-7; });
        else
            deinterleave(bytes, channel_buffers, count, channels, 1,
                         [](const unsigned char* p) { return (int{p[0]} - 128) * 0x1p-7; });
        return count;
    case 16:
        if (state.big_endian)
            deinterleave(bytes, channel_buffers, count, channels, 2,
                         [](const unsigned char* p) { return sign_extend(load_be16(p), 16) * 0x1p-15; });
        else
            deinterleave(bytes, channel_buffers, count, channels, 2,
                         [](const unsigned char* p) { return sign_extend(load_le16(p), 16) * 0x1p-15; });
        return count;
    case 24:
        if (state.big_endian) {
            console_printf("Big endian 24 bit PCM data is not currently supported, aborting.\n");
            return 0;
        }
        deinterleave(bytes, channel_buffers, count, channels, 3,
                     [](const unsigned char* p) { return sign_extend(load_le24(p), 24) * 0x1p-23; });
        return count;
    case 32:
        if (state.big_endian) {
            console_printf("Big endian 32 bit PCM data is not currently supported, aborting.\n");
            return 0;
        }
        deinterleave(bytes, channel_buffers, count, channels, 4,
                     [](const unsigned char* p) { return sign_extend(load_le32(p), 32) * 0x1p-31; });
        return count;
    default:
        console_printf("Internal error: attempt to read unsupported bitdepth %d\n", state.bits_per_sample);
        return 0;
    }
}

int read_float_frames(ReaderState& state, std::span<double* const> channel_buffers, int frames, bool seek,
                      int64_t position) {
    if (!usable(state, channel_buffers, frames)) return 0;
    const int channels = state.channels;
    const int64_t frame_size = int64_t{4} * channels;

    int frames_asked = 0;
    const size_t bytes_read = fill_scratch(state, frames, frame_size, seek, position, frames_asked);
    const int64_t n = frames_of_call(state, bytes_read, frame_size);
    if (n <= 0) return static_cast<int>(n);
    const int count = static_cast<int>(n);

    // NaN and infinity would poison the loudness filters for the rest of the
    // track and reach undefined integer conversions when the gain is applied.
    uint64_t replaced = 0;
    deinterleave(state.scratch.data(), channel_buffers, count, channels, 4, [&replaced](const unsigned char* p) {
        const float value = std::bit_cast<float>(load_le32(p));
        const bool finite = std::isfinite(value);
        replaced += finite ? 0 : 1;
        return finite ? static_cast<double>(value) : 0.0;
    });
    state.nonfinite_replaced += replaced;
    return count;
}
