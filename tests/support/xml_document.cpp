#include "support/xml_document.h"

#include <cstdint>

#include "support/utf8_text.h"

namespace {

bool is_xml_char(uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    XmlParse document() {
        XmlParse result;
        if (!check_characters()) return fail(result);
        if (starts("\xEF\xBB\xBF")) at_ += 3;
        if (starts("<?xml") && !declaration()) return fail(result);
        if (!misc()) return fail(result);
        if (!starts("<")) {
            error_ = "no root element";
            return fail(result);
        }
        XmlElement root;
        if (!element(root) || !misc()) return fail(result);
        if (at_ != text_.size()) {
            error_ = "content after the root element";
            return fail(result);
        }
        result.root = std::move(root);
        return result;
    }

private:
    XmlParse fail(XmlParse& result) {
        result.error = error_ + " at byte " + std::to_string(at_);
        return result;
    }
    bool starts(std::string_view s) const { return text_.substr(at_, s.size()) == s; }
    bool error(const std::string& message) {
        error_ = message;
        return false;
    }
    void skip_space() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' ||
                                      text_[at_] == '\r'))
            ++at_;
    }

    // Every character well-formed UTF-8 and an XML character.
    bool check_characters() {
        for (std::size_t i = 0; i < text_.size();) {
            const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text_[k]); };
            const unsigned char lead = b(i);
            uint32_t c = 0;
            std::size_t length = 0;
            if (lead < 0x80) {
                c = lead;
                length = 1;
            } else if (lead >= 0xC2 && lead <= 0xDF) {
                c = lead & 0x1F;
                length = 2;
            } else if (lead >= 0xE0 && lead <= 0xEF) {
                c = lead & 0x0F;
                length = 3;
            } else if (lead >= 0xF0 && lead <= 0xF4) {
                c = lead & 0x07;
                length = 4;
            } else {
                at_ = i;
                return error("malformed UTF-8");
            }
            if (i + length > text_.size()) {
                at_ = i;
                return error("cut UTF-8 sequence");
            }
            for (std::size_t k = 1; k < length; ++k) {
                if ((b(i + k) & 0xC0) != 0x80) {
                    at_ = i;
                    return error("malformed UTF-8");
                }
                c = (c << 6) | (b(i + k) & 0x3F);
            }
            const bool overlong = (length == 3 && c < 0x800) || (length == 4 && c < 0x10000);
            if (overlong || (c >= 0xD800 && c <= 0xDFFF) || !is_xml_char(c)) {
                at_ = i;
                return error("a character XML does not allow");
            }
            i += length;
        }
        return true;
    }

    bool declaration() {
        const std::size_t end = text_.find("?>", at_);
        if (end == std::string_view::npos) return error("unterminated XML declaration");
        const std::string_view body = text_.substr(at_, end - at_);
        if (body.find("version=\"1.0\"") == std::string_view::npos &&
            body.find("version='1.0'") == std::string_view::npos)
            return error("XML declaration without version 1.0");
        at_ = end + 2;
        return true;
    }

    // Comments, processing instructions and white space.
    bool misc() {
        for (;;) {
            skip_space();
            if (starts("<!--")) {
                if (!comment()) return false;
            } else if (starts("<?")) {
                const std::size_t end = text_.find("?>", at_);
                if (end == std::string_view::npos) return error("unterminated processing instruction");
                if (starts("<?xml")) return error("XML declaration not at the start");
                at_ = end + 2;
            } else if (starts("<!")) {
                return error("document type declarations are not expected");
            } else {
                return true;
            }
        }
    }

    bool comment() {
        const std::size_t end = text_.find("--", at_ + 4);
        if (end == std::string_view::npos || text_.substr(end, 3) != "-->")
            return error("malformed comment");
        at_ = end + 3;
        return true;
    }

    static bool name_start(unsigned char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
    }
    static bool name_char(unsigned char c) {
        return name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
    }

    bool name(std::string& out) {
        if (at_ >= text_.size() || !name_start(static_cast<unsigned char>(text_[at_]))) return error("expected a name");
        const std::size_t start = at_;
        while (at_ < text_.size() && name_char(static_cast<unsigned char>(text_[at_]))) ++at_;
        out = std::string(text_.substr(start, at_ - start));
        return true;
    }

    bool reference(std::string& out) {
        const std::size_t end = text_.find(';', at_);
        if (end == std::string_view::npos || end - at_ > 12) return error("malformed reference");
        const std::string_view ref = text_.substr(at_ + 1, end - at_ - 1);
        if (ref == "amp") out += '&';
        else if (ref == "lt") out += '<';
        else if (ref == "gt") out += '>';
        else if (ref == "quot") out += '"';
        else if (ref == "apos") out += '\'';
        else if (ref.size() > 1 && ref[0] == '#') {
            const bool hex = ref[1] == 'x';
            const std::string_view digits = ref.substr(hex ? 2 : 1);
            if (digits.empty()) return error("empty character reference");
            uint32_t c = 0;
            for (const char d : digits) {
                int value;
                if (d >= '0' && d <= '9') value = d - '0';
                else if (hex && d >= 'a' && d <= 'f') value = d - 'a' + 10;
                else if (hex && d >= 'A' && d <= 'F') value = d - 'A' + 10;
                else return error("malformed character reference");
                c = c * (hex ? 16 : 10) + static_cast<uint32_t>(value);
                if (c > 0x10FFFF) return error("character reference beyond U+10FFFF");
            }
            if (!is_xml_char(c)) return error("character reference to a character XML does not allow");
            append_utf8(out, c);
        } else {
            return error("undeclared entity");
        }
        at_ = end + 1;
        return true;
    }

    bool attribute_value(std::string& out) {
        if (at_ >= text_.size() || (text_[at_] != '"' && text_[at_] != '\'')) return error("unquoted attribute value");
        const char quote = text_[at_++];
        while (at_ < text_.size() && text_[at_] != quote) {
            if (text_[at_] == '<') return error("'<' in an attribute value");
            if (text_[at_] == '&') {
                if (!reference(out)) return false;
            } else {
                out += text_[at_++];
            }
        }
        if (at_ >= text_.size()) return error("unterminated attribute value");
        ++at_;
        return true;
    }

    bool element(XmlElement& out) {
        ++at_;   // '<'
        if (!name(out.name)) return false;
        for (;;) {
            const std::size_t before = at_;
            skip_space();
            if (starts("/>")) {
                at_ += 2;
                return true;
            }
            if (starts(">")) {
                ++at_;
                break;
            }
            if (at_ == before) return error("expected white space before an attribute");
            std::string key, value;
            if (!name(key)) return false;
            skip_space();
            if (!starts("=")) return error("expected '=' after an attribute name");
            ++at_;
            skip_space();
            if (!attribute_value(value)) return false;
            if (!out.attributes.emplace(key, value).second) return error("attribute " + key + " given twice");
        }
        return content(out);
    }

    bool content(XmlElement& out) {
        for (;;) {
            if (at_ >= text_.size()) return error("unterminated element " + out.name);
            if (starts("</")) {
                at_ += 2;
                std::string end_name;
                if (!name(end_name)) return false;
                if (end_name != out.name) return error("end tag " + end_name + " closes " + out.name);
                skip_space();
                if (!starts(">")) return error("malformed end tag");
                ++at_;
                return true;
            }
            if (starts("<!--")) {
                if (!comment()) return false;
            } else if (starts("<![CDATA[")) {
                const std::size_t end = text_.find("]]>", at_);
                if (end == std::string_view::npos) return error("unterminated CDATA section");
                out.text += text_.substr(at_ + 9, end - at_ - 9);
                at_ = end + 3;
            } else if (starts("<?")) {
                const std::size_t end = text_.find("?>", at_);
                if (end == std::string_view::npos) return error("unterminated processing instruction");
                at_ = end + 2;
            } else if (starts("<")) {
                XmlElement child;
                if (!element(child)) return false;
                out.children.push_back(std::move(child));
            } else if (starts("&")) {
                if (!reference(out.text)) return false;
            } else {
                if (starts("]]>")) return error("']]>' in text");
                out.text += text_[at_++];
            }
        }
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::string error_;
};

void collect(const XmlElement& element, const std::string& name, const std::string& class_name,
             std::vector<const XmlElement*>& found) {
    if (element.name == name && (class_name.empty() || element.attribute("class") == class_name))
        found.push_back(&element);
    for (const XmlElement& child : element.children) collect(child, name, class_name, found);
}

}  // namespace

std::string XmlElement::attribute(const std::string& key) const {
    const auto found = attributes.find(key);
    return found == attributes.end() ? std::string() : found->second;
}

std::vector<const XmlElement*> XmlElement::find_all(const std::string& element_name,
                                                    const std::string& class_name) const {
    std::vector<const XmlElement*> found;
    collect(*this, element_name, class_name, found);
    return found;
}

std::string XmlElement::all_text() const {
    std::string out = text;
    for (const XmlElement& child : children) out += child.all_text();
    return out;
}

XmlParse parse_xml(std::string_view text) { return Parser(text).document(); }
