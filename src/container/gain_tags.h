// The ReplayGain and R128 tags that players read to set a file's level
// (REPLAYGAIN_TRACK_GAIN/PEAK, REPLAYGAIN_ALBUM_GAIN/PEAK, R128_TRACK_GAIN,
// R128_ALBUM_GAIN), brought along with a gain applied to the samples: a
// rewrite that makes the audio applied_db louder takes applied_db off every
// gain and multiplies every peak by the scale, so that a player honouring
// the tags plays the file as loud as before. Each value keeps its own text
// form (sign, decimals, unit).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct GainTagChange {
    double applied_db = 0.0;
    double scale = 1.0;   // 10^(applied_db / 20)
};

// True for the names above, in any letter case.
bool is_gain_tag(std::string_view name);

// The value of tag name after the change, in the text form of value; nullopt
// when name is no gain tag or value is no number.
std::optional<std::string> adjusted_gain_tag_value(std::string_view name, std::string_view value,
                                                   const GainTagChange& change);

// Text of NAME=VALUE lines (as players read them from comments): each line
// naming a gain tag gets its adjusted value, the rest stays byte for byte.
// nullopt when no line changed. The names of the tags changed are added to
// adjusted.
std::optional<std::string> adjust_gain_tags_in_text(std::string_view text, const GainTagChange& change,
                                                    std::vector<std::string>& adjusted);

// Text that names a gain tag anywhere, for the tags this program cannot
// reach (a compressed or unsynchronised ID3 frame): they no longer match.
bool mentions_gain_tag(std::string_view bytes);
