// The gain tags of an ID3v2.3 or ID3v2.4 tag (TXXX frames named
// REPLAYGAIN_... or R128_..., as tag scanners write them), rewritten for a
// gain applied to the samples. Every other frame, the extended header, the
// padding and a footer are kept byte for byte; the tag's size (and the
// frames' sizes, sync-safe in 2.4) follow the new values, with the padding
// taking up a change of length where it can.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "container/gain_tags.h"

struct Id3Adjustment {
    std::vector<unsigned char> bytes;   // the chunk body with the adjusted tag
    std::vector<std::string> adjusted;  // names of the tags changed, in frame order
};

// body: the body of an "id3 " or "ID3 " chunk, an ID3v2 tag followed by
// anything. nullopt when no gain tag changed. unreachable is set when the
// tag mentions a gain tag this cannot rewrite (another ID3 version, an
// unsynchronised or compressed tag or frame, a checksum over the frames, a
// tag that does not fit its chunk): that tag no longer matches the audio.
std::optional<Id3Adjustment> adjust_id3_gain_tags(std::span<const unsigned char> body, const GainTagChange& change,
                                                  bool& unreachable);
