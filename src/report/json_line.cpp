#include "report/json_line.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace {

// Length of the UTF-8 sequence starting at text[at], 0 when it is malformed.
std::size_t sequence_length(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // range of the first continuation byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;       // overlong
        if (lead == 0xED) high = 0x9F;      // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;       // overlong
        if (lead == 0xF4) high = 0x8F;      // beyond U+10FFFF
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    return length;
}

void append_escaped(std::string& out, unsigned char c) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", c);
    out += escape;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = sequence_length(text, at);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

std::string json_string(std::string_view text) {
    const bool as_bytes = !is_valid_utf8(text);
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || (as_bytes && c >= 0x80))
                append_escaped(out, c);
            else
                out += ch;
        }
    }
    out += '"';
    return out;
}

void JsonLine::open_field(std::string_view key) {
    if (line_.size() > 1) line_ += ',';
    line_ += json_string(key);
    line_ += ':';
}

JsonLine& JsonLine::text(std::string_view key, std::string_view value) {
    open_field(key);
    line_ += json_string(value);
    return *this;
}

JsonLine& JsonLine::name(std::string_view key, std::string_view value) {
    text(key, value);
    return boolean(std::string(key) + "_escaped_bytes", !is_valid_utf8(value));
}

JsonLine& JsonLine::number(std::string_view key, double value) {
    if (std::isnan(value)) return null_because(key, "not a number");
    if (std::isinf(value)) return null_because(key, value > 0 ? "infinite" : "minus infinite");
    char digits[32];
    const std::to_chars_result result = std::to_chars(digits, digits + sizeof digits, value);
    open_field(key);
    line_.append(digits, result.ptr);
    return *this;
}

JsonLine& JsonLine::integer(std::string_view key, long long value) {
    open_field(key);
    line_ += std::to_string(value);
    return *this;
}

JsonLine& JsonLine::boolean(std::string_view key, bool value) {
    open_field(key);
    line_ += value ? "true" : "false";
    return *this;
}

JsonLine& JsonLine::null(std::string_view key) {
    open_field(key);
    line_ += "null";
    return *this;
}

JsonLine& JsonLine::null_because(std::string_view key, std::string_view reason) {
    null_reasons_.emplace_back(key, reason);
    return null(key);
}

JsonLine& JsonLine::objects(std::string_view key, const std::vector<std::string>& objects) {
    open_field(key);
    line_ += '[';
    for (std::size_t i = 0; i < objects.size(); ++i) line_ += (i > 0 ? "," : "") + objects[i];
    line_ += ']';
    return *this;
}

std::string JsonLine::finish() { return finish_object() + "\n"; }

std::string JsonLine::finish_object() {
    if (!null_reasons_.empty()) {
        open_field("null_reasons");
        line_ += '{';
        for (std::size_t i = 0; i < null_reasons_.size(); ++i) {
            if (i > 0) line_ += ',';
            line_ += json_string(null_reasons_[i].first) + ':' + json_string(null_reasons_[i].second);
        }
        line_ += '}';
        null_reasons_.clear();
    }
    line_ += "}";
    return std::move(line_);
}
