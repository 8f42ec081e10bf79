#include "selection/file_selection.h"

#include <algorithm>

#include "run/temporary_name.h"

namespace {

// Only ASCII letters fold: other bytes may be parts of multi-byte characters.
char fold_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_character(char pattern_char, char name_char) {
    return pattern_char == '?' || fold_ascii_letter(pattern_char) == fold_ascii_letter(name_char);
}

}  // namespace

bool name_matches(std::string_view name, std::string_view pattern) {
    constexpr std::size_t no_star = std::string_view::npos;
    std::size_t n = 0;
    std::size_t p = 0;
    // Only the latest "*" needs to be remembered: letting an earlier one take
    // more characters can never make a match that the latest one cannot.
    std::size_t after_star = no_star;
    std::size_t star_match_start = 0;

    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            after_star = ++p;
            star_match_start = n;
        } else if (p < pattern.size() && same_character(pattern[p], name[n])) {
            ++p;
            ++n;
        } else if (after_star == no_star) {
            return false;
        } else {
            n = ++star_match_start;
            p = after_star;
        }
    }
    // Asterisks left over match the empty rest of the name, as in every glob.
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool is_temporary_file_name(std::string_view name) {
    constexpr std::string_view prefix = temporary_file_prefix;
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return false;
    const std::string_view digits = name.substr(prefix.size());
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}
