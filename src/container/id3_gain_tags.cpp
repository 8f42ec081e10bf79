/*
 * Changes the gain tags kept in the TXXX frames of an ID3 tag and builds the whole tag anew around
 * them. adjust_id3_gain_tags checks the tag header, steps over the extended header, then walks the
 * frames, copying each one or putting in the body that adjusted_txxx made. That helper splits a
 * body into description and value, decodes both to ASCII and encodes the new value in the frame's
 * own encoding. The tag's size is settled only after the walk, so a failure on the way returns no
 * half-changed tag.
 */
#include "container/id3_gain_tags.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "audio/byte_order.h"

namespace {

// The tag header, a frame header and the footer all take ten bytes.
constexpr std::size_t header_length = 10;
// Four bytes of 7 bits each hold at most 2^28 - 1, or 268435455.
constexpr uint32_t largest_sync_safe = (1u << 28) - 1;

enum Encoding : unsigned char { latin1 = 0, utf16_bom = 1, utf16_be = 2, utf8 = 3 };

// Seven bits a byte, highest first: 00 00 02 01 is 2 * 128 + 1 = 257. A byte with its top bit set
// is refused, and value then stays as it was.
bool read_sync_safe(const unsigned char* p, uint32_t& value) {
    if ((p[0] | p[1] | p[2] | p[3]) & 0x80) return false;
    value = uint32_t{p[0]} << 21 | uint32_t{p[1]} << 14 | uint32_t{p[2]} << 7 | p[3];
    return true;
}

// Bits above the 28th are dropped, so sizes are compared with largest_sync_safe before they come
// here.
void store_sync_safe(unsigned char* p, uint32_t value) {
    p[0] = static_cast<unsigned char>(value >> 21 & 0x7F);
    p[1] = static_cast<unsigned char>(value >> 14 & 0x7F);
    p[2] = static_cast<unsigned char>(value >> 7 & 0x7F);
    p[3] = static_cast<unsigned char>(value & 0x7F);
}

bool wide(unsigned char encoding) { return encoding == utf16_bom || encoding == utf16_be; }

// One text of a frame in its encoding. The names and numbers of gain tags
// are ASCII: UTF-16 code units above it come out as '?', which matches
// nothing.
struct EncodedText {
    std::string text;
    bool little_endian = false;  // UTF-16 with a byte order mark saying so
    bool has_bom = false;
    // Set when a zero ended the text, so that encode writes one back only where there was one.
    bool terminated = false;
};

// Without a byte order mark UTF-16 is read as big endian, and encode writes it the same way. In
// the one-byte encodings only a zero at the very end is taken off.
EncodedText decode(std::span<const unsigned char> bytes, unsigned char encoding) {
    EncodedText decoded;
    if (!wide(encoding)) {
        std::size_t end = bytes.size();
        if (end > 0 && bytes[end - 1] == 0) {
            decoded.terminated = true;
            --end;
        }
        decoded.text.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(end));
        return decoded;
    }
    std::size_t at = 0;
    if (encoding == utf16_bom && bytes.size() >= 2 &&
        ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
        decoded.has_bom = true;
        decoded.little_endian = bytes[0] == 0xFF;
        at = 2;
    }
    for (; at + 1 < bytes.size(); at += 2) {
        const unsigned unit = decoded.little_endian ? bytes[at] | bytes[at + 1] << 8 : bytes[at] << 8 | bytes[at + 1];
        if (unit == 0) {
            decoded.terminated = true;
            break;
        }
        decoded.text += unit < 0x80 ? static_cast<char>(unit) : '?';
    }
    return decoded;
}

void encode(const EncodedText& text, unsigned char encoding, std::vector<unsigned char>& into) {
    if (!wide(encoding)) {
        into.insert(into.end(), text.text.begin(), text.text.end());
        if (text.terminated) into.push_back(0);
        return;
    }
    if (text.has_bom) {
        into.push_back(text.little_endian ? 0xFF : 0xFE);
        into.push_back(text.little_endian ? 0xFE : 0xFF);
    }
    const auto put_unit = [&](unsigned unit) {
        into.push_back(static_cast<unsigned char>(text.little_endian ? unit & 0xFF : unit >> 8));
        into.push_back(static_cast<unsigned char>(text.little_endian ? unit >> 8 : unit & 0xFF));
    };
    for (const char c : text.text) put_unit(static_cast<unsigned char>(c));
    if (text.terminated) put_unit(0);
}

// Where the description of a TXXX body ends (its terminator included).
std::size_t description_end(std::span<const unsigned char> body) {
    const unsigned char encoding = body[0];
    if (!wide(encoding)) {
        const auto zero = std::find(body.begin() + 1, body.end(), 0);
        return zero == body.end() ? body.size() : static_cast<std::size_t>(zero - body.begin()) + 1;
    }
    // Whole units are compared, so the two zeros inside 41 00 00 01 are not taken for a
    // terminator. Without a terminator the description fills the body and the value comes out
    // empty, which is no number.
    for (std::size_t at = 1; at + 1 < body.size(); at += 2)
        if (body[at] == 0 && body[at + 1] == 0) return at + 2;
    return body.size();
}

// The frame's new body when it is a gain tag; nullopt otherwise.
std::optional<std::vector<unsigned char>> adjusted_txxx(std::span<const unsigned char> body,
                                                        const GainTagChange& change, std::string& name) {
    // description_end reads body[0], so an empty body must be turned away first.
    if (body.empty() || body[0] > utf8) return std::nullopt;
    const unsigned char encoding = body[0];
    const std::size_t split = description_end(body);
    const EncodedText description = decode(body.subspan(1, split - 1), encoding);
    EncodedText value = decode(body.subspan(split), encoding);
    std::optional<std::string> new_value = adjusted_gain_tag_value(description.text, value.text, change);
    if (!new_value) return std::nullopt;
    name = description.text;
    value.text = *new_value;
    // The encoding byte and the description go over unchanged; only the value is encoded again.
    std::vector<unsigned char> rebuilt(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(split));
    encode(value, encoding, rebuilt);
    return rebuilt;
}

}  // namespace

// nullopt means either that no frame changed or that the tag could not be followed. unreachable is
// only ever set to true here, so the caller must start it at false.
std::optional<Id3Adjustment> adjust_id3_gain_tags(std::span<const unsigned char> body, const GainTagChange& change,
                                                  bool& unreachable) {
    const std::string_view as_text(reinterpret_cast<const char*>(body.data()), body.size());
    const auto give_up = [&]() -> std::optional<Id3Adjustment> {
        if (mentions_gain_tag(as_text)) unreachable = true;
        return std::nullopt;
    };
    uint32_t tag_size = 0;
    if (body.size() < header_length || body[0] != 'I' || body[1] != 'D' || body[2] != '3' ||
        !read_sync_safe(body.data() + 6, tag_size))
        return give_up();
    const unsigned char version = body[3];
    const unsigned char flags = body[5];
    const bool v24 = version == 4;
    const bool footer = v24 && (flags & 0x10) != 0;
    // tag_size leaves out the tag header and the footer, so frames_end is the offset in body where
    // a footer would start.
    const std::size_t frames_end = header_length + tag_size;
    if ((version != 3 && !v24) || (flags & 0x80) != 0 || frames_end + (footer ? header_length : 0) > body.size())
        return give_up();

    std::size_t frames_start = header_length;
    if ((flags & 0x40) != 0) {
        // The extended header: kept, unless it holds a checksum of the frames.
        if (frames_start + 6 > frames_end) return give_up();
        uint32_t size = 0;
        bool checksum = false;
        if (v24) {
            if (!read_sync_safe(body.data() + frames_start, size) || size < 6) return give_up();
            checksum = (body[frames_start + 5] & 0x20) != 0;
        } else {
            // Version 3 stores a plain 32-bit size without its own four bytes, so a stored 6 means
            // 10 in all; the version 4 size includes them.
            size = load_be32(body.data() + frames_start) + 4;
            checksum = (body[frames_start + 4] & 0x80) != 0;
        }
        // A checksum would no longer match once a frame changes.
        if (checksum || frames_start + size > frames_end) return give_up();
        frames_start += size;
    }

    Id3Adjustment result;
    std::vector<unsigned char> frames;
    std::size_t at = frames_start;
    bool changed = false;
    // A zero where a frame id would start marks the padding.
    while (at + header_length <= frames_end && body[at] != 0) {
        const unsigned char* frame = body.data() + at;
        uint32_t size = 0;
        if (v24) {
            if (!read_sync_safe(frame + 4, size)) return give_up();
        } else {
            size = load_be32(frame + 4);
        }
        // The loop condition guarantees at + header_length <= frames_end, so this subtraction
        // cannot wrap.
        if (size > frames_end - at - header_length) return give_up();
        const std::span<const unsigned char> frame_body = body.subspan(at + header_length, size);
        // Compressed, encrypted, grouped or unsynchronised frames are not plain text.
        const bool plain = v24 ? (frame[9] & 0x4F) == 0 : (frame[9] & 0xE0) == 0;
        std::optional<std::vector<unsigned char>> rebuilt;
        std::string name;
        if (std::equal(frame, frame + 4, "TXXX")) {
            if (plain) {
                rebuilt = adjusted_txxx(frame_body, change, name);
            } else if (mentions_gain_tag(std::string_view(reinterpret_cast<const char*>(frame_body.data()),
                                                          frame_body.size()))) {
                unreachable = true;
            }
        }
        if (rebuilt) {
            if (rebuilt->size() > largest_sync_safe) return give_up();
            unsigned char header[header_length];
            // The id and the flags stay; only the four size bytes are replaced.
            std::copy(frame, frame + header_length, header);
            if (v24)
                store_sync_safe(header + 4, static_cast<uint32_t>(rebuilt->size()));
            else
                store_be32(header + 4, static_cast<uint32_t>(rebuilt->size()));
            frames.insert(frames.end(), header, header + header_length);
            frames.insert(frames.end(), rebuilt->begin(), rebuilt->end());
            result.adjusted.push_back(name);
            changed = true;
        } else {
            frames.insert(frames.end(), frame, frame + header_length + size);
        }
        at += header_length + size;
    }
    if (!changed) return std::nullopt;

    // The padding takes up what the frames grew or shrank by, so that the
    // tag keeps its size where it can.
    const std::size_t old_frames = at - frames_start;
    const std::size_t padding = frames_end - at;
    // With 60 bytes of frames and 40 of padding, room is 100: frames of 61 leave 39 of padding and
    // the same tag size, while frames of 105 get no padding and the tag grows by 5.
    const std::size_t room = old_frames + padding;
    // A tag with a footer has no padding.
    const std::size_t new_padding = !footer && frames.size() <= room ? room - frames.size() : 0;
    const std::size_t new_tag_size = (frames_start - header_length) + frames.size() + new_padding;
    if (new_tag_size > largest_sync_safe) return give_up();

    std::vector<unsigned char>& out = result.bytes;
    out.assign(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(frames_start));
    store_sync_safe(out.data() + 6, static_cast<uint32_t>(new_tag_size));
    out.insert(out.end(), frames.begin(), frames.end());
    out.insert(out.end(), new_padding, 0);
    std::size_t rest = frames_end;
    if (footer) {
        out.insert(out.end(), body.begin() + static_cast<std::ptrdiff_t>(frames_end),
                   body.begin() + static_cast<std::ptrdiff_t>(frames_end + header_length));
        // The footer repeats the tag size in its last four bytes, which must agree with the
        // header.
        store_sync_safe(out.data() + out.size() - 4, static_cast<uint32_t>(new_tag_size));
        rest += header_length;
    }
    // Bytes behind the tag are kept as they are.
    out.insert(out.end(), body.begin() + static_cast<std::ptrdiff_t>(rest), body.end());
    return result;
}
