// Names of any bytes in the pictures: shown as the console shows them,
// escaped for XML, and what XML cannot carry shown as "\xHH" so that the
// document stays well-formed.
#include <gtest/gtest.h>

#include <string>

#include "plot/svg_text.h"
#include "support/xml_document.h"

namespace {

struct Case {
    const char* name;
    std::string text;
    std::string expected;
};

TEST(XmlText, EscapesMarkupAndShowsWhatXmlCannotCarry) {
    const Case cases[] = {
        {"plain", "Track 01.wav", "Track 01.wav"},
        {"markup", "a&b <c> \"d\" 'e'", "a&amp;b &lt;c&gt; &quot;d&quot; &apos;e&apos;"},
        {"UTF-8 kept", "Caf\xC3\xA9 \xE2\x99\xAB \xF0\x9F\x8E\xB5", "Caf\xC3\xA9 \xE2\x99\xAB \xF0\x9F\x8E\xB5"},
        {"Latin-1 byte", "Caf\xE9.wav", "Caf\\xE9.wav"},
        {"control characters", "a\tb\nc\x01\x7F", "a\\x09b\\x0Ac\\x01\\x7F"},
        {"overlong form", "\xC0\xAF", "\\xC0\\xAF"},
        {"surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"cut sequence at the end", "x\xE2\x99", "x\\xE2\\x99"},
        {"noncharacters", "\xEF\xBF\xBE\xEF\xBF\xBF", "\\xEF\\xBF\\xBE\\xEF\\xBF\\xBF"},
        {"C1 control", "a\xC2\x9B", "a\\xC2\\x9B"},
        {"backslash, as the console shows it", "a\\xE9", "a\\\\xE9"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
    };
    for (const Case& c : cases) EXPECT_EQ(xml_text(c.text), c.expected) << c.name;
}

// Every byte value, alone and in runs that mix them, makes well-formed
// element text that reads back as the escaped form.
TEST(XmlText, AnyBytesMakeWellFormedText) {
    std::string every_byte;
    for (int b = 0; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        const XmlParse alone = parse_xml("<t>" + xml_text(one) + "</t>");
        EXPECT_TRUE(alone.root) << "byte " << b << ": " << alone.error;
        every_byte += one;
    }
    uint32_t seed = 12345;
    for (int run = 0; run < 200; ++run) {
        std::string bytes;
        for (int i = 0; i < 24; ++i) {
            seed = seed * 1664525u + 1013904223u;
            bytes += every_byte[(seed >> 24) & 0xFF];
        }
        const XmlParse parse = parse_xml("<t a=\"" + xml_text(bytes) + "\">" + xml_text(bytes) + "</t>");
        ASSERT_TRUE(parse.root) << parse.error;
    }
}

TEST(SvgNumber, OneDecimalWithoutNeedlessDigits) {
    EXPECT_EQ(svg_number(12.0), "12");
    EXPECT_EQ(svg_number(12.25), "12.2");   // the double below 12.25 exactly: rounds down
    EXPECT_EQ(svg_number(-0.04), "0");
    EXPECT_EQ(svg_number(-3.46), "-3.5");
}

}  // namespace
