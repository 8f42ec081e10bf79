/*
 * Turns the README and the man page into a list of example commands that tests can run. A block of
 * lines is cut from either text, commands_of_block joins continued lines into logical ones and
 * keeps those that call quelvanes, and documented_commands puts the README's commands ahead of the
 * man page's. Open quotes travel from one physical line to the next in a Quoting value, so
 * without_comment has to read a line before continues can judge it.
 */
#include "interop/documented_commands.h"

#include <cctype>
#include <sstream>
#include <string_view>

#include "support/audio_fixtures.h"

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool blank(const std::string& line) {
    return line.find_first_not_of(" \t") == std::string::npos;
}

// The carriage return goes too, because getline leaves it on lines ending in CRLF and it would
// hide a final backslash from continues.
std::string without_trailing_blanks(std::string line) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    return line;
}

// Blank lines at the end are dropped and an empty block is not stored, so callers may close when
// nothing is open. The block is left empty for the next one.
void close_block(std::vector<std::string>& block, std::vector<std::vector<std::string>>& blocks) {
    while (!block.empty() && blank(block.back())) block.pop_back();
    if (!block.empty()) blocks.push_back(block);
    block.clear();
}

// The escapes the page's examples use, as a terminal shows them.
std::string unescaped(const std::string& groff) {
    static const std::pair<const char*, const char*> escapes[] = {
        {"\\(aq", "'"}, {"\\(dq", "\""}, {"\\(rs", "\\"}, {"\\(+-", "\xC2\xB1"},
        {"\\-", "-"},   {"\\e", "\\"},   {"\\&", ""},     {"\\|", ""},  {"\\ ", " "},
    };
    std::string text;
    for (size_t at = 0; at < groff.size();) {
        bool replaced = false;
        for (const auto& [escape, character] : escapes) {
            const std::string_view e(escape);
            // The scan resumes behind the escape, so a character it produced is never read as the
            // start of another: \e- becomes \- and not a lone hyphen. An escape that is not in the
            // table is copied as it stands.
            if (groff.compare(at, e.size(), e) == 0) {
                text += character;
                at += e.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) text += groff[at++];
    }
    return text;
}

// Quoting state of a shell line being read, carried across continuation lines.
struct Quoting {
    bool in_single = false;
    bool in_double = false;
};

// The line without a shell comment (a # that begins a word outside quotes).
std::string without_comment(const std::string& line, Quoting& quoting) {
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoting.in_single) {
            if (c == '\'') quoting.in_single = false;
        } else if (quoting.in_double) {
            // The escaped character is skipped, so \" does not close the string. Inside single
            // quotes a backslash has no such effect, as in a shell.
            if (c == '\\') ++i;
            else if (c == '"') quoting.in_double = false;
        } else if (c == '\\') {
            ++i;
        } else if (c == '\'') {
            quoting.in_single = true;
        } else if (c == '"') {
            quoting.in_double = true;
        } else if (c == '#' && (i == 0 || std::isspace(static_cast<unsigned char>(line[i - 1])))) {
            // No quote is open here, so leaving early loses no state. "quelvanes a.wav # note"
            // becomes "quelvanes a.wav", while the # in a#b is kept.
            return without_trailing_blanks(line.substr(0, i));
        }
    }
    return without_trailing_blanks(line);
}

// A backslash at the end, an open quote or a pipe or && waiting for its
// right-hand side carry a command over to the next line.
bool continues(const std::string& line, const Quoting& quoting) {
    if (quoting.in_single || quoting.in_double) return true;
    // The tails are compared with the very end of the line, which works because without_comment
    // has already taken off comments and trailing blanks.
    for (const char* tail : {"\\", "|", "&&"}) {
        const std::string_view t(tail);
        if (line.size() >= t.size() && line.compare(line.size() - t.size(), t.size(), t) == 0) return true;
    }
    return false;
}

// Gives one spelling to commands that differ only in layout: "quelvanes -y \" followed by "
// a.wav" on the next line becomes "quelvanes -y a.wav". Blanks inside quotes collapse as well, so
// the text, not the key, holds the exact command.
std::string key_of(const std::string& text) {
    std::string key;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
            key += ' ';
        } else {
            key += text[i] == '\n' ? ' ' : text[i];
        }
    }
    std::string collapsed;
    for (char c : key) {
        if (c == ' ' && (collapsed.empty() || collapsed.back() == ' ')) continue;
        collapsed += c;
    }
    while (!collapsed.empty() && collapsed.back() == ' ') collapsed.pop_back();
    return collapsed;
}

bool runs_the_program(const std::string& key) {
    const std::string name = "quelvanes";
    for (size_t at = key.find(name); at != std::string::npos; at = key.find(name, at + 1)) {
        const size_t after = at + name.size();
        // The name must end its word, which rules out quelvanes.1; the search then goes on to a
        // later occurrence.
        if (after < key.size() && key[after] != ' ') continue;
        const std::string before = key.substr(0, at);
        if (before.empty()) return true;
        // Each lead must stand directly before the name, with the single blank that key_of leaves.
        // "cat a.wav | quelvanes -" counts, "cd quelvanes" does not.
        for (const char* lead : {"| ", "$(", "&& ", "'", "; "})
            if (before.size() >= std::string(lead).size() &&
                before.compare(before.size() - std::string(lead).size(), std::string::npos, lead) == 0)
                return true;
    }
    return false;
}

}  // namespace

std::vector<std::vector<std::string>> markdown_code_blocks(const std::string& markdown) {
    std::vector<std::vector<std::string>> blocks;
    std::vector<std::string> block;
    bool fenced = false, after_blank = true;
    for (const std::string& line : lines_of(markdown)) {
        if (fenced) {
            if (line.rfind("```", 0) == 0) {
                fenced = false;
                close_block(block, blocks);
            } else {
                block.push_back(line);
            }
        } else if (line.rfind("```", 0) == 0) {
            close_block(block, blocks);
            fenced = true;
        } else if (line.rfind("    ", 0) == 0 && (!block.empty() || after_blank)) {
            // Indented text opens a block only after a blank line or at the top of the text, so
            // the indented continuation of a paragraph is not taken for code.
            block.push_back(line.substr(4));
        } else if (blank(line)) {
            // A blank line may lie inside an indented block, so it is held; close_block drops it
            // if no more code follows.
            if (!block.empty()) block.push_back("");
        } else {
            close_block(block, blocks);
        }
        after_blank = blank(line);
    }
    // A block that runs to the end of the text has no later line to close it.
    close_block(block, blocks);
    return blocks;
}

std::vector<std::vector<std::string>> man_page_code_blocks(const std::string& groff) {
    std::vector<std::vector<std::string>> blocks;
    std::vector<std::string> block;
    const char* end = nullptr;
    for (const std::string& line : lines_of(groff)) {
        if (!end) {
            // The awaited closing macro doubles as the state: null means outside a block. Inside
            // one, other lines that start with a dot are dropped as macros.
            if (line == ".EX") end = ".EE";
            else if (line == ".nf") end = ".fi";
        } else if (line == end) {
            end = nullptr;
            close_block(block, blocks);
        } else if (line.rfind('.', 0) != 0) {
            block.push_back(unescaped(line));
        }
    }
    return blocks;
}

std::vector<DocumentedCommand> commands_of_block(const std::vector<std::string>& block,
                                                 const std::string& source) {
    bool prompt = false;
    // One prompt line anywhere makes the whole block a session, in which lines without "$ " are
    // output and not commands.
    for (const std::string& line : block) prompt = prompt || line.rfind("$ ", 0) == 0;

    // The block as logical lines: a line and its continuations, and for a
    // prompt block the output shown after each command.
    struct Logical {
        std::string text;
        std::vector<std::string> output;
    };
    std::vector<Logical> logical;
    Quoting quoting;
    bool continuing = false;
    for (const std::string& raw : block) {
        // Tested before the prompt rule, since a continuation line carries no "$ " and would
        // otherwise be filed as output.
        if (continuing) {
            const std::string line = without_comment(raw, quoting);
            logical.back().text += "\n" + line;
            continuing = continues(line, quoting);
            continue;
        }
        if (prompt && raw.rfind("$ ", 0) != 0) {
            if (!logical.empty()) logical.back().output.push_back(without_trailing_blanks(raw));
            continue;
        }
        const std::string line = without_comment(prompt ? raw.substr(2) : raw, quoting);
        if (blank(line)) continue;
        logical.push_back({line, {}});
        continuing = continues(line, quoting);
    }

    std::vector<DocumentedCommand> commands;
    for (const Logical& line : logical) {
        const std::string key = key_of(line.text);
        if (runs_the_program(key)) {
            commands.push_back({source, line.text, key, {}, line.output});
        } else if (!commands.empty()) {
            // Lines ahead of the block's first quelvanes command have nothing to attach to and are
            // left out.
            commands.back().follow_ups.push_back(line.text);
        }
    }
    return commands;
}

std::string source_file_text(const std::string& relative_path) {
    const Bytes bytes = read_file(std::string(QUELVANES_SOURCE_DIR) + "/" + relative_path);
    return std::string(bytes.begin(), bytes.end());
}

std::vector<DocumentedCommand> documented_commands() {
    std::vector<DocumentedCommand> commands;
    for (const auto& block : markdown_code_blocks(source_file_text("README.md")))
        for (DocumentedCommand& command : commands_of_block(block, "README.md"))
            commands.push_back(std::move(command));
    for (const auto& block : man_page_code_blocks(source_file_text("doc/quelvanes.1")))
        for (DocumentedCommand& command : commands_of_block(block, "doc/quelvanes.1"))
            commands.push_back(std::move(command));
    return commands;
}
