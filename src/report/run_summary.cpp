/*
 * Prints the closing totals of a run to standard error and, when the log is enabled, to the log,
 * but stays quiet after a single album with nothing skipped, refused or failed. Failed files
 * follow by name.
 */
#include "report/run_summary.h"
#include "run/display_name.h"

void print_run_summary(const ReportCounts& counts, bool rewrite_run, const LogFile& log) {
    const bool worth_a_summary = counts.albums > 1 || counts.skipped > 0 || counts.albums_refused > 0 ||
                                 counts.failed > 0;
    if (!worth_a_summary) return;
    if (rewrite_run) {
        print_and_log(log,
                      " Summary: %d albums (%d rewritten, %d needed no change, %d refused); "
                      "%d files (%d rewritten, %d skipped, %d failed).\n",
                      counts.albums, counts.albums_rewritten, counts.albums_no_change, counts.albums_refused,
                      counts.files, counts.rewritten, counts.skipped, counts.failed);
    } else {
        print_and_log(log,
                      " Summary: %d albums (%d analysed, %d needed no change, %d refused); "
                      "%d files (%d analysed, %d skipped, %d failed).\n",
                      counts.albums, counts.albums_analysed, counts.albums_no_change, counts.albums_refused,
                      counts.files, counts.analysed, counts.skipped, counts.failed);
    }
    // display_name escapes control bytes, so a path with a newline in it still takes one line.
    for (const std::string& path : counts.failed_paths) print_and_log(log, "  %s\n", display_name(path).c_str());
    // failed counts them all while failed_paths stops at max_failed_paths: with 23 failures, 20
    // are named and this line says 3 more.
    if (counts.failed > max_failed_paths)
        print_and_log(log, "… and %d more (see the report or the log)\n", counts.failed - max_failed_paths);
}
