// Text for the SVG pictures: names that may hold any bytes made safe for
// XML, and coordinates as short decimal text.
#pragma once

#include <string>
#include <string_view>

// text with &, <, >, " and ' as entities. What XML cannot carry or a
// browser would not show (bytes of no well-formed UTF-8 sequence, control
// characters, U+FFFE and U+FFFF) stands as "\xHH" for each of its bytes, so
// that a name of any bytes reads as those bytes.
std::string xml_text(std::string_view text);

// value with one decimal, without a trailing ".0" ("-0" as "0").
std::string svg_number(double value);
