// Text for the SVG pictures: names that may hold any bytes made safe for
// XML, and coordinates as short decimal text.
#pragma once

#include <string>
#include <string_view>

// text as the console shows a name (display_name: control bytes and bytes
// of no valid UTF-8 as \xHH, a backslash doubled), with U+FFFE and U+FFFF,
// which XML cannot carry, as \xHH too, and &, <, >, " and ' as entities.
std::string xml_text(std::string_view text);

// value with one decimal, without a trailing ".0" ("-0" as "0").
std::string svg_number(double value);
