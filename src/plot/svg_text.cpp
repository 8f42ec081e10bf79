#include "plot/svg_text.h"

#include <cmath>
#include <cstdio>

#include "report/json_line.h"

namespace {

void append_bytes_shown(std::string& out, std::string_view bytes) {
    for (const char ch : bytes) {
        char shown[8];
        std::snprintf(shown, sizeof shown, "\\x%02X", static_cast<unsigned char>(ch));
        out += shown;
    }
}

bool is_noncharacter(std::string_view sequence) {
    return sequence == "\xEF\xBF\xBE" || sequence == "\xEF\xBF\xBF";
}

}  // namespace

std::string xml_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8_sequence_length(text, at);
        if (length == 0) {
            append_bytes_shown(out, text.substr(at, 1));
            ++at;
            continue;
        }
        const std::string_view sequence = text.substr(at, length);
        at += length;
        const auto c = static_cast<unsigned char>(sequence[0]);
        if (length == 1 && (c < 0x20 || c == 0x7F)) {
            append_bytes_shown(out, sequence);
            continue;
        }
        if (is_noncharacter(sequence)) {
            append_bytes_shown(out, sequence);
            continue;
        }
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += sequence;
        }
    }
    return out;
}

std::string svg_number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    std::string out = text;
    if (out.size() > 2 && out.compare(out.size() - 2, 2, ".0") == 0) out.resize(out.size() - 2);
    if (out == "-0") out = "0";
    return out;
}
