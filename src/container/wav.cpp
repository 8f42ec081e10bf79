#include "container/wav.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "container/chunk_copy.h"
#include "audio/byte_order.h"
#include "input/input_stream.h"
#include "run/console.h"

static_assert(std::numeric_limits<double>::is_iec559, "the gain chunk holds an IEEE 754 double");

namespace {

// The plain tags are the format table's; extensible is a layout, not a format.
constexpr uint16_t tag_pcm = format_row(SampleFormat::wav_signed_16).wav_tag;
constexpr uint16_t tag_float = format_row(SampleFormat::wav_float_32).wav_tag;
constexpr uint16_t tag_extensible = 0xFFFE;

constexpr std::size_t plain_fmt_fields = 16;
// Only the first 40 bytes of a fmt body are looked at: the extensible layout.
constexpr std::size_t extensible_fmt_fields = 40;

// KSDATAFORMAT_SUBTYPE_PCM and _IEEE_FLOAT in the file's GUID byte order
// (first three groups little-endian): the plain format tag in the first two
// bytes, then a tail both share.
constexpr unsigned char subformat_guid_tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                   0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The plain format tag a subformat GUID stands for; 0 for any other GUID.
uint32_t subformat_tag(const unsigned char guid[16]) {
    const uint32_t tag = load_le16(guid);
    if ((tag != tag_pcm && tag != tag_float) || std::memcmp(guid + 2, subformat_guid_tail, 14) != 0) return 0;
    return tag;
}

constexpr std::size_t gain_chunk_length = 16;

// What streaming writers declare for sizes not known when the header goes out.
constexpr uint32_t unknown_size = 0xFFFFFFFFu;
constexpr uint64_t largest_chunk_size = 0xFFFFFFFFu;

constexpr uint32_t ds64_fixed_bytes = 28;
constexpr uint32_t ds64_entry_bytes = 12;
// ds64: riffSize, dataSize and sampleCount (64 bits each), then the table length.
constexpr std::size_t ds64_sizes_length = 24;
// Each entry names one chunk over 4 GiB: real files have none or a few.
constexpr uint32_t ds64_most_entries = 1024;

// ---- Reading

// Where the writer finds the parts it rebuilds, on inputs it can copy the
// rest of.
void record_layout(std::FILE* file, AudioInfo& info, const KeptLayout& found) {
    if (!is_seekable_input(file)) return;
    KeptLayout& layout = info.layout;
    layout = found;
    layout.kept = true;
    layout.container = Container::wav;
    // A ds64 data size is 64 bits wide: held below any offset a file can have.
    layout.sound_end = found.first_sample_byte + static_cast<int64_t>(std::min<uint64_t>(found.sound_size, INT64_MAX / 2));
    if (found.sound_size == 0) {
        const std::optional<uint64_t> rest = bytes_to_end(file);
        layout.sound_end = found.first_sample_byte + static_cast<int64_t>(rest.value_or(0));
    }
}

// bits is one of 8, 16, 24 and 32, as checked by the opener.
SampleFormat wav_sample_format(uint32_t bits, bool is_float) {
    if (is_float) return SampleFormat::wav_float_32;
    switch (bits) {
        case 8: return SampleFormat::wav_unsigned_8;
        case 16: return SampleFormat::wav_signed_16;
        case 24: return SampleFormat::wav_signed_24;
        default: return SampleFormat::wav_signed_32;
    }
}

bool is_rf64(std::span<const unsigned char> bytes) {
    return bytes.size() >= 4 && (std::memcmp(bytes.data(), "RF64", 4) == 0 || std::memcmp(bytes.data(), "BW64", 4) == 0);
}

// The ds64 chunk, which must come first in an RF64 or BW64 file. false when
// it is missing or unreadable (the reason has been printed).
bool read_ds64(InputCursor& in, Ds64Sizes& ds64) {
    ChunkHeader chunk;
    if (!read_chunk_header(in, chunk, false) || !chunk.is("ds64")) {
        console_printf("Warning: Failed to find ds64 chunk in reading RF64 header\n");
        return false;
    }
    unsigned char fixed[ds64_fixed_bytes];
    if (chunk.size < ds64_fixed_bytes || in.read(fixed, ds64_fixed_bytes) < ds64_fixed_bytes) {
        console_printf("Warning: Unrecognised ds64 chunk in RF64 header\n");
        return false;
    }
    ds64.riff_size = load_le64(fixed);
    ds64.data_size = load_le64(fixed + 8);
    ds64.sample_count = load_le64(fixed + 16);
    const uint32_t entries = load_le32(fixed + 24);
    if (entries > ds64_most_entries || entries > (chunk.size - ds64_fixed_bytes) / ds64_entry_bytes) {
        console_printf("Warning: Unrecognised ds64 chunk in RF64 header\n");
        return false;
    }
    for (uint32_t i = 0; i < entries; ++i) {
        unsigned char entry[ds64_entry_bytes];
        if (in.read(entry, ds64_entry_bytes) < ds64_entry_bytes) {
            console_printf("Warning: Unexpected EOF in reading WAV header\n");
            return false;
        }
        Ds64Sizes::Entry& kept = ds64.table.emplace_back();
        std::memcpy(kept.id, entry, 4);
        kept.size = load_le64(entry + 4);
    }
    const uint64_t rest = padded(chunk.size) - ds64_fixed_bytes - uint64_t{entries} * ds64_entry_bytes;
    if (!in.skip(rest)) {
        console_printf("Warning: Unexpected EOF in reading WAV header\n");
        return false;
    }
    return true;
}

// What the walk over the chunks before the data found besides fmt and data.
struct ChunksMet {
    bool gain_looked_for;   // standard input never has its gain chunk recognised
    int64_t gain_at = -1;   // offset of the gain chunk's header; -1 when none was met
    double gain_value = 0.0;
    int64_t fact_at = -1;   // offset of the first fact chunk's header
};

// Passes over chunks until one with the given id, as find_chunk does,
// noting a fact chunk and taking the value of a gain chunk met on the way.
// The first gain chunk of a file is the one this program wrote; a second one
// is no file it wrote, and the file is refused (nullopt, the reason
// printed). after_fmt: the walk starts right behind the fmt chunk, where
// this program puts its gain chunk, and a file ending there is told of on
// its own.
std::optional<ChunkSearch> find_wav_chunk(InputCursor& in, const char* id, ChunkHeader& chunk, ChunksMet& met,
                                          bool after_fmt) {
    for (bool first = true;; first = false) {
        const int64_t header_at = in.offset;
        if (!read_chunk_header(in, chunk, false)) {
            if (first && after_fmt && met.gain_looked_for)
                console_printf("Warning: Unexpected EOF in reading WAV header (3)\n");
            return ChunkSearch::no_header;
        }
        if (chunk.is(id)) return ChunkSearch::found;
        uint64_t body = padded(in.body_size(chunk));
        if (chunk.is("fact") && chunk.size >= 4 && met.fact_at < 0) met.fact_at = header_at;
        if (met.gain_looked_for && chunk.is("gain") && chunk.size >= 8) {
            if (met.gain_at >= 0) {
                console_printf("Warning: A second gain chunk in WAV header: the file is damaged\n");
                return std::nullopt;
            }
            unsigned char value[8] = {};
            if (in.read(value, 8) < 8) return ChunkSearch::skip_failed;
            met.gain_at = header_at;
            met.gain_value = decode_stored_scale(value);
            body -= 8;
        }
        if (!in.skip(body)) return ChunkSearch::skip_failed;
    }
}

// ---- Writing

// A non-PCM fmt chunk has the extension size field, and its data a fact
// chunk with the frame count.
constexpr std::size_t non_pcm_fmt_fields = 18;
constexpr std::size_t fact_chunk_length = 12;

bool is_pcm(const OutputDescription& description) {
    return format_row(description.format).wav_tag == tag_pcm;
}

// The fmt fields this writer sets: the 16 plain bytes and, in the extensible
// layout, the extension size, the valid bits and the subformat; the channel
// mask between them stays the input's.
void store_format_fields(unsigned char* body, const OutputDescription& description, bool extensible) {
    const SampleFormatRow& format = format_row(description.format);
    const auto channels = static_cast<uint32_t>(description.channels);
    const auto rate = static_cast<uint32_t>(description.sample_rate);
    const auto bits = static_cast<uint32_t>(format.bits_per_sample);
    store_le16(body, extensible ? tag_extensible : format.wav_tag);
    store_le16(body + 2, channels);
    store_le32(body + 4, rate);
    store_le32(body + 8, channels * rate * bits / 8);
    store_le16(body + 12, channels * bits / 8);
    store_le16(body + 14, bits);
    if (!extensible) return;
    store_le16(body + 16, extensible_fmt_fields - 18);
    store_le16(body + 18, bits);
    store_le16(body + 24, format.wav_tag);
    std::memcpy(body + 26, subformat_guid_tail, sizeof subformat_guid_tail);
}

void store_gain_chunk(unsigned char* at, double scale) {
    store_id(at, "gain");
    store_le32(at + 4, 8);
    encode_stored_scale(scale, at + 8);
}

bool put_container_header(ChunkSink& sink, const DeclaredSizes& sizes) {
    unsigned char riff[12];
    std::memcpy(riff, sink.out.container_id.data(), 4);
    store_le32(riff + 4, sizes.container);
    store_id(riff + 8, "WAVE");
    return put_made(sink, riff, sizeof riff);
}

void store_ds64_sizes(unsigned char* at, const DeclaredSizes& sizes) {
    store_le64(at, sizes.riff);
    store_le64(at + 8, sizes.data);
    store_le64(at + 16, sizes.frames);
}

// The ds64 chunk of an RF64 output, right after "WAVE": the input's own
// (an RF64 input) with new sizes and its table kept, a leading JUNK chunk of
// the input renamed, its size kept, or else a new one with an empty table.
// Result: the input offset the chunks to keep go on from (12 when nothing
// of the input took ds64's place), or nullopt on failure.
std::optional<int64_t> put_ds64(ChunkSink& sink, const KeptLayout* layout, const DeclaredSizes& sizes) {
    unsigned char chunk[8 + ds64_fixed_bytes] = {};
    if (layout) {
        if (!read_input(sink.input, 12, chunk, 8)) return std::nullopt;
        const uint32_t size = load_le32(chunk + 4);
        const int64_t end = 20 + static_cast<int64_t>(padded(size));
        const bool fits = size >= ds64_fixed_bytes && end <= layout->format_chunk;
        if (layout->rf64 && (!fits || std::memcmp(chunk, "ds64", 4) != 0)) {
            errno = EINVAL;
            return std::nullopt;
        }
        if (fits && (layout->rf64 || std::memcmp(chunk, "JUNK", 4) == 0)) {
            // The table length of a JUNK chunk's bytes is no table: it becomes 0.
            const std::size_t made = 8 + (layout->rf64 ? ds64_sizes_length : ds64_fixed_bytes);
            store_id(chunk, "ds64");
            store_ds64_sizes(chunk + 8, sizes);
            sink.out.ds64_sizes_at = next_offset(sink) + 8;
            if (!put_made(sink, chunk, made) || !put_copied(sink, 12 + static_cast<int64_t>(made), end))
                return std::nullopt;
            return end;
        }
    }
    store_id(chunk, "ds64");
    store_le32(chunk + 4, ds64_fixed_bytes);
    store_ds64_sizes(chunk + 8, sizes);
    sink.out.ds64_sizes_at = next_offset(sink) + 8;
    if (!put_made(sink, chunk, sizeof chunk)) return std::nullopt;
    return 12;
}

bool put_data_header(ChunkSink& sink, const DeclaredSizes& sizes) {
    unsigned char data[8];
    store_id(data, "data");
    store_le32(data + 4, sizes.sound);
    sink.out.sound_size_at = next_offset(sink) + 4;
    return put_made(sink, data, sizeof data);
}

// Whether the output sets the loudness fields of a `bext` chunk of this
// version (read from its body at body_at in the input): the first one with
// room for them, of version 2 or later, or any when it is to be raised.
// Notes it in the output; false when the input cannot be read.
bool take_bext(ChunkSink& sink, const ChunkHeader& chunk, int64_t body_at, int64_t end, bool& fills) {
    fills = false;
    OutputFile& out = sink.out;
    if (out.bext_seen || !chunk.is("bext") || chunk.size < bext_fixed_part ||
        body_at + static_cast<int64_t>(bext_fixed_part) > end)
        return true;
    unsigned char version[2];
    if (!read_input(sink.input, body_at + static_cast<int64_t>(bext_version_at), version, sizeof version)) return false;
    out.bext_seen = true;
    fills = load_le16(version) >= 2 || out.description.raise_bext_version;
    out.bext_to_fill = fills;
    out.bext_version = std::max<uint16_t>(load_le16(version), 2);
    return true;
}

// The input's chunks from offset from up to offset to (from on a chunk
// boundary), each as put_input_chunk carries it. The first `bext` chunk
// whose loudness fields this output sets is noted, for close to patch them
// when the audio has been measured.
bool put_kept_chunks(ChunkSink& sink, int64_t from, int64_t to) {
    int64_t cursor = from;
    while (cursor + 8 <= to) {
        unsigned char header[8];
        if (!read_input(sink.input, cursor, header, 8)) return false;
        const ChunkHeader chunk = parse_chunk_header(header, false);
        const int64_t end = std::min<int64_t>(to, cursor + 8 + static_cast<int64_t>(chunk.padded_size()));
        bool fills = false;
        if (!take_bext(sink, chunk, cursor + 8, to, fills)) return false;
        if (fills && !sink.out.description.to_stdout) sink.out.bext_body_at = next_offset(sink) + 8;
        if (!put_input_chunk(sink, chunk, cursor, end, false)) return false;
        cursor = end;
    }
    return put_copied(sink, cursor, to);
}

// The input's fmt chunk with the output's fields; a plain 16-byte one gains
// the extension size (0) when the output is not PCM. Result: the input
// offset after it and its pad, or nullopt (errno EINVAL when the layout is
// not the reader's).
std::optional<int64_t> put_kept_format_chunk(ChunkSink& sink, const KeptLayout& layout) {
    const std::size_t fields = layout.extensible ? extensible_fmt_fields : plain_fmt_fields;
    unsigned char fmt[8 + extensible_fmt_fields] = {};
    if (layout.format_size < fields) {
        errno = EINVAL;
        return std::nullopt;
    }
    if (!read_input(sink.input, layout.format_chunk, fmt, 8 + fields)) return std::nullopt;
    if (std::memcmp(fmt, "fmt ", 4) != 0) {
        errno = EINVAL;
        return std::nullopt;
    }
    store_format_fields(fmt + 8, sink.out.description, layout.extensible);
    std::size_t made = 8 + fields;
    if (layout.format_size == plain_fmt_fields && !is_pcm(sink.out.description)) {
        store_le32(fmt + 4, non_pcm_fmt_fields);
        store_le16(fmt + 8 + plain_fmt_fields, 0);
        made = 8 + non_pcm_fmt_fields;
    }
    const auto fields_end = layout.format_chunk + 8 + static_cast<int64_t>(fields);
    const auto fmt_end = layout.format_chunk + 8 + static_cast<int64_t>(padded(layout.format_size));
    if (!put_made(sink, fmt, made) || !put_copied(sink, fields_end, fmt_end)) return std::nullopt;
    return fmt_end;
}

// A new fact chunk: the frame count of a non-PCM output.
bool put_fact_chunk(ChunkSink& sink, const DeclaredSizes& sizes) {
    unsigned char fact[fact_chunk_length];
    store_id(fact, "fact");
    store_le32(fact + 4, 4);
    store_le32(fact + 8, sizes.fact_frames);
    sink.out.fact_frames_at = next_offset(sink) + 8;
    return put_made(sink, fact, sizeof fact);
}

// The input's fact chunk with the output's frame count; result: the input
// offset after it.
std::optional<int64_t> put_kept_fact_chunk(ChunkSink& sink, const KeptLayout& layout, const DeclaredSizes& sizes) {
    unsigned char header[8];
    if (!read_input(sink.input, layout.fact_chunk, header, sizeof header)) return std::nullopt;
    const int64_t count_at = layout.fact_chunk + 8;
    const int64_t fact_end = count_at + static_cast<int64_t>(padded(load_le32(header + 4)));
    unsigned char count[4];
    store_le32(count, sizes.fact_frames);
    if (!put_copied(sink, layout.fact_chunk, count_at)) return std::nullopt;
    sink.out.fact_frames_at = next_offset(sink);
    if (!put_made(sink, count, sizeof count) || !put_copied(sink, count_at + 4, fact_end)) return std::nullopt;
    return fact_end;
}

// The input's gain chunk, its value the one to record when the description
// asks for that; result: the input offset after it.
std::optional<int64_t> put_kept_gain_chunk(ChunkSink& sink, const KeptLayout& layout) {
    unsigned char header[8];
    if (!read_input(sink.input, layout.gain_chunk, header, sizeof header)) return std::nullopt;
    const int64_t value_at = layout.gain_chunk + 8;
    const int64_t gain_end = value_at + static_cast<int64_t>(padded(load_le32(header + 4)));
    if (!put_copied(sink, layout.gain_chunk, value_at)) return std::nullopt;
    int64_t cursor = value_at;
    if (sink.out.description.update_gain_chunk) {
        unsigned char value[8];
        encode_stored_scale(sink.out.description.stored_scale, value);
        if (!put_made(sink, value, sizeof value)) return std::nullopt;
        cursor += 8;
    }
    if (!put_copied(sink, cursor, gain_end)) return std::nullopt;
    return gain_end;
}

// A WAV output of a WAV input: every chunk before the data as the input has
// it, with the fmt fields of the output, the gain chunk asked for (the
// input's own where it stands, or a new one right after fmt) and the frame
// count in the fact chunk (the input's, or a new one before the data when
// the output is not PCM).
bool put_kept_header(ChunkSink& sink, const KeptLayout& layout, const DeclaredSizes& sizes) {
    const OutputDescription& description = sink.out.description;
    // The walk that counts the header's length comes first; the one that writes it notes the same.
    sink.out.bext_seen = sink.out.bext_to_fill = false;
    sink.out.bext_body_at = 0;
    if (!put_container_header(sink, sizes)) return false;
    std::optional<int64_t> cursor = 12;
    if (sink.out.rf64) {
        cursor = put_ds64(sink, &layout, sizes);
        if (!cursor) return false;
    }
    // The chunks this writer remakes, in the order the input has them.
    enum class Remade { format, gain, fact };
    struct Place {
        int64_t at;
        Remade chunk;
    };
    std::array<Place, 3> places{};
    std::size_t count = 0;
    places[count++] = {layout.format_chunk, Remade::format};
    if (layout.gain_chunk >= 0) places[count++] = {layout.gain_chunk, Remade::gain};
    if (layout.fact_chunk >= 0) places[count++] = {layout.fact_chunk, Remade::fact};
    std::sort(places.begin(), places.begin() + static_cast<std::ptrdiff_t>(count),
              [](const Place& a, const Place& b) { return a.at < b.at; });
    for (std::size_t i = 0; i < count; ++i) {
        if (!put_kept_chunks(sink, *cursor, places[i].at)) return false;
        switch (places[i].chunk) {
            case Remade::format:
                cursor = put_kept_format_chunk(sink, layout);
                if (cursor && layout.gain_chunk < 0 && description.write_gain_chunk) {
                    unsigned char gain[gain_chunk_length];
                    store_gain_chunk(gain, description.stored_scale);
                    if (!put_made(sink, gain, gain_chunk_length)) return false;
                }
                break;
            case Remade::gain: cursor = put_kept_gain_chunk(sink, layout); break;
            case Remade::fact: cursor = put_kept_fact_chunk(sink, layout, sizes); break;
        }
        if (!cursor) return false;
    }
    if (!put_kept_chunks(sink, *cursor, layout.sound_chunk)) return false;
    if (layout.fact_chunk < 0 && !is_pcm(description) && !put_fact_chunk(sink, sizes)) return false;
    return put_data_header(sink, sizes);
}

// For inputs of another container: RIFF, a plain fmt chunk (16 bytes, 18
// with the extension size when not PCM), the gain chunk when asked for, the
// fact chunk of a non-PCM output, and the data chunk header.
bool put_plain_header(ChunkSink& sink, const DeclaredSizes& sizes) {
    const OutputDescription& description = sink.out.description;
    const bool pcm = is_pcm(description);
    const std::size_t fields = pcm ? plain_fmt_fields : non_pcm_fmt_fields;
    unsigned char fmt[8 + non_pcm_fmt_fields] = {};
    store_id(fmt, "fmt ");
    store_le32(fmt + 4, static_cast<uint32_t>(fields));
    store_format_fields(fmt + 8, description, false);
    if (!put_container_header(sink, sizes) || (sink.out.rf64 && !put_ds64(sink, nullptr, sizes)) ||
        !put_made(sink, fmt, 8 + fields))
        return false;
    if (description.write_gain_chunk) {
        unsigned char gain[gain_chunk_length];
        store_gain_chunk(gain, description.stored_scale);
        if (!put_made(sink, gain, sizeof gain)) return false;
    }
    if (!pcm && !put_fact_chunk(sink, sizes)) return false;
    if (!put_carried_chunks(sink)) return false;
    return put_data_header(sink, sizes);
}

bool begin(OutputFile& out, const KeptLayout* kept, std::FILE* input) {
    out.rf64 = kept && kept->rf64;
    if (!out.rf64) return true;
    // The input's own "RF64" or "BW64"; the reader's position is kept.
    const off_t reader_position = ftello(input);
    unsigned char id[4];
    if (reader_position < 0 || !read_input(input, 0, id, sizeof id) || fseeko(input, reader_position, SEEK_SET) != 0)
        return false;
    std::memcpy(out.container_id.data(), id, sizeof id);
    return true;
}

bool put_header(ChunkSink& sink, const KeptLayout* kept, const DeclaredSizes& sizes) {
    return kept ? put_kept_header(sink, *kept, sizes) : put_plain_header(sink, sizes);
}

// Sizes up to out.largest_riff_size fit RIFF's 32-bit fields; RF64 says
// 0xFFFFFFFF in them and has its sizes in ds64.
std::optional<DeclaredSizes> sizes_of(const OutputFile& out, uint64_t length, uint64_t data_bytes, uint64_t frames) {
    const uint64_t largest = std::min(largest_chunk_size, out.largest_riff_size);
    // A fact chunk cannot count further; RF64 readers take ds64's count then.
    const auto fact_frames = static_cast<uint32_t>(std::min<uint64_t>(frames, unknown_size));
    if (length >= 8 && out.rf64)
        return DeclaredSizes{unknown_size, unknown_size, frames, length - 8, data_bytes, fact_frames};
    if (length < 8 || length - 8 > largest || data_bytes > largest) {
        errno = EFBIG;
        return std::nullopt;
    }
    return DeclaredSizes{static_cast<uint32_t>(length - 8), static_cast<uint32_t>(data_bytes), frames, 0, 0,
                         fact_frames};
}

// What streaming writers declare.
std::optional<DeclaredSizes> unknown_sizes(const OutputFile&, uint64_t) {
    return DeclaredSizes{unknown_size, unknown_size, 0, 0, 0, unknown_size};
}

bool store_sizes(OutputFile& out, const DeclaredSizes& sizes) {
    const auto store_at = [&](uint64_t at, const unsigned char* field, std::size_t length) {
        return fseeko(out.file.get(), static_cast<off_t>(at), SEEK_SET) == 0 && write_all(out, field, length);
    };
    unsigned char container[4];
    unsigned char sound[4];
    unsigned char fact_frames[4];
    store_le32(container, sizes.container);
    store_le32(sound, sizes.sound);
    store_le32(fact_frames, sizes.fact_frames);
    unsigned char ds64_sizes[ds64_sizes_length];
    store_ds64_sizes(ds64_sizes, sizes);
    return store_at(4, container, sizeof container) && store_at(out.sound_size_at, sound, sizeof sound) &&
           (!out.rf64 || store_at(out.ds64_sizes_at, ds64_sizes, sizeof ds64_sizes)) &&
           (out.fact_frames_at == 0 || store_at(out.fact_frames_at, fact_frames, sizeof fact_frames));
}

// The input's bytes behind its sample data.
std::optional<uint64_t> copy_trailing_chunks(std::FILE* input, OutputFile& out, const KeptLayout& layout) {
    const std::optional<int64_t> input_end = input_length(input);
    if (!input_end) return std::nullopt;
    int64_t start = layout.sound_end;
    if (start < layout.first_sample_byte || *input_end <= start) return 0;

    // The old data's pad byte is not carried: the new data size decides
    // whether the output needs one. Writers that leave the pad out go
    // straight on with a chunk id, which never begins with a zero byte.
    if (padded(layout.sound_size) != layout.sound_size) {
        unsigned char pad = 0;
        if (!read_input(input, start, &pad, 1)) return std::nullopt;
        if (pad == 0) ++start;
    }
    // Whole chunks as put_input_chunk carries them; bytes that do not form
    // one (a tail cut short, or no chunk at all) as they are.
    ChunkSink sink{out, input, false};
    for (int64_t at = start; at < *input_end;) {
        unsigned char bytes[8];
        if (*input_end - at < 8) {
            if (!put_copied(sink, at, *input_end)) return std::nullopt;
            break;
        }
        if (!read_input(input, at, bytes, sizeof bytes)) return std::nullopt;
        const ChunkHeader chunk = parse_chunk_header(bytes, false);
        const int64_t next = std::min<int64_t>(*input_end, at + 8 + static_cast<int64_t>(chunk.padded_size()));
        // The audio is measured by now: a `bext` chunk here gets its figures as it is copied.
        bool fills = false;
        if (!take_bext(sink, chunk, at + 8, next, fills)) return std::nullopt;
        if (fills && out.description.bext_loudness) {
            unsigned char patched[8 + bext_fixed_part];
            if (!read_input(input, at, patched, sizeof patched)) return std::nullopt;
            patch_bext_body(patched + 8, *out.description.bext_loudness);
            if (!put_made(sink, patched, sizeof patched) ||
                !put_copied(sink, at + static_cast<int64_t>(sizeof patched), next))
                return std::nullopt;
            out.bext_filled = true;
        } else if (!put_input_chunk(sink, chunk, at, next, false)) {
            return std::nullopt;
        }
        at = next;
    }
    if (!flush_run(sink)) return std::nullopt;
    return sink.length;
}

// cue points (dwSampleOffset of each 24-byte point) after frames, and
// sampler loops (start and end, inclusive, of each 24-byte loop behind the
// 36 fixed bytes of smpl) reaching frames.
PositionsPastEnd positions_past_end(std::FILE* input, const KeptLayout& layout, uint64_t frames) {
    PositionsPastEnd past;
    int64_t trailing_from = layout.sound_end;
    if (padded(layout.sound_size) != layout.sound_size) {
        unsigned char pad = 1;
        if (read_input(input, trailing_from, &pad, 1) && pad == 0) ++trailing_from;
    }
    const auto read_field = [&](int64_t at, uint32_t& value) {
        unsigned char bytes[4];
        if (!read_input(input, at, bytes, sizeof bytes)) return false;
        value = load_le32(bytes);
        return true;
    };
    for_each_kept_chunk(input, layout.sound_chunk, trailing_from, false, [&](const ChunkHeader& chunk, int64_t body) {
        uint32_t count = 0;
        if (chunk.is("cue ") && chunk.size >= 4 && read_field(body, count)) {
            for (uint64_t i = 0; i < count && 4 + (i + 1) * 24 <= chunk.size; ++i) {
                uint32_t offset = 0;
                if (read_field(body + 4 + static_cast<int64_t>(i) * 24 + 20, offset) && offset > frames) ++past.cue_points;
            }
        } else if (chunk.is("smpl") && chunk.size >= 36 && read_field(body + 28, count)) {
            for (uint64_t i = 0; i < count && 36 + (i + 1) * 24 <= chunk.size; ++i) {
                const int64_t loop = body + 36 + static_cast<int64_t>(i) * 24;
                uint32_t start = 0;
                uint32_t end = 0;
                if (read_field(loop + 8, start) && read_field(loop + 12, end) && (start >= frames || end >= frames))
                    ++past.loops;
            }
        }
    });
    return past;
}

bool promote(OutputFile& out) {
    if (out.rf64) return false;
    out.rf64 = true;
    std::memcpy(out.container_id.data(), "RF64", 4);
    return true;
}

// ---- bext

constexpr uint16_t bext_field_not_in_use = 0x7FFF;

uint16_t hundredths(double value) {
    if (!std::isfinite(value)) return bext_field_not_in_use;
    const double scaled = std::clamp(std::round(value * 100.0), -32768.0, 32767.0);
    return static_cast<uint16_t>(static_cast<int16_t>(scaled));
}

}  // namespace

const ContainerWriter wav_writer = {begin,        put_header,          sizes_of, unknown_sizes,
                                    store_sizes,  copy_trailing_chunks, promote,  positions_past_end};

double decode_stored_scale(const unsigned char b[8]) {
    const uint32_t high = (uint32_t{b[6]} & 15u) << 24 | uint32_t{b[5]} << 16 | uint32_t{b[4]} << 8 | b[3];
    const uint32_t low = uint32_t{b[2]} << 16 | uint32_t{b[1]} << 8 | b[0];
    const int exponent = (b[7] & 127) << 4 | b[6] >> 4;
    if (exponent == 0 && high == 0 && low == 0) return 0.0;
    const double fraction = (high + low / 16777216.0) / 268435456.0;
    const double magnitude = std::ldexp(1.0 + fraction, exponent - 1023);
    return (b[7] & 128) != 0 ? -magnitude : magnitude;
}

void encode_stored_scale(double value, unsigned char bytes[8]) {
    // The bit pattern as an integer is the IEEE 754 encoding on every host;
    // the shifts put it in little-endian order. Negative zero becomes zero.
    store_le64(bytes, value == 0.0 ? 0 : std::bit_cast<uint64_t>(value));
}

void store_bext_loudness(unsigned char* fields, const BextLoudness& figures) {
    const double values[] = {figures.loudness, figures.range, figures.true_peak, figures.max_momentary,
                             figures.max_short_term};
    for (std::size_t i = 0; i < 5; ++i) store_le16(fields + 2 * i, hundredths(values[i]));
}

void patch_bext_body(unsigned char* body, const BextLoudness& figures) {
    if (load_le16(body + bext_version_at) < 2) store_le16(body + bext_version_at, 2);
    store_bext_loudness(body + bext_loudness_at, figures);
}

std::optional<uint16_t> wav_bext_version(std::FILE* input, const KeptLayout& layout) {
    if (!layout.kept || layout.container != Container::wav) return std::nullopt;
    const off_t position = ftello(input);
    if (position < 0) return std::nullopt;
    int64_t trailing_from = layout.sound_end;
    if (padded(layout.sound_size) != layout.sound_size) {
        unsigned char pad = 1;
        if (read_input(input, trailing_from, &pad, 1) && pad == 0) ++trailing_from;
    }
    std::optional<uint16_t> version;
    for_each_kept_chunk(input, layout.sound_chunk, trailing_from, false, [&](const ChunkHeader& chunk, int64_t body) {
        unsigned char field[2];
        if (version || !chunk.is("bext") || chunk.size < bext_fixed_part ||
            !read_input(input, body + static_cast<int64_t>(bext_version_at), field, sizeof field))
            return;
        version = load_le16(field);
    });
    if (fseeko(input, position, SEEK_SET) != 0) return std::nullopt;
    return version;
}

int wav_identify(std::span<const unsigned char> bytes) {
    return bytes.size() >= 12 && (std::memcmp(bytes.data(), "RIFF", 4) == 0 || is_rf64(bytes)) &&
           std::memcmp(bytes.data() + 8, "WAVE", 4) == 0;
}

int wav_open(std::FILE* file, AudioInfo& info, std::span<const unsigned char> bytes) {
    ReaderState state;
    InputCursor in{file, 12};
    // RF64 and BW64 are RIFF with 64-bit sizes in a ds64 chunk; the RIFF
    // size is not needed, and the sample count says no more than the data size.
    Ds64Sizes ds64;
    if (is_rf64(bytes)) {
        if (!read_ds64(in, ds64)) return 0;
        in.ds64 = &ds64;
    }

    ChunkHeader chunk;
    ChunksMet met{!info.from_stdin};
    const std::optional<ChunkSearch> fmt_search = find_wav_chunk(in, "fmt ", chunk, met, false);
    if (!fmt_search) return 0;
    if (*fmt_search != ChunkSearch::found) {
        if (*fmt_search == ChunkSearch::no_header)
            console_printf("Warning: Unexpected EOF in reading WAV header (1)\n");
        console_printf("Warning: Failed to find fmt chunk in reading WAV header\n");
        return 0;
    }

    KeptLayout layout;
    layout.format_chunk = in.offset - 8;
    const uint32_t fmt_size = chunk.size;
    layout.format_size = fmt_size;
    if (fmt_size < 16) {
        console_printf("Warning: Unrecognised format chunk in WAV header\n");
        return 0;
    }
    if (fmt_size != 16 && fmt_size != 18 && fmt_size != 40)
        console_printf("Warning: INVALID format chunk in wav header.\n Trying to read anyway (may not work)...\n");
    unsigned char fmt[extensible_fmt_fields] = {};
    const size_t fmt_read = std::min<size_t>(fmt_size, extensible_fmt_fields);
    if (in.read(fmt, fmt_read) < fmt_read || !in.skip(fmt_size - fmt_read)) {
        console_printf("Warning: Unexpected EOF in reading WAV header\n");
        return 0;
    }
    // The pad byte of an odd fmt body stands between it and the next chunk; a
    // stream that ends here meets its end in the data search.
    if ((fmt_size & 1u) != 0) in.skip(1);

    const uint32_t tag = load_le16(fmt);
    const uint32_t channels = load_le16(fmt + 2);
    const uint32_t sample_rate = load_le32(fmt + 4);
    const uint32_t block_align = load_le16(fmt + 12);
    const uint32_t bits = load_le16(fmt + 14);
    const uint32_t channel_mask = load_le32(fmt + 20);
    const unsigned char* subformat = fmt + 24;

    const std::optional<ChunkSearch> data_search = find_wav_chunk(in, "data", chunk, met, true);
    if (!data_search) return 0;
    if (*data_search != ChunkSearch::found) {
        if (*data_search == ChunkSearch::no_header)
            console_printf("Warning: Unexpected EOF in reading WAV header (1)\n");
        console_printf("Warning: Failed to find data chunk in reading WAV header\n");
        return 0;
    }
    info.has_gain_chunk = met.gain_at >= 0;
    info.stored_scale = met.gain_value;
    layout.gain_chunk = met.gain_at;
    layout.fact_chunk = met.fact_at;
    const uint64_t data_size = in.body_size(chunk);
    const int64_t first_sample_byte = in.offset;

    if (info.keep_header) {
        layout.extensible = tag == tag_extensible;
        layout.sound_chunk = first_sample_byte - 8;
        layout.sound_size = data_size;
        layout.rf64 = in.ds64 != nullptr;
        layout.first_sample_byte = first_sample_byte;
        record_layout(file, info, layout);
    }

    uint32_t bytes_per_sample = 0;
    bool is_float = false;
    if (tag == tag_extensible) {
        if (fmt_size < extensible_fmt_fields) {
            console_printf("ERROR: Wav file is unsupported type (must be standard PCM\n or type 3 floating point PCM)(2)\n");
            return 0;
        }
        // Mono files carry the mask of their speaker (front centre, LFE, a
        // surround channel, ...); one or two channels have always been let
        // through with up to two bits, so the count is held to two at least.
        if (std::popcount(channel_mask) > static_cast<int>(std::max(channels, 2u))) {
            console_printf("ERROR: Wav file's channel mask 0x%X names more speakers (%d) than the file has "
                           "channels (%u)\n",
                           channel_mask, std::popcount(channel_mask), channels);
            return 0;
        }
        const uint32_t subformat_as_tag = subformat_tag(subformat);
        if (subformat_as_tag == tag_pcm) {
            bytes_per_sample = bits / 8;
        } else if (subformat_as_tag == tag_float) {
            is_float = true;
        } else {
            console_printf("ERROR: Wav file is unsupported type (must be standard PCM\n or type 3 floating point PCM)(2)\n");
            return 0;
        }
    } else if (tag == tag_pcm) {
        bytes_per_sample = bits / 8;
    } else if (tag == tag_float) {
        is_float = true;
    } else {
        console_printf("ERROR: Wav file is unsupported type (must be standard PCM\n or type 3 floating point PCM)\n");
        return 0;
    }
    if (is_float) bytes_per_sample = 4;

    if (channels * bytes_per_sample != block_align)
        console_printf("Warning: WAV 'block alignment' value is incorrect, ignoring.\nThe software that created this file is incorrect.\n");
    if (bytes_per_sample * 8 != bits || (bits != 8 && bits != 16 && bits != 24 && bits != 32)) {
        console_printf("ERROR: Wav file is unsupported subformat (must be 8, 16, 24 or 32 bit PCM\nor floating point PCM)\n");
        return 0;
    }
    // The frame size divides the data size below, and the reader state holds
    // the count in 16 bits.
    if (channels == 0 || channels > INT16_MAX) {
        console_printf("ERROR: Wav file has an unusable channel count (%u)\n", channels);
        return 0;
    }

    const uint64_t frame_size = uint64_t{channels} * bytes_per_sample;
    // A regular file shorter than its data size is a cut copy or a file still
    // being written (streaming writers put 0xFFFFFFFF there until they are
    // done); a size of 0 says nothing. Pipes cannot tell how much will come.
    const std::optional<uint64_t> available = bytes_to_end(file);
    uint64_t data_bytes = data_size;
    if (available && (data_size == 0 || data_size > *available)) {
        if (data_size != 0) info.missing_data_bytes = data_size - *available;
        data_bytes = *available;
    }
    const uint64_t frame_count = data_bytes / frame_size;

    info.read = is_float ? read_float_frames : read_pcm_frames;
    info.sample_format = wav_sample_format(bits, is_float);
    info.bits_per_sample = static_cast<int>(bits);
    info.sample_rate = static_cast<int>(std::min<uint32_t>(sample_rate, INT32_MAX));
    info.channels = static_cast<int>(channels);
    info.channel_mask = tag == tag_extensible ? channel_mask : 0;
    info.big_endian = false;
    info.frame_count = frame_count;

    state.channels = static_cast<int16_t>(channels);
    state.bits_per_sample = static_cast<int16_t>(bits);
    state.frame_count = frame_count;
    state.frames_delivered = 0;
    state.file = file;
    state.big_endian = 0;
    state.signed_8bit = false;
    state.data_start = first_sample_byte;
    info.reader_state = std::move(state);
    return 1;
}
