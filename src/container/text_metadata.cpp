/*
 * Turns text items into WAV and AIFF chunk bodies and back, and rewrites gain tags inside such
 * bodies. One constant table links the fields to both sets of ids, so readers and writers agree.
 * INFO lists go through a shared walker and a shared subchunk writer, while COMT bodies are
 * stepped through by hand in big-endian. The two adjusters build new bytes beside the input and
 * hand them back only when some text changed.
 */
#include "container/text_metadata.h"

#include <cstring>
#include <string_view>

#include "audio/byte_order.h"

namespace {

struct FieldIds {
    TextField field;
    const char* info_id;
    const char* aiff_id;
};

// Row order is the order of subchunks in a made INFO list. Ids are compared as four bytes, so the
// space in "(c) " counts.
constexpr std::array<FieldIds, 4> field_ids = {{
    {TextField::title, "INAM", "NAME"},
    {TextField::artist, "IART", "AUTH"},
    {TextField::comment, "ICMT", "ANNO"},
    {TextField::copyright, "ICOP", "(c) "},
}};

bool id_is(const unsigned char* at, const char* id) { return std::memcmp(at, id, 4) == 0; }

// Drops zeros from the end only: "ab\0\0" gives "ab", a zero in the middle stays, and all zeros or
// no bytes give an empty string.
std::string text_of(std::span<const unsigned char> bytes) {
    std::size_t end = bytes.size();
    while (end > 0 && bytes[end - 1] == 0) --end;
    return std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(end));
}

// Calls visit(id, body) for each subchunk of the list body after its type;
// false when one does not fit.
template <typename Visit>
bool for_each_subchunk(std::span<const unsigned char> body, bool big_endian, std::size_t from, Visit visit) {
    std::size_t at = from;
    // Fewer than 8 bytes left cannot hold a header, so the walk ends there and still counts as
    // whole.
    while (at + 8 <= body.size()) {
        const uint32_t size = big_endian ? load_be32(body.data() + at + 4) : load_le32(body.data() + at + 4);
        // The loop condition keeps this subtraction from going below zero; adding size to the
        // position instead could overflow where size_t has 32 bits.
        if (size > body.size() - at - 8) return false;
        visit(body.data() + at, body.subspan(at + 8, size));
        // Odd bodies have a pad byte outside their size: size 5 moves on by 8 + 5 + 1 = 14. If the
        // pad is missing at the end, the position passes the end by one and the loop stops.
        at += 8 + size + (size & 1u);
    }
    return true;
}

void put_subchunk(std::vector<unsigned char>& into, const char* id, std::span<const unsigned char> body) {
    into.insert(into.end(), id, id + 4);
    unsigned char size[4];
    store_le32(size, static_cast<uint32_t>(body.size()));
    into.insert(into.end(), size, size + 4);
    into.insert(into.end(), body.begin(), body.end());
    if (body.size() & 1u) into.push_back(0);
}

std::span<const unsigned char> bytes_of(const std::string& text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

std::string join_comments(const std::vector<TextItem>& items, TextField field) {
    std::string joined;
    for (const TextItem& item : items) {
        if (item.field != field) continue;
        if (!joined.empty()) joined += '\n';
        joined += item.text;
    }
    return joined;
}

std::optional<std::string> adjusted_text(std::span<const unsigned char> bytes, const GainTagChange& change,
                                         std::vector<std::string>& adjusted) {
    const std::string text(bytes.begin(), bytes.end());
    return adjust_gain_tags_in_text(text, change, adjusted);
}

}  // namespace

std::optional<InfoText> read_info_list(std::span<const unsigned char> body) {
    if (body.size() < 4 || !id_is(body.data(), "INFO")) return std::nullopt;
    InfoText info;
    const bool whole = for_each_subchunk(body, false, 4, [&](const unsigned char* id, std::span<const unsigned char> text) {
        for (const FieldIds& ids : field_ids)
            if (id_is(id, ids.info_id)) {
                info.items.push_back({ids.field, text_of(text)});
                return;
            }
        if (!id_is(id, "ISFT")) info.without_place.emplace_back(reinterpret_cast<const char*>(id), 4);
    });
    // A subchunk that does not fit ends the walk; the items before it are kept, and the list's own
    // id stands for the rest.
    if (!whole) info.without_place.emplace_back("INFO");
    return info;
}

std::vector<unsigned char> make_info_list(const std::vector<TextItem>& items) {
    std::vector<unsigned char> body = {'I', 'N', 'F', 'O'};
    for (const FieldIds& ids : field_ids) {
        // Tested apart from the joined text, so an item with empty text still gets a subchunk
        // holding just its terminator.
        bool any = false;
        for (const TextItem& item : items) any = any || item.field == ids.field;
        if (!any) continue;
        std::string text = join_comments(items, ids.field);
        text.push_back('\0');
        put_subchunk(body, ids.info_id, bytes_of(text));
    }
    return body;
}

std::optional<TextField> aiff_text_field(const char id[4]) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(id);
    // COMT has no row in the table: a second comment row would make the writers emit each comment
    // twice.
    if (id_is(bytes, "COMT")) return TextField::comment;
    for (const FieldIds& ids : field_ids)
        if (id_is(bytes, ids.aiff_id)) return ids.field;
    return std::nullopt;
}

std::vector<TextItem> read_aiff_text(const char id[4], std::span<const unsigned char> body) {
    const std::optional<TextField> field = aiff_text_field(id);
    if (!field) return {};
    if (!id_is(reinterpret_cast<const unsigned char*>(id), "COMT")) return {{*field, text_of(body)}};
    // Comments: a count, then for each a time stamp (4 bytes), a marker id
    // (2), a text length (2) and the text, padded to an even length.
    std::vector<TextItem> comments;
    if (body.size() < 2) return comments;
    const uint32_t count = load_be16(body.data());
    std::size_t at = 2;
    for (uint32_t i = 0; i < count && at + 8 <= body.size(); ++i) {
        const uint32_t length = load_be16(body.data() + at + 6);
        // A text that runs past the body ends the reading, but comments already taken are
        // returned.
        if (length > body.size() - at - 8) break;
        comments.push_back({TextField::comment, text_of(body.subspan(at + 8, length))});
        at += 8 + length + (length & 1u);
    }
    return comments;
}

std::vector<MadeChunk> make_aiff_text_chunks(const std::vector<TextItem>& items) {
    std::vector<MadeChunk> chunks;
    // One match per item, as each field has one row; comments stay separate ANNO chunks here,
    // unlike in the INFO list.
    for (const TextItem& item : items)
        for (const FieldIds& ids : field_ids)
            if (item.field == ids.field) {
                MadeChunk chunk;
                std::memcpy(chunk.id.data(), ids.aiff_id, 4);
                chunk.body.assign(item.text.begin(), item.text.end());
                chunks.push_back(std::move(chunk));
            }
    return chunks;
}

std::optional<std::vector<unsigned char>> adjust_info_list_gain_tags(std::span<const unsigned char> body,
                                                                     const GainTagChange& change,
                                                                     std::vector<std::string>& adjusted) {
    if (body.size() < 4 || !id_is(body.data(), "INFO")) return std::nullopt;
    std::vector<unsigned char> rebuilt(body.begin(), body.begin() + 4);
    bool changed = false;
    const bool whole = for_each_subchunk(body, false, 4, [&](const unsigned char* id, std::span<const unsigned char> text) {
        // The adjuster sees the text without its trailing zeros, so they cannot become part of a
        // tag's value. With 10 bytes ending in two zeros, end is 8 and two zeros are appended
        // again after a change.
        std::size_t end = text.size();
        while (end > 0 && text[end - 1] == 0) --end;
        std::optional<std::string> value = adjusted_text(text.first(end), change, adjusted);
        if (!value) {
            put_subchunk(rebuilt, reinterpret_cast<const char*>(id), text);
            return;
        }
        changed = true;
        // The terminators the item had.
        value->append(text.size() - end, '\0');
        put_subchunk(rebuilt, reinterpret_cast<const char*>(id), bytes_of(*value));
    });
    // After a subchunk that does not fit, rebuilt lacks the rest of the list, so it is not handed
    // out.
    if (!whole || !changed) return std::nullopt;
    return rebuilt;
}

std::optional<std::vector<unsigned char>> adjust_aiff_text_gain_tags(const char id[4],
                                                                     std::span<const unsigned char> body,
                                                                     const GainTagChange& change,
                                                                     std::vector<std::string>& adjusted) {
    if (!aiff_text_field(id)) return std::nullopt;
    if (!id_is(reinterpret_cast<const unsigned char*>(id), "COMT")) {
        std::optional<std::string> value = adjusted_text(body, change, adjusted);
        if (!value) return std::nullopt;
        return std::vector<unsigned char>(value->begin(), value->end());
    }
    if (body.size() < 2) return std::nullopt;
    const uint32_t count = load_be16(body.data());
    // The count can be copied as it is, since each comment read is written back once.
    std::vector<unsigned char> rebuilt(body.begin(), body.begin() + 2);
    std::size_t at = 2;
    bool changed = false;
    for (uint32_t i = 0; i < count && at + 8 <= body.size(); ++i) {
        const uint32_t length = load_be16(body.data() + at + 6);
        if (length > body.size() - at - 8) return std::nullopt;
        std::optional<std::string> value = adjusted_text(body.subspan(at + 8, length), change, adjusted);
        // Time stamp and marker id pass unchanged; the length behind them is stored anew because
        // the text may have grown or shrunk.
        rebuilt.insert(rebuilt.end(), body.begin() + static_cast<std::ptrdiff_t>(at),
                       body.begin() + static_cast<std::ptrdiff_t>(at + 6));
        const std::string text = value ? *value : std::string(body.begin() + static_cast<std::ptrdiff_t>(at + 8),
                                                              body.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
        changed = changed || value.has_value();
        unsigned char new_length[2];
        store_be16(new_length, static_cast<uint32_t>(text.size()));
        rebuilt.insert(rebuilt.end(), new_length, new_length + 2);
        rebuilt.insert(rebuilt.end(), text.begin(), text.end());
        if (text.size() & 1u) rebuilt.push_back(0);
        at += 8 + length + (length & 1u);
    }
    if (!changed) return std::nullopt;
    // Bytes behind the comments are kept. A last odd text without its pad puts the position one
    // past the end: one 3-byte text in a 13-byte body gives 2 + 8 + 3 + 1 = 14, and the limit
    // keeps the range valid.
    rebuilt.insert(rebuilt.end(), body.begin() + static_cast<std::ptrdiff_t>(std::min(at, body.size())), body.end());
    return rebuilt;
}
