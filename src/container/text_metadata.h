// The text metadata both containers have a place for, mapped between them:
// LIST INFO INAM, IART, ICMT and ICOP in WAV; NAME, AUTH, ANNO (or the
// comments of COMT) and "(c) " in AIFF. Also the gain tags players read
// from such text (NAME=VALUE lines), brought along with a gain applied.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "container/gain_tags.h"

enum class TextField { title, artist, comment, copyright };

struct TextItem {
    TextField field;
    std::string text;
};

// What a LIST chunk of list type INFO holds: the items with a place in
// AIFF, and the ids of the others (ISFT aside, which only names the
// program that wrote the file, which a rewrite no longer is).
struct InfoText {
    std::vector<TextItem> items;
    std::vector<std::string> without_place;
};

// body: a LIST chunk's body. nullopt when its list type is not INFO.
std::optional<InfoText> read_info_list(std::span<const unsigned char> body);
// A LIST body ("INFO" and one zero-terminated subchunk per item, padded to
// even sizes). Several comments become one ICMT, a line each.
std::vector<unsigned char> make_info_list(const std::vector<TextItem>& items);

// The field of an AIFF text chunk (NAME, AUTH, ANNO, COMT, "(c) "); nullopt
// for other ids.
std::optional<TextField> aiff_text_field(const char id[4]);
// The texts of an AIFF text chunk: its body, or each comment of COMT.
std::vector<TextItem> read_aiff_text(const char id[4], std::span<const unsigned char> body);

struct MadeChunk {
    std::array<char, 4> id;
    std::vector<unsigned char> body;   // without the pad byte
};
// One AIFF text chunk per item: NAME, AUTH, ANNO, "(c) ".
std::vector<MadeChunk> make_aiff_text_chunks(const std::vector<TextItem>& items);

// The gain tags in a LIST INFO body or an AIFF text chunk body (id NAME,
// AUTH, ANNO, "(c) " or COMT), adjusted; every other byte kept. nullopt when
// nothing changed; the names of the tags changed are added to adjusted.
std::optional<std::vector<unsigned char>> adjust_info_list_gain_tags(std::span<const unsigned char> body,
                                                                     const GainTagChange& change,
                                                                     std::vector<std::string>& adjusted);
std::optional<std::vector<unsigned char>> adjust_aiff_text_gain_tags(const char id[4],
                                                                     std::span<const unsigned char> body,
                                                                     const GainTagChange& change,
                                                                     std::vector<std::string>& adjusted);
