// The checker the picture tests rely on: it must refuse what a strict XML
// parser refuses, or a broken picture would pass.
#include <gtest/gtest.h>

#include <string>

#include "support/xml_document.h"

namespace {

struct Case {
    const char* name;
    std::string text;
};

TEST(XmlDocument, RefusesDocumentsThatAreNotWellFormed) {
    const Case cases[] = {
        {"unescaped ampersand", "<a>fish & chips</a>"},
        {"unescaped less-than", "<a>1 < 2</a>"},
        {"unknown entity", "<a>&eacute;</a>"},
        {"reference to a control character", "<a>&#1;</a>"},
        {"raw control character", "<a>\x01</a>"},
        {"invalid UTF-8 byte", "<a>caf\xE9</a>"},
        {"overlong UTF-8", "<a>\xC0\xAF</a>"},
        {"surrogate in UTF-8", "<a>\xED\xA0\x80</a>"},
        {"U+FFFE", "<a>\xEF\xBF\xBE</a>"},
        {"mismatched end tag", "<a><b></a></b>"},
        {"unclosed element", "<a><b/>"},
        {"two roots", "<a/><b/>"},
        {"attribute twice", "<a x=\"1\" x=\"2\"/>"},
        {"unquoted attribute", "<a x=1/>"},
        {"less-than in attribute", "<a x=\"<\"/>"},
        {"no space between attributes", "<a x=\"1\"y=\"2\"/>"},
        {"text after the root", "<a/>tail"},
        {"CDATA end in text", "<a>]]></a>"},
        {"declaration not first", "<!-- c --><?xml version=\"1.0\"?><a/>"},
        {"empty document", ""},
    };
    for (const Case& c : cases) EXPECT_FALSE(parse_xml(c.text).root) << c.name;
}

TEST(XmlDocument, ReadsElementsAttributesAndDecodedText) {
    const XmlParse parse = parse_xml(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- c -->\n"
        "<svg a='1 &amp; 2'><text class=\"t\">&lt;Caf\xC3\xA9&gt; &#x41;&#66;</text><g><text class=\"t\">x</text></g></svg>\n");
    ASSERT_TRUE(parse.root) << parse.error;
    EXPECT_EQ(parse.root->attribute("a"), "1 & 2");
    const auto texts = parse.root->find_all("text", "t");
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0]->text, "<Caf\xC3\xA9> AB");
    EXPECT_EQ(texts[1]->text, "x");
}

}  // namespace
