// A small, strict XML 1.0 parser for the tests that read the program's SVG
// pictures: well-formed or nothing.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct XmlElement {
    std::string name;
    std::map<std::string, std::string> attributes;   // values with references decoded
    std::vector<XmlElement> children;
    std::string text;                                 // the element's own character data, decoded

    // The attribute's value, or "" when there is none.
    std::string attribute(const std::string& key) const;
    // Every element below this one (this one included) with the given name
    // and, when class_name is not empty, that class attribute; document order.
    std::vector<const XmlElement*> find_all(const std::string& element_name,
                                            const std::string& class_name = {}) const;
    // The text of this element and of every element below it, in order.
    std::string all_text() const;
};

struct XmlParse {
    std::optional<XmlElement> root;   // none when the document is not well-formed
    std::string error;                // what is wrong, and at which byte
};

// The document: an optional XML declaration, comments, processing
// instructions and white space around exactly one root element. Checked:
// well-formed UTF-8 and XML characters only, names, matching end tags,
// quoted attribute values without '<', no attribute twice, only the five
// predefined entities and character references to XML characters, no "]]>"
// in text, no document type declaration.
XmlParse parse_xml(std::string_view text);
