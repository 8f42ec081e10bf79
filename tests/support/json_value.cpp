#include "support/json_value.h"

#include <cstdlib>

#include "support/utf8_text.h"

namespace {

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    std::optional<JsonValue> document() {
        std::optional<JsonValue> value = parse_value(0);
        skip_space();
        if (!value || at_ != text_.size()) return std::nullopt;
        return value;
    }

private:
    static constexpr int deepest = 64;

    bool more() const { return at_ < text_.size(); }
    char peek() const { return more() ? text_[at_] : '\0'; }
    void skip_space() {
        while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++at_;
    }
    bool take(std::string_view word) {
        if (text_.substr(at_, word.size()) != word) return false;
        at_ += word.size();
        return true;
    }

    std::optional<JsonValue> parse_value(int depth) {
        if (depth > deepest) return std::nullopt;
        skip_space();
        JsonValue value;
        switch (peek()) {
        case 'n':
            if (!take("null")) return std::nullopt;
            return value;
        case 't':
        case 'f':
            value.kind = JsonValue::Kind::boolean;
            value.boolean = peek() == 't';
            if (!take(value.boolean ? "true" : "false")) return std::nullopt;
            return value;
        case '"':
            value.kind = JsonValue::Kind::string;
            if (!parse_string(value.string)) return std::nullopt;
            return value;
        case '[': return parse_array(depth);
        case '{': return parse_object(depth);
        default: return parse_number();
        }
    }

    std::optional<JsonValue> parse_number() {
        const size_t start = at_;
        const auto digits = [&] {
            const size_t first = at_;
            while (more() && peek() >= '0' && peek() <= '9') ++at_;
            return at_ - first;
        };
        if (peek() == '-') ++at_;
        if (peek() == '0') {
            ++at_;
        } else if (digits() == 0) {
            return std::nullopt;
        }
        if (peek() == '.') {
            ++at_;
            if (digits() == 0) return std::nullopt;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++at_;
            if (peek() == '+' || peek() == '-') ++at_;
            if (digits() == 0) return std::nullopt;
        }
        JsonValue value;
        value.kind = JsonValue::Kind::number;
        value.number = std::strtod(std::string(text_.substr(start, at_ - start)).c_str(), nullptr);
        return value;
    }

    std::optional<unsigned long> hex4() {
        if (at_ + 4 > text_.size()) return std::nullopt;
        unsigned long value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[at_++];
            value <<= 4;
            if (c >= '0' && c <= '9') value |= static_cast<unsigned long>(c - '0');
            else if (c >= 'a' && c <= 'f') value |= static_cast<unsigned long>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') value |= static_cast<unsigned long>(c - 'A' + 10);
            else return std::nullopt;
        }
        return value;
    }

    // One raw UTF-8 sequence, checked, copied to out.
    bool copy_utf8(std::string& out) {
        const auto lead = static_cast<unsigned char>(text_[at_]);
        size_t length = 0;
        unsigned long value = 0, least = 0;
        if (lead < 0x80) { length = 1; value = lead; }
        else if ((lead & 0xE0) == 0xC0) { length = 2; value = lead & 0x1F; least = 0x80; }
        else if ((lead & 0xF0) == 0xE0) { length = 3; value = lead & 0x0F; least = 0x800; }
        else if ((lead & 0xF8) == 0xF0) { length = 4; value = lead & 0x07; least = 0x10000; }
        else return false;
        if (at_ + length > text_.size()) return false;
        for (size_t i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(text_[at_ + i]);
            if ((next & 0xC0) != 0x80) return false;
            value = (value << 6) | (next & 0x3F);
        }
        if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
        out.append(text_.substr(at_, length));
        at_ += length;
        return true;
    }

    bool parse_string(std::string& out) {
        ++at_;  // the opening quote
        while (more()) {
            const auto c = static_cast<unsigned char>(peek());
            if (c == '"') {
                ++at_;
                return true;
            }
            if (c < 0x20) return false;
            if (c != '\\') {
                if (!copy_utf8(out)) return false;
                continue;
            }
            ++at_;
            const char escape = peek();
            ++at_;
            switch (escape) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                std::optional<unsigned long> unit = hex4();
                if (!unit) return false;
                unsigned long code = *unit;
                if (code >= 0xDC00 && code <= 0xDFFF) return false;
                if (code >= 0xD800 && code <= 0xDBFF) {
                    if (!take("\\u")) return false;
                    const std::optional<unsigned long> low = hex4();
                    if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
                    code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
                }
                append_utf8(out, code);
                break;
            }
            default: return false;
            }
        }
        return false;
    }

    std::optional<JsonValue> parse_array(int depth) {
        ++at_;
        JsonValue value;
        value.kind = JsonValue::Kind::array;
        skip_space();
        if (peek() == ']') {
            ++at_;
            return value;
        }
        for (;;) {
            std::optional<JsonValue> element = parse_value(depth + 1);
            if (!element) return std::nullopt;
            value.array.push_back(std::move(*element));
            skip_space();
            if (peek() == ']') {
                ++at_;
                return value;
            }
            if (peek() != ',') return std::nullopt;
            ++at_;
        }
    }

    std::optional<JsonValue> parse_object(int depth) {
        ++at_;
        JsonValue value;
        value.kind = JsonValue::Kind::object;
        skip_space();
        if (peek() == '}') {
            ++at_;
            return value;
        }
        for (;;) {
            skip_space();
            std::string key;
            if (peek() != '"' || !parse_string(key)) return std::nullopt;
            skip_space();
            if (peek() != ':') return std::nullopt;
            ++at_;
            std::optional<JsonValue> member = parse_value(depth + 1);
            if (!member || value.has(key)) return std::nullopt;
            value.keys.push_back(key);
            value.object.emplace(key, std::move(*member));
            skip_space();
            if (peek() == '}') {
                ++at_;
                return value;
            }
            if (peek() != ',') return std::nullopt;
            ++at_;
        }
    }

    std::string_view text_;
    size_t at_ = 0;
};

}  // namespace

const JsonValue& JsonValue::operator[](const std::string& key) const {
    static const JsonValue none;
    const auto found = object.find(key);
    return found == object.end() ? none : found->second;
}

std::optional<JsonValue> parse_json(std::string_view text) { return Parser(text).document(); }

std::optional<std::string> bytes_of_characters(const std::string& utf8) {
    std::string bytes;
    for (size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            bytes += static_cast<char>(lead);
            ++i;
        } else if ((lead & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
            const unsigned code = ((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
            if (code > 0xFF) return std::nullopt;
            bytes += static_cast<char>(code);
            i += 2;
        } else {
            return std::nullopt;
        }
    }
    return bytes;
}
