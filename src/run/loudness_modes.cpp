/*
 * Finds rows of the constant loudness_modes table by mode or by name, and joins row names, in
 * table order, into lists for messages.
 */
#include "run/loudness_modes.h"

#include <cstring>
#include <vector>

namespace {

std::string listed(const std::vector<const char*>& names, const char* last_word) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // With three names and "or", i = 1 adds ", " and i = 2 adds " or "; a single name gets no
        // separator.
        if (i > 0) text += i + 1 == names.size() ? std::string(" ") + last_word + " " : std::string(", ");
        text += names[i];
    }
    return text;
}

}  // namespace

const LoudnessModeRow& loudness_mode_row(LoudnessMode mode) {
    for (const LoudnessModeRow& row : loudness_modes)
        if (row.mode == mode) return row;
    // A reference can't be null, so a mode without a row yields rg1's, and bs1770_mode is then
    // false.
    return loudness_modes[0];
}

const LoudnessModeRow* loudness_mode_named(const char* name) {
    // The comparison is case-sensitive, and name must not be null.
    for (const LoudnessModeRow& row : loudness_modes)
        if (std::strcmp(row.name, name) == 0) return &row;
    return nullptr;
}

std::string loudness_mode_names(const char* last_word) {
    std::vector<const char*> names;
    for (const LoudnessModeRow& row : loudness_modes) names.push_back(row.name);
    return listed(names, last_word);
}

std::string loudness_mode_names(LoudnessMethod method, const char* last_word) {
    std::vector<const char*> names;
    for (const LoudnessModeRow& row : loudness_modes)
        if (row.method == method) names.push_back(row.name);
    return listed(names, last_word);
}

bool bs1770_mode(const LoudnessOptions& loudness) {
    return loudness_mode_row(loudness.mode).method == LoudnessMethod::bs1770;
}
