/*
 * Carries the input's metadata chunks into a rewritten file, remaking those that depend on the
 * level. prepare_metadata runs first and decides from the input's chunks whether peaks or an
 * envelope must be measured. While the output's chunks are laid down, put_input_chunk handles an
 * output of the same container and put_carried_chunks one of the other; both leave zero-filled
 * slots for PEAK, and the former for levl too. After the samples are written, fill_level_slots
 * seeks back and fills the slots. The state they share is OutputFile's metadata, which also
 * gathers the names of updated, dropped and stale items.
 */
#include "container/metadata_carry.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>

#include "container/chunk_copy.h"
#include "container/chunk_places.h"
#include "container/id3_gain_tags.h"
#include "container/peak_chunk.h"
#include "container/text_metadata.h"
#include "container/wav.h"
#include "audio/byte_order.h"
#include "input/input_stream.h"

namespace {

// Chunks read whole to be rewritten: tags with pictures run to megabytes,
// nothing that holds text or levels runs further.
constexpr uint32_t largest_chunk_read = 64u << 20;

constexpr uint16_t bext_field_not_in_use = 0x7FFF;

// Trailing spaces pad an id to four characters, so "cue " is reported as "cue".
std::string id_text(const unsigned char id[4]) {
    std::string text(reinterpret_cast<const char*>(id), 4);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

bool is_id3(const ChunkHeader& chunk) { return chunk.is("id3 ") || chunk.is("ID3 "); }

// at is the offset of the chunk's header, hence the 8 bytes added. nullopt stands for both a chunk
// over the limit and a failed read; a caller that must tell them apart compares chunk.size with
// the limit itself.
std::optional<std::vector<unsigned char>> read_body(std::FILE* input, int64_t at, const ChunkHeader& chunk) {
    if (chunk.size > largest_chunk_read) return std::nullopt;
    std::vector<unsigned char> body(chunk.size);
    if (!read_input(input, at + 8, body.data(), body.size())) return std::nullopt;
    return body;
}

Container output_container(const OutputFile& out) { return format_row(out.description.format).container; }
bool output_big_endian(const OutputFile& out) { return output_container(out) == Container::aiff; }

void note(const ChunkSink& sink, std::vector<std::string> MetadataCarry::*list, std::string what) {
    // A counting pass leaves no names, so sending the same chunks through again to write them does
    // not report them early. A name already in the list is not added twice.
    if (sink.count_only) return;
    std::vector<std::string>& names = sink.out.metadata.*list;
    if (std::find(names.begin(), names.end(), what) == names.end()) names.push_back(std::move(what));
}

// A chunk made by this writer: header, body and the pad of an odd body.
bool put_chunk(ChunkSink& sink, const char* id, std::span<const unsigned char> body, bool big_endian) {
    unsigned char header[8];
    std::memcpy(header, id, 4);
    if (big_endian)
        store_be32(header + 4, static_cast<uint32_t>(body.size()));
    else
        store_le32(header + 4, static_cast<uint32_t>(body.size()));
    const unsigned char pad = 0;
    // The size field leaves out the pad: a body of 5 bytes is declared as 5 and followed by one
    // zero byte.
    return put_made(sink, header, sizeof header) && put_made(sink, body.data(), body.size()) &&
           ((body.size() & 1u) == 0 || put_made(sink, &pad, 1));
}

// A level chunk with room for its body, which fill_level_slots writes.
bool put_level_slot(ChunkSink& sink, const char* id, LevelSlot slot) {
    // Zeros of the final length go through put_chunk in a counting pass too, so the chunk's size
    // is counted like that of a finished one.
    const std::vector<unsigned char> placeholder(slot.body_size, 0);
    if (!sink.count_only) {
        // Trailing chunks are put after the samples: the stream says where.
        if (!flush_run(sink)) return false;
        const off_t at = ftello(sink.out.file.get());
        if (at < 0) return false;
        // The stream stands at the chunk's header here; fill_level_slots seeks to the body 8 bytes
        // on.
        slot.body_at = static_cast<uint64_t>(at) + 8;
    }
    if (!put_chunk(sink, id, placeholder, slot.big_endian)) return false;
    // Recorded only once the chunk is really written, so that a counting pass adds no slot to be
    // filled at close.
    if (!sink.count_only) {
        note(sink, &MetadataCarry::updated, slot.envelope ? "levl" : "PEAK");
        sink.out.metadata.slots.push_back(std::move(slot));
    }
    return true;
}

bool put_peak_slot(ChunkSink& sink, bool big_endian) {
    LevelSlot slot;
    slot.body_size = peak_body_size(sink.out.description.channels);
    slot.big_endian = big_endian;
    return put_level_slot(sink, "PEAK", std::move(slot));
}

// The ID3 tag of body with its gain tags adjusted, or nullopt to keep it.
std::optional<std::vector<unsigned char>> adjusted_id3(ChunkSink& sink, std::span<const unsigned char> body) {
    const std::optional<GainTagChange>& change = sink.out.description.metadata.gain_tags;
    if (!change) return std::nullopt;
    bool unreachable = false;
    std::optional<Id3Adjustment> adjusted = adjust_id3_gain_tags(body, *change, unreachable);
    // Noted before the test of adjusted, because a tag that cannot be rewritten may also come back
    // with nothing changed.
    if (unreachable) note(sink, &MetadataCarry::stale, "ID3 gain tags");
    if (!adjusted) return std::nullopt;
    for (const std::string& name : adjusted->adjusted) note(sink, &MetadataCarry::updated, "ID3 " + name);
    return std::move(adjusted->bytes);
}

void note_text_tags(ChunkSink& sink, const char* where, const std::vector<std::string>& names) {
    for (const std::string& name : names) note(sink, &MetadataCarry::updated, std::string(where) + " " + name);
}

// Loudness figures this writer cannot make again: they no longer match.
void note_stale_loudness(ChunkSink& sink, const ChunkHeader& chunk, int64_t at) {
    // With no gain change to follow, no figure is marked stale.
    if (!sink.out.description.metadata.gain_tags) return;
    if (chunk.is("axml")) {
        const std::optional<std::vector<unsigned char>> body = read_body(sink.input, at, chunk);
        // A body that could not be read becomes an empty text and is not reported. The search is
        // for the bare word, without parsing the XML, so one occurrence anywhere is enough.
        const std::string_view text(body ? reinterpret_cast<const char*>(body->data()) : "", body ? body->size() : 0);
        if (text.find("loudnessMetadata") != std::string_view::npos)
            note(sink, &MetadataCarry::stale, "axml loudnessMetadata");
    } else if (chunk.is("bext") && chunk.size < bext_fixed_part && chunk.size >= bext_loudness_at + 10) {
        // A chunk too short for the writer to set its fields (wav.cpp sets those of the others).
        unsigned char version[2];
        unsigned char fields[10];
        if (!read_input(sink.input, at + 8 + bext_version_at, version, 2) ||
            !read_input(sink.input, at + 8 + bext_loudness_at, fields, sizeof fields) || load_le16(version) < 2)
            return;
        // Five little-endian 16-bit fields. Zero and the not-in-use value both count as unset, and
        // the first field that is set settles the matter.
        for (std::size_t i = 0; i < 10; i += 2) {
            const uint32_t field = load_le16(fields + i);
            if (field != bext_field_not_in_use && field != 0) {
                note(sink, &MetadataCarry::stale, "bext loudness");
                return;
            }
        }
    }
}

// The input's chunks, in file order, passing over the sound data and a pad
// byte after an odd WAV data chunk.
template <typename Visit>
void for_each_input_chunk(std::FILE* input, const KeptLayout& layout, Visit visit) {
    const bool big_endian = layout.container == Container::aiff;
    int64_t sound_end = layout.sound_end;
    // Some writers omit the pad, so an odd data chunk is followed by either a pad or the next
    // chunk's id. Only a byte that is read and is zero is passed over; pad starts at 1 so that a
    // failed read cannot look like one.
    if (!big_endian && padded(layout.sound_size) != layout.sound_size) {
        unsigned char pad = 1;
        if (read_input(input, sound_end, &pad, 1) && pad == 0) ++sound_end;
    }
    // The callback gets the offset of the body, while visit is given that of the chunk's header, 8
    // bytes earlier.
    for_each_kept_chunk(input, layout.sound_chunk, sound_end, big_endian,
                        [&](const ChunkHeader& chunk, int64_t body) { visit(chunk, body - 8); });
}

}  // namespace

// Foretells what put_carried_chunks will drop, by the same chunk_place and read_info_list tests,
// without writing anything. A change to the dropping rules there has to be made here as well.
std::vector<std::string> chunks_without_place(std::FILE* input, const KeptLayout& layout) {
    std::vector<std::string> names;
    const auto add = [&](std::string name) {
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    };
    for_each_input_chunk(input, layout, [&](const ChunkHeader& chunk, int64_t at) {
        if (at == layout.sound_chunk || at == layout.format_chunk) return;
        const ChunkPlace place = chunk_place(layout.container, reinterpret_cast<const char*>(chunk.id));
        if (place == ChunkPlace::none) add(id_text(chunk.id));
        // Text is mapped from memory: a text chunk too large to read is not carried.
        if (place == ChunkPlace::text && chunk.size > largest_chunk_read) add(id_text(chunk.id));
        if (place != ChunkPlace::text || layout.container != Container::wav) return;
        const std::optional<std::vector<unsigned char>> body = read_body(input, at, chunk);
        const std::optional<InfoText> info = body ? read_info_list(*body) : std::nullopt;
        if (!info) {
            // A list that read_info_list does not accept is named by the type in its first four
            // bytes: a body starting with "adtl" gives "LIST adtl".
            add(body && body->size() >= 4 ? "LIST " + id_text(body->data()) : std::string("LIST"));
            return;
        }
        for (const std::string& item : info->without_place) add("LIST INFO " + item);
    });
    return names;
}

void prepare_metadata(OutputFile& out, std::FILE* input, const KeptLayout* layout) {
    MetadataCarry& metadata = out.metadata;
    metadata = MetadataCarry{};
    if (!input || !layout || !layout->kept) return;
    // Only the pointer is kept, so the layout must outlive the writing of the chunks:
    // put_carried_chunks reads it again.
    if (layout->container != output_container(out)) metadata.carried_from = layout;
    bool has_peak = false;
    std::optional<uint32_t> envelope_block;
    bool envelope_unknown = false;
    for_each_input_chunk(input, *layout, [&](const ChunkHeader& chunk, int64_t at) {
        if (chunk.is("PEAK")) has_peak = true;
        // The first levl chunk with usable parameters fixes the block size for the whole output,
        // as one envelope is measured. For the other container levl is not remade, so it is not
        // examined.
        if (!chunk.is("levl") || envelope_block || metadata.carried_from) return;
        const std::optional<std::vector<unsigned char>> body = read_body(input, at, chunk);
        const std::optional<LevlParameters> parameters = body ? read_levl_parameters(*body) : std::nullopt;
        if (parameters)
            envelope_block = parameters->block_size;
        else
            envelope_unknown = true;
    });
    // Standard output gets its header once, before the samples.
    if (out.description.to_stdout || !out.description.frames) {
        // Slots need a seek back and a known frame count. Without them levels stays empty,
        // put_input_chunk copies the old chunks unchanged, and their figures are reported as
        // stale.
        if (has_peak) metadata.stale.push_back("PEAK");
        if (envelope_block || envelope_unknown) metadata.stale.push_back("levl");
        return;
    }
    if (envelope_unknown) metadata.stale.push_back("levl");
    // An empty envelope_block with has_peak set asks for the peaks without an envelope.
    if (has_peak || envelope_block)
        metadata.levels = start_written_levels(out.description.format, out.description.channels, envelope_block);
}

bool put_input_chunk(ChunkSink& sink, const ChunkHeader& chunk, int64_t at, int64_t next, bool big_endian) {
    OutputFile& out = sink.out;
    // The end the chunk's own size implies: a header at 100 with a padded size of 6 must be
    // followed by the next chunk at 114. Any other distance means the size cannot be relied on, so
    // the bytes are copied up to next.
    const int64_t whole = at + 8 + static_cast<int64_t>(chunk.padded_size());
    // A chunk cut short by the end of the input is carried as it is.
    if (next != whole) return put_copied(sink, at, next);
    note_stale_loudness(sink, chunk, at);
    if (chunk.is("PEAK") && out.metadata.levels) return put_peak_slot(sink, big_endian);
    if (chunk.is("levl") && out.metadata.levels && out.metadata.levels->envelope_block) {
        std::optional<std::vector<unsigned char>> body = read_body(sink.input, at, chunk);
        const std::optional<LevlParameters> parameters = body ? read_levl_parameters(*body) : std::nullopt;
        // The envelope is measured in blocks of one size, so a second levl chunk with another
        // block size cannot be filled from it and is copied.
        if (!parameters || parameters->block_size != *out.metadata.levels->envelope_block)
            return put_copied(sink, at, next);
        LevelSlot slot;
        slot.envelope = true;
        slot.parameters = *parameters;
        // Reading frames without a test is allowed because prepare_metadata sets levels only when
        // the frame count is known.
        slot.body_size = levl_body_size(*parameters, out.description.channels, *out.description.frames);
        slot.old_body = std::move(*body);
        return put_level_slot(sink, "levl", std::move(slot));
    }
    const std::optional<GainTagChange>& change = out.description.metadata.gain_tags;
    const bool text = chunk.is("LIST") || (big_endian && aiff_text_field(reinterpret_cast<const char*>(chunk.id)));
    // Settled before read_body, so that chunks with nothing to adjust are copied without being
    // held in memory.
    if (!change || !(is_id3(chunk) || text)) return put_copied(sink, at, next);
    const std::optional<std::vector<unsigned char>> body = read_body(sink.input, at, chunk);
    if (!body) return put_copied(sink, at, next);
    std::optional<std::vector<unsigned char>> adjusted;
    if (is_id3(chunk)) {
        adjusted = adjusted_id3(sink, *body);
    } else {
        std::vector<std::string> names;
        adjusted = big_endian ? adjust_aiff_text_gain_tags(reinterpret_cast<const char*>(chunk.id), *body, *change, names)
                              : adjust_info_list_gain_tags(*body, *change, names);
        note_text_tags(sink, chunk.is("LIST") ? "LIST" : id_text(chunk.id).c_str(), names);
    }
    // When no tag changed, the original bytes are copied rather than built again, which also keeps
    // the chunk's own pad.
    if (!adjusted) return put_copied(sink, at, next);
    return put_chunk(sink, reinterpret_cast<const char*>(chunk.id), *adjusted, big_endian);
}

// Works in two steps: one pass over the input collects the text and the tags, then the chunks are
// written as PEAK, ID3 and text, whatever their order in the input. For an output of the same
// container carried_from is null and nothing is done.
bool put_carried_chunks(ChunkSink& sink) {
    OutputFile& out = sink.out;
    const KeptLayout* layout = out.metadata.carried_from;
    if (!layout || !sink.input) return true;
    const bool to_aiff = output_big_endian(out);
    const std::optional<GainTagChange>& change = out.description.metadata.gain_tags;
    // Items from all text chunks are gathered here, so that several LIST INFO or AIFF text chunks
    // are mapped together.
    std::vector<TextItem> items;
    // ID3 tags, read whole unless too large to hold, which are copied as they are.
    struct CarriedTag {
        int64_t body_at;
        uint32_t size;
        std::optional<std::vector<unsigned char>> body;
    };
    std::vector<CarriedTag> tags;
    bool peak = false;
    bool ok = true;
    for_each_input_chunk(sink.input, *layout, [&](const ChunkHeader& chunk, int64_t at) {
        if (at == layout->sound_chunk || at == layout->format_chunk) return;
        const ChunkPlace place = chunk_place(layout->container, reinterpret_cast<const char*>(chunk.id));
        if (place == ChunkPlace::rebuilt && chunk.is("PEAK")) peak = true;
        if (place == ChunkPlace::none)
            note(sink, &MetadataCarry::dropped, id_text(chunk.id));
        if (place != ChunkPlace::text && place != ChunkPlace::id3) return;
        std::optional<std::vector<unsigned char>> body = read_body(sink.input, at, chunk);
        if (place == ChunkPlace::id3) {
            // A tag within the limit that cannot be read is an input error and fails the write.
            // One over the limit is kept without a body and streamed later. The visitor cannot
            // stop the walk, so the failure is held in ok until it ends.
            if (!body && chunk.size <= largest_chunk_read) ok = false;
            tags.push_back({at + 8, chunk.size, std::move(body)});
            return;
        }
        if (!body) {
            note(sink, &MetadataCarry::dropped, id_text(chunk.id));
            return;
        }
        if (layout->container == Container::aiff) {
            const std::vector<TextItem> read = read_aiff_text(reinterpret_cast<const char*>(chunk.id), *body);
            items.insert(items.end(), read.begin(), read.end());
            return;
        }
        const std::optional<InfoText> info = read_info_list(*body);
        if (!info) {
            note(sink, &MetadataCarry::dropped, body->size() >= 4 ? "LIST " + id_text(body->data()) : "LIST");
            return;
        }
        items.insert(items.end(), info->items.begin(), info->items.end());
        for (const std::string& item : info->without_place) note(sink, &MetadataCarry::dropped, "LIST INFO " + item);
    });
    if (!ok) return false;

    // PEAK is made only if its levels are being measured; otherwise prepare_metadata has already
    // listed it as stale.
    if (peak && out.metadata.levels && !put_peak_slot(sink, to_aiff)) return false;
    for (const CarriedTag& tag : tags) {
        const char* id = to_aiff ? "ID3 " : "id3 ";
        if (tag.body) {
            std::optional<std::vector<unsigned char>> adjusted = adjusted_id3(sink, *tag.body);
            if (!put_chunk(sink, id, adjusted ? *adjusted : *tag.body, to_aiff)) return false;
            continue;
        }
        // A tag too large to hold keeps its gain tags as they are. The header is made in the
        // output's byte order, as the input's was in the other one.
        unsigned char header[8];
        std::memcpy(header, id, 4);
        if (to_aiff)
            store_be32(header + 4, tag.size);
        else
            store_le32(header + 4, tag.size);
        // The pad is made, not copied, since the input may end right after an odd tag.
        const unsigned char pad = 0;
        if (!put_made(sink, header, sizeof header) ||
            !put_copied(sink, tag.body_at, tag.body_at + static_cast<int64_t>(tag.size)) ||
            ((tag.size & 1u) != 0 && !put_made(sink, &pad, 1)))
            return false;
    }
    // Without text no chunk is written, rather than an empty LIST.
    if (items.empty()) return true;
    if (change) {
        std::vector<std::string> names;
        // Adjusted while still plain items, so one loop serves both directions of the mapping.
        for (TextItem& item : items)
            if (std::optional<std::string> text = adjust_gain_tags_in_text(item.text, *change, names)) item.text = *text;
        note_text_tags(sink, to_aiff ? "text" : "LIST", names);
    }
    if (!to_aiff) {
        const std::vector<unsigned char> list = make_info_list(items);
        return put_chunk(sink, "LIST", list, false);
    }
    for (const MadeChunk& chunk : make_aiff_text_chunks(items))
        if (!put_chunk(sink, chunk.id.data(), chunk.body, true)) return false;
    return true;
}

bool fill_level_slots(OutputFile& out) {
    MetadataCarry& metadata = out.metadata;
    if (metadata.slots.empty() || !metadata.levels) return true;
    // Taken once, so that all level chunks of the file bear the same time.
    const std::time_t now = std::time(nullptr);
    for (const LevelSlot& slot : metadata.slots) {
        const std::vector<unsigned char> body =
            slot.envelope ? make_levl_body(slot.old_body, slot.parameters, metadata.levels->envelope, now)
                          : make_peak_body(metadata.levels->peaks, now, slot.big_endian);
        // The room was fixed from the declared frame count. If fewer samples were written, a levl
        // body can have fewer blocks and come out shorter; writing it would leave placeholder
        // zeros inside the chunk, so this fails, with errno set by hand as no system call did.
        if (body.size() != slot.body_size) {
            errno = EIO;
            return false;
        }
        // Moves the stream away from the end of the output and does not restore it: whatever is
        // written next must seek first.
        if (fseeko(out.file.get(), static_cast<off_t>(slot.body_at), SEEK_SET) != 0 ||
            !write_all(out, body.data(), body.size()))
            return false;
    }
    return true;
}
