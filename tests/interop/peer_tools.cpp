#include "interop/peer_tools.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <sstream>

namespace {

std::string id_at(const Bytes& file, size_t at) {
    return std::string(reinterpret_cast<const char*>(file.data() + at), 4);
}

uint32_t size_at(const Bytes& file, size_t at, bool big_endian) {
    return big_endian ? get_be32(file, at) : get_le32(file, at);
}

std::vector<std::string> table_lines(const std::string& err) {
    std::vector<std::string> rows;
    std::istringstream lines(err);
    std::string line;
    while (std::getline(lines, line)) {
        // Progress lines end in a carriage return and may share a line with a row.
        const size_t cr = line.rfind('\r');
        if (cr != std::string::npos) line.erase(0, cr + 1);
        if (line.find(" dB | ") != std::string::npos) rows.push_back(line);
    }
    return rows;
}

// The position of the sixth column separator, where the file name begins.
size_t name_column(const std::string& row) {
    size_t at = 0;
    for (int bar = 0; bar < 6; ++bar) {
        at = row.find('|', at);
        if (at == std::string::npos) return row.size();
        ++at;
    }
    return at;
}

int32_t sign_extend(uint32_t value, int bits) {
    const uint32_t sign = uint32_t{1} << (bits - 1);
    return static_cast<int32_t>((value ^ sign) - sign);
}

void decode_wav(const Bytes& file, DecodedAudio& audio) {
    const auto chunks = list_chunks(file, false);
    const FileChunk* fmt = find_chunk(chunks, "fmt ");
    const FileChunk* data = find_chunk(chunks, "data");
    if (!fmt || !data || fmt->body.size() < 16) return;
    const uint32_t tag = get_le16(fmt->body, 0);
    const int bits = static_cast<int>(get_le16(fmt->body, 14));
    bool is_float = tag == 3;
    if (tag == 0xFFFE && fmt->body.size() >= 26) is_float = get_le16(fmt->body, 24) == 3;
    const int width = (bits + 7) / 8;
    if (width < 1 || width > 4) return;
    audio.channels = static_cast<int>(get_le16(fmt->body, 2));
    audio.rate = static_cast<int>(get_le32(fmt->body, 4));
    audio.bits = bits;
    audio.is_float = is_float;
    const Bytes& body = data->body;
    for (size_t at = 0; at + static_cast<size_t>(width) <= body.size(); at += static_cast<size_t>(width)) {
        uint32_t value = 0;
        for (int i = 0; i < width; ++i) value |= uint32_t{body[at + static_cast<size_t>(i)]} << (8 * i);
        if (is_float) {
            audio.floats.push_back(std::bit_cast<float>(value));
        } else if (width == 1) {
            audio.integers.push_back(static_cast<int32_t>(value) - 128);
        } else {
            audio.integers.push_back(sign_extend(value, 8 * width));
        }
    }
}

// The 80-bit extended rate of COMM, integer rates only.
int extended_to_int(const Bytes& ten) {
    const int exponent = static_cast<int>(((ten[0] & 0x7F) << 8) | ten[1]) - 16383;
    uint64_t mantissa = 0;
    for (int i = 2; i < 10; ++i) mantissa = mantissa << 8 | ten[static_cast<size_t>(i)];
    if (exponent < 0 || exponent > 62) return 0;
    return static_cast<int>(mantissa >> (63 - exponent));
}

void decode_aiff(const Bytes& file, DecodedAudio& audio) {
    const bool aifc = id_at(file, 8) == "AIFC";
    const auto chunks = list_chunks(file, true);
    const FileChunk* comm = find_chunk(chunks, "COMM");
    const FileChunk* ssnd = find_chunk(chunks, "SSND");
    if (!comm || !ssnd || comm->body.size() < 18 || ssnd->body.size() < 8) return;
    bool little_endian = false;
    if (aifc && comm->body.size() >= 22)
        little_endian = std::string(reinterpret_cast<const char*>(comm->body.data() + 18), 4) == "sowt";
    const int bits = static_cast<int>(get_be16(comm->body, 6));
    const int width = (bits + 7) / 8;
    if (width < 1 || width > 4) return;
    audio.channels = static_cast<int>(get_be16(comm->body, 0));
    audio.rate = extended_to_int(Bytes(comm->body.begin() + 8, comm->body.begin() + 18));
    audio.bits = bits;
    const size_t frames = get_be32(comm->body, 2);
    const size_t first = 8 + get_be32(ssnd->body, 0);
    const size_t count = frames * static_cast<size_t>(audio.channels);
    for (size_t n = 0; n < count; ++n) {
        const size_t at = first + n * static_cast<size_t>(width);
        if (at + static_cast<size_t>(width) > ssnd->body.size()) break;
        uint32_t value = 0;
        for (int i = 0; i < width; ++i) {
            const int shift = little_endian ? 8 * i : 8 * (width - 1 - i);
            value |= uint32_t{ssnd->body[at + static_cast<size_t>(i)]} << shift;
        }
        audio.integers.push_back(sign_extend(value, 8 * width));
    }
}

}  // namespace

RunResult run_ffmpeg(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(argv);
}

std::vector<FileChunk> list_chunks(const Bytes& file, bool big_endian) {
    std::vector<FileChunk> chunks;
    size_t at = 12;
    while (at + 8 <= file.size()) {
        const uint32_t size = size_at(file, at + 4, big_endian);
        if (size > file.size() - at - 8) break;
        FileChunk chunk;
        chunk.id = id_at(file, at);
        chunk.offset = at;
        chunk.body.assign(file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                          file.begin() + static_cast<std::ptrdiff_t>(at + 8 + size));
        chunks.push_back(std::move(chunk));
        at += 8 + size + (size % 2);
    }
    return chunks;
}

const FileChunk* find_chunk(const std::vector<FileChunk>& chunks, const std::string& id) {
    for (const FileChunk& chunk : chunks)
        if (chunk.id == id) return &chunk;
    return nullptr;
}

size_t DecodedAudio::frames() const {
    if (channels <= 0) return 0;
    return (is_float ? floats.size() : integers.size()) / static_cast<size_t>(channels);
}

DecodedAudio decode_audio_file(const Bytes& file) {
    DecodedAudio audio;
    if (file.size() < 12) return audio;
    if (id_at(file, 0) == "RIFF" && id_at(file, 8) == "WAVE") decode_wav(file, audio);
    if (id_at(file, 0) == "FORM" && (id_at(file, 8) == "AIFF" || id_at(file, 8) == "AIFC"))
        decode_aiff(file, audio);
    return audio;
}

std::vector<int32_t> on_32_bit_scale(const DecodedAudio& audio) {
    std::vector<int32_t> scaled;
    const int shift = 32 - 8 * ((audio.bits + 7) / 8);
    for (int32_t v : audio.integers)
        scaled.push_back(static_cast<int32_t>(static_cast<uint32_t>(v) << shift));
    return scaled;
}

std::vector<int32_t> raw_s32le(const std::string& bytes) {
    std::vector<int32_t> values;
    for (size_t at = 0; at + 4 <= bytes.size(); at += 4) {
        uint32_t v = 0;
        for (size_t i = 0; i < 4; ++i) v |= uint32_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
        values.push_back(static_cast<int32_t>(v));
    }
    return values;
}

std::vector<float> raw_f32le(const std::string& bytes) {
    std::vector<float> values;
    for (int32_t v : raw_s32le(bytes)) values.push_back(std::bit_cast<float>(v));
    return values;
}

std::vector<std::string> table_figures(const std::string& err) {
    std::vector<std::string> figures;
    for (const std::string& row : table_lines(err)) figures.push_back(row.substr(0, name_column(row)));
    return figures;
}

std::vector<std::string> table_names(const std::string& err) {
    std::vector<std::string> names;
    for (const std::string& row : table_lines(err)) {
        const size_t at = name_column(row);
        names.push_back(at < row.size() ? row.substr(at + 1) : "");
    }
    return names;
}

double row_gain(const std::string& figures) { return std::strtod(figures.c_str(), nullptr); }

std::string album_gain_line(const std::string& err) {
    const std::string start = " Recommended Album Gain: ";
    const size_t at = err.find(start);
    if (at == std::string::npos) return "";
    return err.substr(at, err.find('\n', at) - at);
}

std::vector<int32_t> music_like_samples(int bits, int channels, int rate, size_t frames, double level,
                                        uint32_t seed) {
    const std::vector<double> hiss = noise(1.0, frames, channels, seed);
    const double full_scale = std::ldexp(1.0, bits - 1);
    std::vector<int32_t> out;
    out.reserve(frames * static_cast<size_t>(channels));
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        for (int c = 0; c < channels; ++c) {
            // Each channel its own tones and loudness, and a slow swell, so the
            // loudness statistics have something to sort.
            const double swell = 0.6 + 0.4 * std::sin(2 * std::numbers::pi * 0.7 * t + c);
            const double tones = 0.5 * std::sin(2 * std::numbers::pi * (220.0 + 110.0 * c) * t) +
                                 0.3 * std::sin(2 * std::numbers::pi * (3150.0 - 400.0 * c) * t);
            const double x = level / (1.0 + 0.4 * c) * swell *
                             (0.6 * hiss[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] + tones);
            out.push_back(static_cast<int32_t>(std::lround(x * (full_scale - 1))));
        }
    }
    return out;
}

std::vector<int32_t> channel_of(const std::vector<int32_t>& interleaved, int channels, int channel) {
    std::vector<int32_t> out;
    for (size_t i = static_cast<size_t>(channel); i < interleaved.size(); i += static_cast<size_t>(channels))
        out.push_back(interleaved[i]);
    return out;
}
