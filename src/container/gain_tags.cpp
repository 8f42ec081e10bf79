/*
 * Rewrites the numbers in loudness tags to follow a change in the level of the audio.
 * adjusted_gain_tag_value does the work for one tag: find_tag picks the kind, number_in cuts the
 * number out of the text, the kind decides the arithmetic and format_number puts the result back
 * in the same form. adjust_gain_tags_in_text runs it over the lines of a text, while
 * mentions_gain_tag only searches and changes nothing.
 */
#include "container/gain_tags.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// The kind decides the arithmetic: gain_db loses applied_db, peak is multiplied by scale, r128_q78
// loses 256 steps for each dB applied.
enum class TagKind { gain_db, peak, r128_q78 };

struct GainTagRow {
    std::string_view name;
    TagKind kind;
};

constexpr std::array<GainTagRow, 6> gain_tags = {{
    {"REPLAYGAIN_TRACK_GAIN", TagKind::gain_db},
    {"REPLAYGAIN_TRACK_PEAK", TagKind::peak},
    {"REPLAYGAIN_ALBUM_GAIN", TagKind::gain_db},
    {"REPLAYGAIN_ALBUM_PEAK", TagKind::peak},
    {"R128_TRACK_GAIN", TagKind::r128_q78},
    {"R128_ALBUM_GAIN", TagKind::r128_q78},
}};

bool same_letters(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

const GainTagRow* find_tag(std::string_view name) {
    for (const GainTagRow& row : gain_tags)
        if (same_letters(row.name, name)) return &row;
    return nullptr;
}

// The number a value starts with (after blanks), as its text shows it.
struct NumberText {
    // Offsets into the whole text, so that what stands before and behind the number can be kept.
    std::size_t begin = 0;     // of the number, sign included
    std::size_t end = 0;
    double value = 0.0;
    bool plus_sign = false;
    int decimals = 0;
};

// Takes an optional sign, digits and an optional point with more digits; what follows, such as a
// unit, is left alone. "-3.20 dB" gives begin 0, end 5, value -3.2 and 2 decimals.
std::optional<NumberText> number_in(std::string_view text) {
    NumberText number;
    std::size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    number.begin = at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        number.plus_sign = text[at] == '+';
        ++at;
    }
    const std::size_t digits_from = at;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
    if (at < text.size() && text[at] == '.') {
        ++at;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
            ++at;
            ++number.decimals;
        }
    }
    // Without a digit there is no number: a bare sign or a lone point is refused, while ".5" and
    // "5." pass.
    if (at == digits_from || (at == digits_from + 1 && text[digits_from] == '.')) return std::nullopt;
    number.end = at;
    // strtod needs a terminating zero, which a string_view does not promise, hence the copy.
    const std::string digits(text.substr(number.begin, at - number.begin));
    number.value = std::strtod(digits.c_str(), nullptr);
    return number;
}

// value with the decimals of the text it replaces; with a plus sign when
// signed_form asks for one and the value is not negative. A value rounded to
// zero never reads as -0.00.
std::string format_number(double value, int decimals, bool signed_form) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    std::string result = text;
    // With 2 decimals -0.004 prints as "-0.00"; the minus goes, and a signed form then gets
    // "+0.00".
    if (result[0] == '-' && std::strtod(result.c_str(), nullptr) == 0.0) result.erase(0, 1);
    if (signed_form && result[0] != '-') result.insert(0, 1, '+');
    return result;
}

}  // namespace

bool is_gain_tag(std::string_view name) { return find_tag(name) != nullptr; }

// With applied_db 6 and scale about 1.995, a gain of "-3.20 dB" becomes "-9.20 dB" and a peak of
// "0.50" becomes "1.00". Only the number is replaced; the text around it is put back unchanged.
std::optional<std::string> adjusted_gain_tag_value(std::string_view name, std::string_view value,
                                                   const GainTagChange& change) {
    const GainTagRow* row = find_tag(name);
    if (!row) return std::nullopt;
    const std::optional<NumberText> number = number_in(value);
    if (!number) return std::nullopt;
    std::string number_text;
    switch (row->kind) {
        case TagKind::gain_db:
            // Gains are written signed ("-3.20 dB", "+1.05 dB"); only a
            // positive value written without a sign says otherwise.
            number_text = format_number(number->value - change.applied_db, number->decimals,
                                        number->plus_sign || number->value < 0.0);
            break;
        case TagKind::peak:
            number_text = format_number(number->value * change.scale, number->decimals, number->plus_sign);
            break;
        case TagKind::r128_q78: {
            // A signed 16-bit count of 1/256 dB.
            const double steps = std::round(number->value - change.applied_db * 256.0);
            // Rounded to whole steps and held to the 16-bit range: "-512" with applied_db 3
            // becomes -512 - 768, written "-1280".
            number_text = format_number(std::clamp(steps, -32768.0, 32767.0), 0, number->plus_sign);
            break;
        }
    }
    std::string result(value.substr(0, number->begin));
    result += number_text;
    result += value.substr(number->end);
    return result;
}

std::optional<std::string> adjust_gain_tags_in_text(std::string_view text, const GainTagChange& change,
                                                    std::vector<std::string>& adjusted) {
    std::string result;
    bool changed = false;
    // Each turn handles one line and the run of line ends behind it, so line_start moves on even
    // at an empty line.
    for (std::size_t line_start = 0; line_start < text.size();) {
        std::size_t line_end = text.find_first_of("\r\n", line_start);
        if (line_end == std::string_view::npos) line_end = text.size();
        const std::string_view line = text.substr(line_start, line_end - line_start);
        const std::size_t equals = line.find('=');
        std::optional<std::string> value;
        if (equals != std::string_view::npos) {
            std::string_view name = line.substr(0, equals);
            while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
            while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
            value = adjusted_gain_tag_value(name, line.substr(equals + 1), change);
            if (value) {
                // The table's spelling is recorded, not the file's, once for each line changed: a
                // tag on two lines is listed twice.
                adjusted.emplace_back(find_tag(name)->name);
                changed = true;
            }
        }
        result += value ? std::string(line.substr(0, equals + 1)) + *value : std::string(line);
        std::size_t next = line_end;
        while (next < text.size() && (text[next] == '\r' || text[next] == '\n')) ++next;
        result += text.substr(line_end, next - line_end);
        line_start = next;
    }
    if (!changed) return std::nullopt;
    return result;
}

bool mentions_gain_tag(std::string_view bytes) {
    const auto contains = [&](std::string_view word) {
        return std::search(bytes.begin(), bytes.end(), word.begin(), word.end(), [](char x, char y) {
                   // Only the letters of the searched text are raised, so the words looked for
                   // must be given in capitals.
                   return std::toupper(static_cast<unsigned char>(x)) == y;
               }) != bytes.end();
    };
    return contains("REPLAYGAIN_") || contains("R128_");
}
