/*
 * Turns a file name into text that stays on one line and sends no control code to the terminal.
 * The name is walked from left to right: each step copies or escapes one byte, or a whole UTF-8
 * sequence once utf8_sequence_length has accepted it.
 */
#include "run/display_name.h"

#include <cstdint>

namespace {

void append_escaped(std::string& shown, unsigned char byte) {
    constexpr char digits[] = "0123456789ABCDEF";
    shown += "\\x";
    shown += digits[byte >> 4];
    shown += digits[byte & 0x0F];
}

// The length of the valid UTF-8 sequence that starts at text[at], or 0. Code
// points in overlong form, surrogates and those past U+10FFFF are not valid.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    std::uint32_t code_point = 0;
    // C0 and C1 could only start overlong forms and F5 upwards would pass U+10FFFF, so they end in
    // the 0 below, as does a stray continuation byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code_point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code_point = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() - at < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 0xC0 | 0x29, U+00E9.
        code_point = (code_point << 6) | (byte(i) & 0x3F);
    }
    constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // smallest is indexed by length: E0 80 80 decodes to 0, below 0x800, and is refused as
    // overlong.
    if (code_point < smallest[length] || code_point > 0x10FFFF) return 0;
    if (code_point >= 0xD800 && code_point <= 0xDFFF) return 0;
    return length;
}

}  // namespace

std::string display_name(std::string_view name) {
    std::string shown;
    shown.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        const auto byte = static_cast<unsigned char>(name[i]);
        // Without this, a name holding the four characters \x0A would look the same as one holding
        // a newline.
        if (byte == '\\') {
            shown += "\\\\";
            ++i;
        } else if (byte < 0x20 || byte == 0x7F) {
            append_escaped(shown, byte);
            ++i;
        } else if (byte < 0x80) {
            shown += static_cast<char>(byte);
            ++i;
        } else if (const std::size_t length = utf8_sequence_length(name, i); length == 0) {
            // Only this byte is escaped and the next is judged afresh: E2 41 shows as \xE2A.
            append_escaped(shown, byte);
            ++i;
        } else if (length == 2 && byte == 0xC2 && static_cast<unsigned char>(name[i + 1]) < 0xA0) {
            // U+0080 to U+009F: some terminals take U+009B as the start of a command.
            append_escaped(shown, byte);
            append_escaped(shown, static_cast<unsigned char>(name[i + 1]));
            i += 2;
        } else {
            shown.append(name.substr(i, length));
            i += length;
        }
    }
    return shown;
}
