// The man page renders without a warning, has the sections a reader expects,
// and documents every option and every environment variable that the usage
// text of the program lists.
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "interop/peer_tools.h"
#include "support/audio_fixtures.h"
#include "support/run_program.h"

namespace {

// The page is read from the source tree through QUELVANES_SOURCE_DIR, so the tests look at the
// text there and not at an installed copy.
const std::string man_page_path = std::string(QUELVANES_SOURCE_DIR) + "/doc/quelvanes.1";

std::string man_source() {
    const Bytes bytes = read_file(man_page_path);
    return std::string(bytes.begin(), bytes.end());
}

// The source of one section, from its .SH line to the next.
std::string section(const std::string& source, const std::string& title) {
    // The closing newline makes the title match up to the end of its line, so a heading that goes
    // on after the same words is not taken for it; titles of several words must stand unquoted in
    // the source.
    const std::string heading = ".SH " + title + "\n";
    const size_t start = source.find(heading);
    if (start == std::string::npos) return "";
    const size_t end = source.find("\n.SH ", start + heading.size());
    // The heading line stays in the result, so a section that exists is not empty even without
    // text, and "" means that the heading is missing.
    return source.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::vector<std::string> usage_lines() {
    std::vector<std::string> lines;
    std::istringstream text(run_quelvanes({"-h"}).out);
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
}

TEST(ManPage, RendersWithoutWarnings) {
    SKIP_WITHOUT_TOOL("groff");
    // -ww turns on groff's full set of warnings and -z suppresses the typeset output, so text on
    // either stream is a diagnostic.
    const RunResult run = run_command({"groff", "-ww", "-z", "-man", man_page_path});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out + run.err, "");
}

TEST(ManPage, HasTheUsualSections) {
    const std::string source = man_source();
    for (const char* title : {"NAME", "SYNOPSIS", "DESCRIPTION", "WHAT THE NUMBERS MEAN", "OPTIONS",
                              "ENVIRONMENT", "FILES", "EXIT STATUS", "EXAMPLES", "SEE ALSO"}) {
        EXPECT_NE(section(source, title), "") << title;
    }
    EXPECT_NE(section(source, "NAME").find("quelvanes \\- "), std::string::npos);
    const std::string files = section(source, "FILES");
    EXPECT_NE(files.find("QVLog.txt"), std::string::npos);
    EXPECT_NE(files.find("quelvane.tmp"), std::string::npos);
    const std::string see_also = section(source, "SEE ALSO");
    EXPECT_NE(see_also.find(".BR sox (1)"), std::string::npos);
    EXPECT_NE(see_also.find(".BR ffmpeg (1)"), std::string::npos);
}

// The tag lines of the section's .TP paragraphs, one after the other.
std::string paragraph_tags(const std::string& source) {
    std::string tags;
    // Only a .TP without an indent argument matches; its tag is the whole line below, four
    // characters on.
    for (size_t at = source.find(".TP\n"); at != std::string::npos; at = source.find(".TP\n", at + 1)) {
        const size_t start = at + 4;
        tags += source.substr(start, source.find('\n', start) - start) + "\n";
    }
    return tags;
}

// Whether the tags name the option spelled (as groff source) exactly.
bool tags_name(const std::string& tags, const std::string& option) {
    // A hit counts only where the option ends: \-\-drop is refused in \-\-drop\-metadata because a
    // backslash follows, and \-b in \-bits because a letter does. The search then goes on, since
    // the exact spelling may come later.
    for (size_t at = tags.find(option); at != std::string::npos; at = tags.find(option, at + 1)) {
        const size_t after = at + option.size();
        if (after == tags.size() || !(std::isalnum(static_cast<unsigned char>(tags[after])) || tags[after] == '\\'))
            return true;
    }
    return false;
}

TEST(ManPage, DocumentsEveryOptionOfTheUsageText) {
    const std::string tags = paragraph_tags(section(man_source(), "OPTIONS"));
    int found = 0;
    for (const std::string& line : usage_lines()) {
        // "  -x, --long ..." and "      --long ..."
        std::string letter, name;
        // In "  -x, --long" the letter is at index 3, ", --" at 4 to 7 and the name from 8. With
        // no space after the name, the count becomes huge and substr runs to the end of the line.
        if (line.rfind("  -", 0) == 0 && line.size() > 8 && line.compare(4, 4, ", --") == 0) {
            letter = line.substr(3, 1);
            name = line.substr(8, line.find(' ', 8) - 8);
        } else if (line.rfind("      --", 0) == 0) {
            name = line.substr(8, line.find(' ', 8) - 8);
        } else {
            continue;
        }
        ++found;
        if (!letter.empty()) {
            EXPECT_TRUE(tags_name(tags, "\\-" + letter)) << line;
        }
        std::string escaped;
        for (char c : name) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
        EXPECT_TRUE(tags_name(tags, "\\-\\-" + escaped)) << line;
    }
    // The fixed count catches a usage layout that the loop no longer recognises, which would
    // otherwise pass with nothing checked; it has to change along with the list of options.
    EXPECT_EQ(found, 30);
}

TEST(ManPage, DocumentsEveryVariableOfThePostRunCommand) {
    const std::string environment = section(man_source(), "ENVIRONMENT");
    const std::vector<std::string> lines = usage_lines();
    int found = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find("The following environment variables are available:") == std::string::npos) continue;
        // The names are looked for in the six lines below the heading, split at white space and
        // stripped of a closing comma; the count of 20 fails if the list outgrows them.
        for (size_t j = i + 1; j < lines.size() && j <= i + 6; ++j) {
            std::istringstream names(lines[j]);
            for (std::string name; names >> name;) {
                if (name.back() == ',') name.pop_back();
                ++found;
                EXPECT_NE(environment.find(name), std::string::npos) << name;
            }
        }
    }
    EXPECT_EQ(found, 20);
}

}  // namespace
