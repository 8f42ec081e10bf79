// Arbitrary bytes as the bodies of the chunks whose metadata a rewrite
// adjusts or maps: an ID3 tag, a LIST INFO list, AIFF comments and text,
// a levl header. Nothing reads outside them, and an adjusted ID3 tag
// declares the size it has.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "container/id3_gain_tags.h"
#include "container/levl_chunk.h"
#include "container/text_metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const unsigned char> body(data, size);
    const GainTagChange change{6.5, 2.1134890398366468};
    std::vector<std::string> names;

    bool unreachable = false;
    if (const std::optional<Id3Adjustment> id3 = adjust_id3_gain_tags(body, change, unreachable)) {
        const std::vector<unsigned char>& out = id3->bytes;
        if (out.size() < 10) __builtin_trap();
        const uint32_t declared = uint32_t{out[6]} << 21 | uint32_t{out[7]} << 14 | uint32_t{out[8]} << 7 | out[9];
        const bool footer = out[3] == 4 && (out[5] & 0x10) != 0;
        if (10 + declared + (footer ? 10 : 0) > out.size()) __builtin_trap();
    }

    if (const std::optional<InfoText> info = read_info_list(body)) {
        const std::vector<unsigned char> list = make_info_list(info->items);
        if (!read_info_list(list)) __builtin_trap();
    }
    adjust_info_list_gain_tags(body, change, names);
    for (const char* id : {"COMT", "ANNO", "NAME"}) {
        read_aiff_text(id, body);
        adjust_aiff_text_gain_tags(id, body, change, names);
    }

    if (const std::optional<LevlParameters> parameters = read_levl_parameters(body)) {
        PeakEnvelope envelope;
        envelope.channels = 1;
        envelope.positive = {0.5f, 1.0f};
        envelope.negative = {1.0f, 0.25f};
        const std::vector<unsigned char> made = make_levl_body(body, *parameters, envelope, 0);
        if (made.size() != levl_body_size(*parameters, 1, 2 * uint64_t{parameters->block_size})) __builtin_trap();
    }
    return 0;
}
