// The gain tags of ID3v2.3 and ID3v2.4 tags: TXXX frames in every text
// encoding, sizes (sync-safe where the version says), padding, footer and
// other frames, and the tags this cannot reach.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "container/id3_gain_tags.h"
#include "support/audio_fixtures.h"

namespace {

// Pairs the gain in dB with its linear scale: -6.8 dB gives about 0.457088, which takes a peak of
// 0.500000 to 0.228544.
GainTagChange change_of(double db) { return {db, std::pow(10.0, db / 20.0)}; }

// Writes four bytes, highest first. A sync-safe size carries 7 bits in each byte so that the top
// bit stays clear: 300 becomes 00 00 02 2C, against 00 00 01 2C in plain form. The sync-safe form
// holds sizes below 2^28.
void put_size(Bytes& into, uint32_t size, bool sync_safe) {
    for (int shift = 3; shift >= 0; --shift)
        into.push_back(static_cast<unsigned char>(sync_safe ? size >> (7 * shift) & 0x7F : size >> (8 * shift) & 0xFF));
}

// The reverse of put_size. The sync-safe branch joins the bytes without masking them, so it counts
// on every top bit being clear.
uint32_t read_size(const unsigned char* p, bool sync_safe) {
    uint32_t size = 0;
    for (int i = 0; i < 4; ++i) size = sync_safe ? size << 7 | p[i] : size << 8 | p[i];
    return size;
}

// Encoding 0 is Latin-1, 1 UTF-16 with a byte order mark, 2 UTF-16BE without one and 3 UTF-8. Each
// char becomes one character by adding a zero byte at most, which is right for ASCII text only.
Bytes text_bytes(const std::string& text, unsigned char encoding, bool terminated) {
    Bytes bytes;
    if (encoding == 1) bytes = {0xFF, 0xFE};
    for (char c : text) {
        if (encoding == 2) bytes.push_back(0);
        bytes.push_back(static_cast<unsigned char>(c));
        if (encoding == 1) bytes.push_back(0);
    }
    // The terminator is as wide as a code unit: two zero bytes in UTF-16, one otherwise.
    if (terminated) bytes.insert(bytes.end(), encoding == 1 || encoding == 2 ? 2 : 1, 0);
    return bytes;
}

// The size covers the body without the ten header bytes, and is sync-safe in version 4 only. Of
// the two flag bytes the second holds the format flags, such as compression.
Bytes frame(const char* id, const Bytes& body, int version, unsigned char format_flags = 0) {
    Bytes f(id, id + 4);
    put_size(f, static_cast<uint32_t>(body.size()), version == 4);
    f.push_back(0);
    f.push_back(format_flags);
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

// A TXXX body is the encoding byte, the name with its terminator, then the value, which runs to
// the end of the frame and so needs none. With encoding 1 both strings carry their own byte order
// mark.
Bytes txxx(const std::string& name, const std::string& value, int version, unsigned char encoding = 0,
           unsigned char format_flags = 0) {
    Bytes body{encoding};
    const Bytes n = text_bytes(name, encoding, true);
    const Bytes v = text_bytes(value, encoding, false);
    body.insert(body.end(), n.begin(), n.end());
    body.insert(body.end(), v.begin(), v.end());
    return frame("TXXX", body, version, format_flags);
}

Bytes tag(int version, const std::vector<Bytes>& frames, std::size_t padding, bool footer = false,
          unsigned char flags = 0) {
    Bytes body;
    for (const Bytes& f : frames) body.insert(body.end(), f.begin(), f.end());
    body.insert(body.end(), padding, 0);
    Bytes t = {'I', 'D', '3', static_cast<unsigned char>(version), 0,
               static_cast<unsigned char>(flags | (footer ? 0x10 : 0))};
    // The tag size is sync-safe in every version, unlike a frame's. It counts frames and padding,
    // but neither the ten bytes of the header nor those of the footer.
    put_size(t, static_cast<uint32_t>(body.size()), true);
    t.insert(t.end(), body.begin(), body.end());
    if (footer) {
        Bytes f = {'3', 'D', 'I', static_cast<unsigned char>(version), 0, 0x10};
        put_size(f, static_cast<uint32_t>(body.size()), true);
        t.insert(t.end(), f.begin(), f.end());
    }
    return t;
}

Bytes title(int version) { return frame("TIT2", text_bytes("Take one", 0, false), version); }

struct TagCase {
    const char* name;
    int version;
    unsigned char encoding;
    std::size_t padding;
    bool footer;
};

const TagCase tag_cases[] = {
    {"v2.3 Latin-1, padding", 3, 0, 64, false},
    {"v2.3 UTF-16 with BOM, no padding", 3, 1, 0, false},
    {"v2.4 UTF-8, padding", 4, 3, 16, false},
    {"v2.4 UTF-16BE, footer", 4, 2, 0, true},
    // A frame size past 127 shows sync-safe sizes (v2.4) against plain ones.
    {"v2.4 Latin-1, a long frame before", 4, 0, 8, false},
};

TEST(Id3GainTags, GainFramesAdjustedOtherBytesKept) {
    for (const TagCase& c : tag_cases) {
        SCOPED_TRACE(c.name);
        const Bytes long_comment = frame("COMM", Bytes(300, 'x'), c.version);
        // The case's name picks the frame in front: a name with "long" in it gets the 300-byte
        // comment. Its sync-safe size read as a plain one would be 556 and lead past the gain
        // frames.
        const Bytes before = std::string(c.name).find("long") != std::string::npos ? long_comment : title(c.version);
        // -10.00 dB becomes -3.20 dB: a character shorter, taken up by the
        // padding (none with a footer), so that the tag keeps its size.
        const Bytes input = tag(c.version,
                                {before, txxx("REPLAYGAIN_TRACK_GAIN", "-10.00 dB", c.version, c.encoding),
                                 txxx("REPLAYGAIN_TRACK_PEAK", "0.500000", c.version, c.encoding)},
                                c.padding, c.footer);
        // The four bytes after the tag lie outside its size and must come through untouched.
        Bytes body = input;
        body.insert(body.end(), {'t', 'a', 'i', 'l'});
        bool unreachable = false;
        const std::optional<Id3Adjustment> result = adjust_id3_gain_tags(body, change_of(-6.8), unreachable);
        ASSERT_TRUE(result);
        EXPECT_FALSE(unreachable);
        EXPECT_EQ(result->adjusted, (std::vector<std::string>{"REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_TRACK_PEAK"}));

        // The lost character frees one byte, or two in UTF-16, while the peak keeps its eight
        // characters. So 64 bytes of padding become 65, and the UTF-16 case without padding gains
        // 2. With a footer no padding is added and the tag gets shorter instead.
        const Bytes expected_tag =
            tag(c.version,
                {before, txxx("REPLAYGAIN_TRACK_GAIN", "-3.20 dB", c.version, c.encoding),
                 txxx("REPLAYGAIN_TRACK_PEAK", "0.228544", c.version, c.encoding)},
                c.footer ? 0 : c.padding + (c.encoding == 1 || c.encoding == 2 ? 2 : 1), c.footer);
        Bytes expected = expected_tag;
        expected.insert(expected.end(), {'t', 'a', 'i', 'l'});
        EXPECT_EQ(result->bytes, expected);
        // The size field starts at byte 6. Added to the header, the footer if there is one and the
        // four bytes of the tail, it must account for the whole result.
        EXPECT_EQ(read_size(result->bytes.data() + 6, true) + 10 + (c.footer ? 10 : 0) + 4, result->bytes.size());
    }
}

TEST(Id3GainTags, GrowthBeyondThePaddingGrowsTheTag) {
    const Bytes input = tag(3, {txxx("R128_TRACK_GAIN", "5", 3)}, 1);
    bool unreachable = false;
    const std::optional<Id3Adjustment> result = adjust_id3_gain_tags(input, change_of(1.0), unreachable);
    ASSERT_TRUE(result);
    // 5 less 256 steps is -251, three characters more. One comes out of the padding, so the tag
    // ends with no padding and is two bytes longer than before.
    EXPECT_EQ(result->bytes, tag(3, {txxx("R128_TRACK_GAIN", "-251", 3)}, 0));
}

struct UnreachableCase {
    const char* name;
    Bytes tag;
};

TEST(Id3GainTags, TagsThatCannotBeRewrittenAreToldOf) {
    // The header still states the full size after the last three bytes are gone, so the tag claims
    // to run past its data.
    Bytes cut = tag(3, {txxx("REPLAYGAIN_TRACK_GAIN", "-1.00 dB", 3)}, 0);
    cut.resize(cut.size() - 3);
    const UnreachableCase cases[] = {
        {"v2.2", tag(2, {txxx("REPLAYGAIN_TRACK_GAIN", "-1.00 dB", 3)}, 0)},
        {"unsynchronised tag", tag(3, {txxx("REPLAYGAIN_TRACK_GAIN", "-1.00 dB", 3)}, 0, false, 0x80)},
        {"compressed v2.4 frame", tag(4, {txxx("REPLAYGAIN_TRACK_GAIN", "-1.00 dB", 4, 0, 0x08)}, 0)},
        {"tag longer than its chunk", cut},
    };
    for (const UnreachableCase& c : cases) {
        SCOPED_TRACE(c.name);
        bool unreachable = false;
        EXPECT_FALSE(adjust_id3_gain_tags(c.tag, change_of(2.0), unreachable));
        EXPECT_TRUE(unreachable);
    }
    // No result can also mean that there was nothing to adjust. Only the flag tells the two apart:
    // it stays false for a tag that was read and holds no gain frame.
    bool unreachable = false;
    EXPECT_FALSE(adjust_id3_gain_tags(tag(3, {title(3)}, 10), change_of(2.0), unreachable));
    EXPECT_FALSE(unreachable);
}

}  // namespace
