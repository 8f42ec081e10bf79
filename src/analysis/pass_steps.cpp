/*
 * Opens a file for either analysis pass, sets up its engine and keeps the state the album's table
 * carries from file to file. A pass calls start_file before it reads samples and end_file after
 * the row. The changes to AlbumTable are made inside console_at_turn, so they follow the album's
 * order even when files are analysed side by side.
 */
#include "analysis/pass_steps.h"

#include "analysis/analysis_input.h"
#include "run/console.h"
#include "run/log.h"
#include "run/display_name.h"

namespace {

// The album's rate and the table header depend on the files before this
// one: run in the album's order.
void keep_table(int rate, const std::string& path, const Options& options, AlbumTable& table,
                const PassTable& kind) {
    // Rate and path are captured by value; options, table and kind are references and must outlive
    // the turn.
    console_at_turn([rate, path, &options, &table, &kind] {
        if (table.first_file) {
            // Replaced as long as first_file is true: if a file is started but end_file is not
            // called for it, the next file sets the album's rate anew.
            table.album_rate = rate;
        } else if (kind.warns_of_mixed_rates && rate != table.album_rate && !table.album_mixed_rates) {
            table.album_mixed_rates = true;
            console_printf("Warning: %s has a sample rate of %d Hz, the album's first file %d Hz; "
                           "each file is measured at its own rate.\n",
                           display_name(path).c_str(), rate, table.album_rate);
        }
        if (!table.album_header_printed) {
            kind.print_header(options);
            table.album_header_printed = true;
        }
    });
}

}  // namespace

AnalysisOutcome start_file(const std::string& path, FileEntry& entry, const Options& options, bool rewrite,
                           AnalysisInput& input, AlbumTable& table, const PassTable& kind,
                           const EngineSetUp& set_up) {
    const AnalysisOutcome opened = open_for_analysis(path, entry, options, rewrite, input);
    if (opened != AnalysisOutcome::analysed) return opened;
    // Comes before keep_table, so a file whose rate is refused neither sets the album's rate nor
    // brings out the header.
    if (!set_up(input.info)) {
        entry.facts.reason = format_text("unsupported sample rate (%d Hz)", input.info.sample_rate);
        return AnalysisOutcome::failed;
    }
    keep_table(input.info.sample_rate, path, options, table, kind);
    return AnalysisOutcome::analysed;
}

AnalysisOutcome skip_too_short(FileEntry& entry, const std::string& path, const char* shortest) {
    entry.facts.reason = format_text("not enough audio to measure (less than %s)", shortest);
    console_printf(" Not enough audio in %s to measure (less than %s), skipping it.\n", display_name(path).c_str(),
                   shortest);
    return AnalysisOutcome::skipped;
}

void end_file(AlbumTable& table) {
    console_at_turn([&table] { table.first_file = false; });
}
