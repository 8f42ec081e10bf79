// The summary at the end of a run, on standard error and in the log.
#pragma once

#include "report/report.h"
#include "run/log.h"

// Prints the summary of counts when the run covered more than one album, or
// a file or album in it was skipped, refused or failed;
// rewrite_run says whether files were to be rewritten (-y, --undo-gain) or
// only analysed. The failed files are named, up to max_failed_paths.
void print_run_summary(const ReportCounts& counts, bool rewrite_run, const LogFile& log);
