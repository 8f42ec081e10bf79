#include "container/aiff.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "container/chunk_copy.h"
#include "audio/byte_order.h"
#include "input/input_stream.h"
#include "run/console.h"

namespace {

// Channels, frames, bits, the 80-bit rate and the AIFF-C compression type;
// the compression name after them is never looked at.
constexpr size_t comm_bytes_used = 22;

// The start of an SSND body: where its samples begin and how they are blocked.
struct SoundChunk {
    int64_t chunk_offset = 0;        // of the chunk header
    uint32_t size = 0;               // body size as declared (8 or more)
    uint32_t sample_offset = 0;
    uint32_t block_size = 0;
    int64_t cursor_after_fields = 0; // the cursor's offset right after the two fields
    off_t stream_after_fields = -1;  // the stream's, to come back to it (seekable streams)
};

// Reads the offset and block size that open an SSND body. false after the message.
bool read_sound_fields(InputCursor& in, const ChunkHeader& chunk, SoundChunk& sound) {
    if (chunk.size < 8) {
        console_printf("Warning: Corrupted SSND chunk in AIFF header\n");
        return false;
    }
    unsigned char fields[8];
    if (in.read(fields, 8) < 8) {
        console_printf("Warning: Unexpected EOF reading AIFF header\n");
        return false;
    }
    sound.chunk_offset = in.offset - 16;  // the header and the two fields are read
    sound.size = chunk.size;
    sound.sample_offset = load_be32(fields);
    sound.block_size = load_be32(fields + 4);
    sound.cursor_after_fields = in.offset;
    sound.stream_after_fields = ftello(in.file);
    return true;
}

// Passes over chunks until COMM. An SSND chunk met on the way is legal (the
// sound data may come first); its fields are kept for later, which needs a
// stream that can seek back to it. nullopt: refused, the reason printed.
std::optional<ChunkSearch> find_common_chunk(InputCursor& in, ChunkHeader& chunk,
                                             std::optional<SoundChunk>& early_sound) {
    for (;;) {
        if (!read_chunk_header(in, chunk, true)) return ChunkSearch::no_header;
        if (chunk.is("COMM")) return ChunkSearch::found;
        uint64_t rest = chunk.padded_size();
        if (chunk.is("SSND") && !early_sound) {
            if (!is_seekable_input(in.file)) {
                console_printf("Warning: AIFF sound data before the common chunk can only be read from a "
                                       "file, not from a pipe\n");
                return std::nullopt;
            }
            SoundChunk sound;
            if (!read_sound_fields(in, chunk, sound)) return std::nullopt;
            early_sound = sound;
            rest -= 8;
        }
        if (!in.skip(rest)) return ChunkSearch::skip_failed;
    }
}

// The frames to read: what COMM declares, held to what the SSND chunk holds
// (the bytes of chunks after it are no samples) and to what a regular file
// holds.
void bound_frame_count(std::FILE* file, const SoundChunk& sound, uint32_t comm_frames, uint64_t frame_size,
                       AudioInfo& info, ReaderState& state) {
    const uint64_t after_fields = uint64_t{sound.size} - 8;
    uint64_t data_bytes = after_fields > sound.sample_offset ? after_fields - sound.sample_offset : 0;
    const uint64_t ssnd_frames = data_bytes / frame_size;
    if (const std::optional<uint64_t> available = bytes_to_end(file); available && data_bytes > *available) {
        info.missing_data_bytes = data_bytes - *available;
        data_bytes = *available;
    }
    const auto held = static_cast<uint32_t>(std::min<uint64_t>(data_bytes / frame_size, UINT32_MAX));
    if (comm_frames > ssnd_frames) info.declared_frames = comm_frames;
    // 0 in COMM is what writers that cannot go back leave there: not a count.
    const uint32_t frames = comm_frames == 0 ? held : std::min(comm_frames, held);
    info.frame_count = frames;
    state.frame_count = frames;
    state.holds_no_frames = frames == 0;
}


// ---- Writing

constexpr uint64_t largest_chunk_size = 0xFFFFFFFFu;
constexpr uint32_t comm_body_length = 18;

bool put_container_header(ChunkSink& sink, const DeclaredSizes& sizes) {
    unsigned char form[12];
    store_id(form, "FORM");
    store_be32(form + 4, sizes.container);
    store_id(form + 8, "AIFF");
    return put_made(sink, form, sizeof form);
}

// A plain AIFF common chunk: channels, frames, bits and rate.
bool put_common_chunk(ChunkSink& sink, const DeclaredSizes& sizes) {
    const OutputDescription& description = sink.out.description;
    unsigned char comm[8 + comm_body_length];
    store_id(comm, "COMM");
    store_be32(comm + 4, comm_body_length);
    store_be16(comm + 8, static_cast<uint32_t>(description.channels));
    store_be32(comm + 10, static_cast<uint32_t>(sizes.frames));
    store_be16(comm + 14, static_cast<uint32_t>(format_row(description.format).bits_per_sample));
    encode_sample_rate(description.sample_rate, comm + 16);
    sink.out.frame_count_at = next_offset(sink) + 10;
    return put_made(sink, comm, sizeof comm);
}

// The SSND header with offset and block size 0: the samples follow at once.
bool put_sound_header(ChunkSink& sink, const DeclaredSizes& sizes) {
    unsigned char ssnd[16] = {};
    store_id(ssnd, "SSND");
    store_be32(ssnd + 4, sizes.sound);
    sink.out.sound_size_at = next_offset(sink) + 4;
    return put_made(sink, ssnd, sizeof ssnd);
}

// For inputs of another container: 54 bytes, COMM then SSND.
bool put_plain_header(ChunkSink& sink, const DeclaredSizes& sizes) {
    return put_container_header(sink, sizes) && put_common_chunk(sink, sizes) && put_carried_chunks(sink) &&
           put_sound_header(sink, sizes);
}

// The output is plain AIFF, whose samples' byte order the form type says:
// AIFF-C's version chunk does not belong in it, and a common chunk behind
// the sound data moves ahead of it, where every reader finds it first.
bool dropped_from_aiff(const ChunkHeader& chunk, int64_t at, const KeptLayout& layout) {
    return at == layout.format_chunk || chunk.is("FVER");
}

// An AIFF output of an AIFF input: the chunks before SSND as the input has
// them, with a new common chunk in the old one's place.
bool put_kept_header(ChunkSink& sink, const KeptLayout& layout, const DeclaredSizes& sizes) {
    if (!put_container_header(sink, sizes)) return false;
    bool common_written = false;
    int64_t at = 12;
    while (at < layout.sound_chunk) {
        unsigned char bytes[8];
        if (!read_input(sink.input, at, bytes, sizeof bytes)) return false;
        const ChunkHeader chunk = parse_chunk_header(bytes, true);
        const int64_t next = at + 8 + static_cast<int64_t>(chunk.padded_size());
        if (at == layout.format_chunk) {
            if (!put_common_chunk(sink, sizes)) return false;
            common_written = true;
        } else if (!dropped_from_aiff(chunk, at, layout) && !put_input_chunk(sink, chunk, at, next, true)) {
            return false;
        }
        at = next;
    }
    // A walk that does not land on the sound chunk is not the reader's.
    if (at != layout.sound_chunk) {
        errno = EINVAL;
        return false;
    }
    if (!common_written && !put_common_chunk(sink, sizes)) return false;
    return put_sound_header(sink, sizes);
}

bool begin(OutputFile&, const KeptLayout*, std::FILE*) { return true; }

bool put_header(ChunkSink& sink, const KeptLayout* kept, const DeclaredSizes& sizes) {
    return kept ? put_kept_header(sink, *kept, sizes) : put_plain_header(sink, sizes);
}

std::optional<DeclaredSizes> sizes_of(const OutputFile&, uint64_t length, uint64_t data_bytes, uint64_t frames) {
    const uint64_t sound = data_bytes + 8;
    if (length < 8 || length - 8 > largest_chunk_size || sound > largest_chunk_size || frames > largest_chunk_size) {
        errno = EFBIG;
        return std::nullopt;
    }
    return DeclaredSizes{static_cast<uint32_t>(length - 8), static_cast<uint32_t>(sound), frames, 0, 0};
}

// An empty sound chunk: a file output gets its sizes at close.
std::optional<DeclaredSizes> unknown_sizes(const OutputFile& out, uint64_t header_length) {
    return sizes_of(out, header_length, 0, 0);
}

bool store_sizes(OutputFile& out, const DeclaredSizes& sizes) {
    const auto store32_at = [&](uint64_t at, uint32_t value) {
        unsigned char field[4];
        store_be32(field, value);
        return fseeko(out.file.get(), static_cast<off_t>(at), SEEK_SET) == 0 && write_all(out, field, sizeof field);
    };
    return store32_at(4, sizes.container) && store32_at(out.sound_size_at, sizes.sound) &&
           store32_at(out.frame_count_at, static_cast<uint32_t>(sizes.frames));
}

// The input's chunks behind its sound data, but for those dropped_from_aiff
// names. Bytes that do not form a whole chunk (a tail cut short, or no chunk
// at all) are carried as they are.
std::optional<uint64_t> copy_trailing_chunks(std::FILE* input, OutputFile& out, const KeptLayout& layout) {
    const std::optional<int64_t> input_end = input_length(input);
    if (!input_end) return std::nullopt;
    ChunkSink sink{out, input, false};
    for (int64_t at = layout.sound_end; at < *input_end;) {
        unsigned char bytes[8];
        if (*input_end - at < 8) {
            if (!put_copied(sink, at, *input_end)) return std::nullopt;
            break;
        }
        if (!read_input(input, at, bytes, sizeof bytes)) return std::nullopt;
        const ChunkHeader chunk = parse_chunk_header(bytes, true);
        const int64_t next = at + 8 + static_cast<int64_t>(chunk.padded_size());
        if (next > *input_end) {
            if (!put_copied(sink, at, *input_end)) return std::nullopt;
            break;
        }
        if (!dropped_from_aiff(chunk, at, layout) && !put_input_chunk(sink, chunk, at, next, true)) return std::nullopt;
        at = next;
    }
    if (!flush_run(sink)) return std::nullopt;
    return sink.length;
}

// Markers of MARK after frames: each is an id (2 bytes), a position in
// frames (4) and a name as a Pascal string padded to an even length. The
// loops of INST name markers, so they are counted with them.
PositionsPastEnd positions_past_end(std::FILE* input, const KeptLayout& layout, uint64_t frames) {
    PositionsPastEnd past;
    for_each_kept_chunk(input, layout.sound_chunk, layout.sound_end, true, [&](const ChunkHeader& chunk, int64_t body) {
        if (!chunk.is("MARK") || chunk.size < 2) return;
        std::vector<unsigned char> bytes(chunk.size);
        if (!read_input(input, body, bytes.data(), bytes.size())) return;
        const uint32_t count = load_be16(bytes.data());
        std::size_t at = 2;
        for (uint32_t i = 0; i < count && at + 7 <= bytes.size(); ++i) {
            if (load_be32(bytes.data() + at + 2) > frames) ++past.markers;
            const std::size_t name = 1 + bytes[at + 6];
            at += 6 + name + (name & 1u);
        }
    });
    return past;
}

}  // namespace

const ContainerWriter aiff_writer = {begin,       put_header,           sizes_of, unknown_sizes,
                                     store_sizes, copy_trailing_chunks, nullptr,  positions_past_end};

// The 80-bit extended rate: 15-bit exponent with bias 16383, then a 64-bit
// mantissa whose leading bit is explicit (hence 16383 + 63). The sign is
// ignored.
int decode_sample_rate(const unsigned char b[10]) {
    const int exponent = (b[0] & 127) << 8 | b[1];
    if (exponent == 32767) return 0;
    const uint32_t high = load_be32(b + 2);
    const uint32_t low = load_be32(b + 6);
    const double rate = std::ldexp(std::ldexp(static_cast<double>(high), 32) + low, exponent - 16446);
    if (!(rate < 2147483648.0)) return 0;
    return static_cast<int>(rate);
}


void encode_sample_rate(int sample_rate, unsigned char bytes[10]) {
    double r = static_cast<double>(static_cast<uint32_t>(sample_rate));
    uint32_t exponent = 16383 + 31;  // while the integer part fills the top mantissa word
    if (r > 0)
        while (r < 2147483648.0) {
            --exponent;
            r *= 2.0;
        }
    const auto high = static_cast<uint32_t>(r);
    const auto low = static_cast<uint32_t>((r - high) * 4294967296.0);
    store_be16(bytes, exponent);
    store_be32(bytes + 2, high);
    store_be32(bytes + 6, low);
}

int aiff_identify(std::span<const unsigned char> bytes) {
    return bytes.size() >= 12 && std::memcmp(bytes.data(), "FORM", 4) == 0 &&
           std::memcmp(bytes.data() + 8, "AIF", 3) == 0 && (bytes[11] == 'C' || bytes[11] == 'F');
}

int aiff_open(std::FILE* file, AudioInfo& info, std::span<const unsigned char> bytes) {
    ReaderState state;
    InputCursor in{file, 12};
    const bool is_aifc = bytes.size() >= 12 && bytes[11] == 'C';

    ChunkHeader chunk;
    std::optional<SoundChunk> early_sound;
    const std::optional<ChunkSearch> comm_search = find_common_chunk(in, chunk, early_sound);
    if (!comm_search) return 0;
    if (*comm_search != ChunkSearch::found) {
        if (*comm_search == ChunkSearch::no_header)
            console_printf("Warning: Unexpected EOF in AIFF chunk\n");
        console_printf("Warning: No common chunk found in AIFF file\n");
        return 0;
    }

    const uint32_t comm_size = chunk.size;
    const int64_t comm_offset = in.offset - 8;
    if (comm_size < 18) {
        console_printf("Warning: Truncated common chunk in AIFF header\n");
        return 0;
    }
    unsigned char comm[comm_bytes_used] = {};
    const size_t comm_read = std::min<size_t>(comm_size, comm_bytes_used);
    if (in.read(comm, comm_read) < comm_read || !in.skip(comm_size - comm_read)) {
        console_printf("Warning: Unexpected EOF in reading AIFF header\n");
        return 0;
    }
    // Compression names make odd COMM sizes; the pad byte precedes the next
    // chunk, and a stream that ends here meets its end in the SSND search.
    if ((comm_size & 1u) != 0) in.skip(1);

    const int channels = sign_extend(load_be16(comm), 16);
    const uint32_t comm_frames = load_be32(comm + 2);
    const int bits = sign_extend(load_be16(comm + 6), 16);
    const int sample_rate = decode_sample_rate(comm + 8);

    state.big_endian = 1;
    info.big_endian = true;

    if (is_aifc) {
        if (comm_size < 22) {
            console_printf("Warning: AIFF-C header truncated.\n");
            return 0;
        }
        const unsigned char* compression = comm + 18;
        if (std::memcmp(compression, "sowt", 4) == 0) {
            state.big_endian = 0;
            info.big_endian = false;
        } else if (std::memcmp(compression, "NONE", 4) != 0) {
            console_printf("Warning: Can't handle compressed AIFF-C (%c%c%c%c)\n", compression[0],
                           compression[1], compression[2], compression[3]);
            return 0;
        }
    }

    SoundChunk sound;
    if (early_sound) {
        sound = *early_sound;
        if (fseeko(file, sound.stream_after_fields, SEEK_SET) != 0) {
            console_printf("Warning: Unexpected EOF reading AIFF header\n");
            return 0;
        }
        in.offset = sound.cursor_after_fields;
    } else {
        const ChunkSearch ssnd_search = find_chunk(in, "SSND", true, chunk);
        if (ssnd_search != ChunkSearch::found) {
            if (ssnd_search == ChunkSearch::no_header)
                console_printf("Warning: Unexpected EOF in AIFF chunk\n");
            console_printf("Warning: No SSND chunk found in AIFF file\n");
            return 0;
        }
        if (!read_sound_fields(in, chunk, sound)) return 0;
    }
    const uint32_t sample_offset = sound.sample_offset;
    const uint32_t block_size = sound.block_size;
    if (block_size != 0 || (bits != 8 && bits != 16)) {
        console_printf("Warning: Quelvane does not support this type of AIFF/AIFC file\n Must be 8 or 16 bit PCM.\n");
        return 0;
    }
    // The readers divide by the frame size.
    if (channels < 1) {
        console_printf("Warning: AIFF file has no channels\n");
        return 0;
    }

    info.channels = channels;
    info.read = read_pcm_frames;
    info.bits_per_sample = bits;
    if (bits == 8)
        info.sample_format = is_aifc ? SampleFormat::aifc_signed_8 : SampleFormat::aiff_signed_8;
    else if (!info.big_endian)
        info.sample_format = SampleFormat::aiff_signed_16_little_endian;
    else
        info.sample_format = is_aifc ? SampleFormat::aifc_signed_16 : SampleFormat::aiff_signed_16;
    info.sample_rate = sample_rate;
    if (info.keep_header && is_seekable_input(file)) {
        KeptLayout& layout = info.layout;
        layout.kept = true;
        layout.container = Container::aiff;
        layout.format_chunk = comm_offset;
        layout.format_size = comm_size;
        layout.sound_chunk = sound.chunk_offset;
        layout.sound_size = sound.size;
        layout.sound_end = sound.chunk_offset + 8 + static_cast<int64_t>(padded(sound.size));
    }

    state.frames_delivered = 0;
    state.channels = static_cast<int16_t>(channels);
    state.bits_per_sample = static_cast<int16_t>(bits);
    state.file = file;
    state.signed_8bit = true;
    // A stream that ends inside the offset still opens; the reader then finds
    // nothing to deliver.
    in.skip(sample_offset);
    state.data_start = in.offset;
    if (info.layout.kept) info.layout.first_sample_byte = in.offset;
    bound_frame_count(file, sound, comm_frames, static_cast<uint64_t>(channels) * static_cast<uint64_t>(bits / 8),
                      info, state);
    info.reader_state = std::move(state);
    return 1;
}
