// Writes the seed corpus of metadata_fuzz into the folder given: ID3v2.3
// and ID3v2.4 tags with gain tags in Latin-1 and UTF-16, a LIST INFO list
// with a gain tag in its comment, AIFF comments, and a levl header.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "support/audio_fixtures.h"

namespace {

// Builds five small bodies in memory and writes each to a file of its own. Most lengths are
// computed from bytes already gathered, so contents come first and the header after. Sync-safe
// sizes put 7 bits in each of four bytes, highest first: 300 becomes 0, 0, 2, 44, and bits above
// the 28th are lost.
void put_sync_safe(Bytes& b, uint32_t v) {
    for (int shift : {21, 14, 7, 0}) b.push_back(static_cast<unsigned char>((v >> shift) & 0x7F));
}

Bytes id3_tag(int version) {
    Bytes frames;
    const auto frame = [&](const char* id, const Bytes& body) {
        frames.insert(frames.end(), id, id + 4);
        // Frame sizes are sync-safe in version 4 but plain big-endian in version 3; the tag's own
        // size is sync-safe in both.
        if (version == 4)
            put_sync_safe(frames, static_cast<uint32_t>(body.size()));
        else
            put_be32(frames, static_cast<uint32_t>(body.size()));
        frames.insert(frames.end(), {0, 0});
        frames.insert(frames.end(), body.begin(), body.end());
    };
    Bytes gain{0};
    for (char c : std::string("REPLAYGAIN_TRACK_GAIN")) gain.push_back(static_cast<unsigned char>(c));
    gain.push_back(0);
    for (char c : std::string("-3.20 dB")) gain.push_back(static_cast<unsigned char>(c));
    Bytes peak{1, 0xFF, 0xFE};
    for (char c : std::string("REPLAYGAIN_TRACK_PEAK")) peak.insert(peak.end(), {static_cast<unsigned char>(c), 0});
    // Ends the UTF-16 description with a two-byte zero, then gives the value its own byte order
    // mark.
    peak.insert(peak.end(), {0, 0, 0xFF, 0xFE, '0', 0, '.', 0, '5', 0});
    frame("TIT2", {0, 'T'});
    frame("TXXX", gain);
    frame("TXXX", peak);
    Bytes tag{'I', 'D', '3', static_cast<unsigned char>(version), 0, 0};
    // Counts the 8 padding bytes but not the 10-byte header: 118 + 8 = 126.
    put_sync_safe(tag, static_cast<uint32_t>(frames.size() + 8));
    tag.insert(tag.end(), frames.begin(), frames.end());
    tag.insert(tag.end(), 8, 0);
    return tag;
}

Bytes info_list() {
    Bytes body = ascii("INFO");
    const std::string comment = "REPLAYGAIN_TRACK_GAIN=+1.00 dB";
    body.insert(body.end(), {'I', 'C', 'M', 'T'});
    put_le32(body, static_cast<uint32_t>(comment.size() + 1));
    body.insert(body.end(), comment.begin(), comment.end());
    // The first zero ends the text and is counted, making 31; the second pads that odd size and is
    // not.
    body.insert(body.end(), {0, 0});
    return body;
}

Bytes comments() {
    // The closing 17 is the length of the text below and must change with it.
    Bytes body{0, 1, 0, 0, 0, 1, 0, 0, 0, 17};
    for (char c : std::string("R128_TRACK_GAIN=5")) body.push_back(static_cast<unsigned char>(c));
    body.push_back(0);
    return body;
}

Bytes levl_header() {
    Bytes body;
    for (uint32_t v : {1u, 2u, 2u, 4u, 1u, 0u, 0u, 128u}) put_le32(body, v);
    // The eight numbers fill 32 bytes; zeros extend the header to 120.
    body.resize(120, 0);
    body.insert(body.end(), {1, 2, 3, 4});
    return body;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const std::vector<std::pair<std::string, Bytes>> seeds = {
        {"id3_v23", id3_tag(3)}, {"id3_v24", id3_tag(4)}, {"info", info_list()},
        {"comments", comments()}, {"levl", levl_header()}};
    for (const auto& [name, bytes] : seeds) write_file(std::string(argv[1]) + "/" + name, bytes);
    return 0;
}
