// The example commands of the README and the man page, taken from their code
// blocks as a reader would copy them, so that tests can run them and hold
// the text to what the program does.
#pragma once

#include <string>
#include <vector>

// One command line that runs the program, with the lines of its block that
// go with it.
struct DocumentedCommand {
    std::string source;                   // "README.md" or "doc/quelvanes.1"
    std::string text;                     // as a shell reads it: continuation lines kept, comments gone
    std::string key;                      // text with the line continuations joined and blanks collapsed
    std::vector<std::string> follow_ups;  // later lines of the block that do not run the program
    std::vector<std::string> shown_output;  // for a "$ " prompt line: the lines the block shows after it
};

// The code blocks of a Markdown text (indented four spaces or fenced), each
// as its lines without the indentation.
std::vector<std::vector<std::string>> markdown_code_blocks(const std::string& markdown);

// The example blocks of a man page (.EX/.EE and .nf/.fi), each as its lines
// with groff's escapes turned into the characters a terminal shows.
std::vector<std::vector<std::string>> man_page_code_blocks(const std::string& groff);

// The commands of one block that run the program (a line that starts with
// "quelvanes", or calls it after a pipe, "$(", "&&" or a quote).
std::vector<DocumentedCommand> commands_of_block(const std::vector<std::string>& block,
                                                 const std::string& source);

// Every such command of the README and the man page of this tree, in order.
std::vector<DocumentedCommand> documented_commands();

// The text of a file of this tree (README.md, doc/quelvanes.1).
std::string source_file_text(const std::string& relative_path);
