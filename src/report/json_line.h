// One JSON object written as one line, field by field, for the report.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Whether text is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing beyond U+10FFFF).
bool is_valid_utf8(std::string_view text);

// text as a JSON string, quotes included. Text that is not valid UTF-8 has
// every byte from 0x80 up written as \u0080..\u00ff, so that each character
// of the string stands for one byte and no byte of it is lost.
std::string json_string(std::string_view text);

class JsonLine {
public:
    JsonLine& text(std::string_view key, std::string_view value);
    // The value, and beside it key + "_escaped_bytes": whether the value was
    // not valid UTF-8 and so is written a byte per character.
    JsonLine& name(std::string_view key, std::string_view value);
    // A finite number as the shortest text that reads back as the same
    // double; anything else is null, with its reason in "null_reasons".
    JsonLine& number(std::string_view key, double value);
    JsonLine& integer(std::string_view key, long long value);
    JsonLine& boolean(std::string_view key, bool value);
    JsonLine& null(std::string_view key);
    // null, with reason under key in "null_reasons".
    JsonLine& null_because(std::string_view key, std::string_view reason);
    // An array of objects, each made by a JsonLine of its own (finish_object).
    JsonLine& objects(std::string_view key, const std::vector<std::string>& objects);
    // The object with its closing brace and a line end.
    std::string finish();
    // The object with its closing brace, for objects().
    std::string finish_object();

private:
    void open_field(std::string_view key);
    std::string line_ = "{";
    std::vector<std::pair<std::string, std::string>> null_reasons_;
};
