/*
 * Prepares text and numbers for SVG markup, both as plain functions that return a new string.
 */
#include "plot/svg_text.h"

#include <cmath>
#include <cstdio>

#include "run/display_name.h"

std::string xml_text(std::string_view text) {
    // This has to run before the escapes below are written, since it would double their
    // backslashes.
    const std::string shown = display_name(text);
    std::string out;
    out.reserve(shown.size());
    for (std::size_t at = 0; at < shown.size(); ++at) {
        const char c = shown[at];
        // U+FFFE and U+FFFF are well-formed UTF-8 but no XML character.
        if (c == '\xEF' && shown.compare(at + 1, 1, "\xBF") == 0 && at + 2 < shown.size() &&
            (shown[at + 2] == '\xBE' || shown[at + 2] == '\xBF')) {
            out += shown[at + 2] == '\xBE' ? "\\xEF\\xBF\\xBE" : "\\xEF\\xBF\\xBF";
            // Together with the loop's own step this passes all three bytes.
            at += 2;
            continue;
        }
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string svg_number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    std::string out = text;
    if (out.size() > 2 && out.compare(out.size() - 2, 2, ".0") == 0) out.resize(out.size() - 2);
    // Must follow the cut above: -0.04 prints as "-0.0" and only then becomes "-0".
    if (out == "-0") out = "0";
    return out;
}
