#include "app/run_driver.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "analysis/album_gain.h"
#include "analysis/analyze_file.h"
#include "analysis/analyze_loudness.h"
#include "analysis/loudness_album.h"
#include "app/album_jobs.h"
#include "app/post_run_command.h"
#include "app/unchangeable_files.h"
#include "output/apply_gain.h"
#include "run/log.h"
#include "selection/file_selection.h"

namespace {

bool is_amendment(const std::string& answer) {
    constexpr std::size_t answer_capacity = 9;  // the answer buffer holds 10 with its terminator
    if (answer.size() > answer_capacity) return false;
    if (answer.empty()) return true;
    if (!std::strchr("0123456789.+-", answer[0])) return false;
    for (std::size_t i = 1; i < answer.size(); ++i)
        if (!std::strchr("0123456789.", answer[i])) return false;
    return true;
}

// An amendment is accepted when the album's scale stays a finite number and
// the change is one a gain could mean: beyond 100 dB it is a slip of the keys.
bool is_usable_amendment(double amendment, double recommended_gain) {
    return amendment >= -100.0 && amendment <= 100.0 &&
           std::isfinite(std::pow(10.0, 0.05 * (recommended_gain + amendment)));
}

// Asks for an amendment of the gain; an empty line, or the end of standard
// input, amends by 0.
double ask_gain_amendment(double recommended_gain) {
    std::fputs(" If you wish to amend the Gain adjustment, enter a floating point\n", stderr);
    std::fputs(" value now. The value entered will be applied directly to the\n", stderr);
    for (;;) {
        std::fputs(" recommended Gain -> ", stderr);
        std::string answer;
        int c;
        while ((c = std::fgetc(stdin)) != EOF && c != '\n') answer.push_back(static_cast<char>(c));
        if (c == EOF && answer.empty()) return 0.0;
        if (!answer.empty() && answer.back() == '\r') answer.pop_back();
        if (is_amendment(answer)) {
            const double amendment = std::atof(answer.c_str());
            if (is_usable_amendment(amendment, recommended_gain)) return amendment;
        }
        if (c == EOF) return 0.0;
    }
}

FileStatus status_of(AnalysisOutcome outcome) {
    switch (outcome) {
    case AnalysisOutcome::analysed: return FileStatus::analysed;
    case AnalysisOutcome::already_processed:
    case AnalysisOutcome::skipped: return FileStatus::skipped;
    case AnalysisOutcome::failed: break;
    }
    return FileStatus::failed;
}

int analyse_standard_input(const Options& options, RunState& run) {
    // Nothing read from a stream can replace it, nor be written out again.
    if (options.apply || options.to_stdout)
        std::fprintf(stderr, " Standard input is analysed only; nothing is written.\n");
    FileEntry entry;
    AlbumTable table;
    if (run.engines.empty()) run.engines.resize(1);
    const AnalysisOutcome outcome = bs1770_mode(options.loudness)
                                        ? analyze_loudness_file("-", entry, options, table, false)
                                        : analyze_file("-", entry, options, run.engines[0], table, false);
    // Report: standard input is a file of no album.
    entry.facts.path = "-";
    entry.facts.status = status_of(outcome);
    run.report.add_album(run.report.reserve_album(), {&entry, 1}, nullptr);
    if (options.to_stdout) return 1;
    return outcome == AnalysisOutcome::analysed ? 0 : 1;
}

// How the track pass went for an album.
struct TrackPass {
    int failed = 0;               // files that could not be analysed
    int already_processed = 0;    // skipped for their gain chunk
};

// Files of the list still taking part.
std::size_t files_taking_part(const FileList& list) {
    std::size_t files = 0;
    for (const FileEntry& entry : list) files += entry.path.empty() ? 0 : 1;
    return files;
}

// Every file of the list analysed, up to -j at a time, and taken in in
// order; a file that is not analysed takes no further part (its path is
// cleared).
TrackPass analyse_tracks(FileList& list, const Options& options, RunState& run, AlbumResults& album) {
    TrackPass pass;
    AlbumTable table;
    const bool rewrite = options.apply && !options.to_stdout;
    const int jobs = jobs_for_album(options.jobs, files_taking_part(list));
    if (run.engines.size() < static_cast<std::size_t>(jobs)) run.engines.resize(static_cast<std::size_t>(jobs));
    std::vector<AnalysisOutcome> outcomes(list.size(), AnalysisOutcome::failed);
    const auto analyse = [&](std::size_t item, int job) {
        FileEntry& entry = list[item];
        if (entry.path.empty()) return;
        outcomes[item] = bs1770_mode(options.loudness)
                             ? analyze_loudness_file(entry.path, entry, options, table, rewrite)
                             : analyze_file(entry.path, entry, options, run.engines[static_cast<std::size_t>(job)],
                                            table, rewrite);
    };
    const auto take_in = [&](std::size_t item) {
        FileEntry& entry = list[item];
        if (entry.path.empty()) return;
        const AnalysisOutcome outcome = is_the_listed_file(entry) ? outcomes[item] : AnalysisOutcome::failed;
        entry.facts.status = status_of(outcome);
        if (outcome != AnalysisOutcome::analysed) {
            if (outcome == AnalysisOutcome::failed) ++pass.failed;
            if (outcome == AnalysisOutcome::already_processed) ++pass.already_processed;
            entry.path.clear();
            return;
        }
        add_track(album, entry);
        if (!options.no_dc_offset && dc_needs_correction(entry.dc_offset.data(), entry.channels)) run.dc_work_needed = true;
    };
    run_album_jobs(list.size(), jobs, analyse, take_in);
    return pass;
}

// After an amendment the album's peak may pass full scale; the user asked
// for it, but should know what it costs.
void warn_if_amendment_clips(const AlbumResults& album, double album_scale, const Options& options) {
    const double new_peak = album.rewrite_peak * album_scale;
    if (!(new_peak > 32767.0)) return;
    std::fprintf(stderr, "Warning: the amended gain takes the album's peak to %.0f, beyond full scale (32767); %s.\n",
                 new_peak,
                 options.limiter ? "the limiter will shape the samples above half of full scale"
                                 : "the samples beyond it will be clipped");
}

// Rewrites (or, in an undo run, undoes) every file of the list still taking
// part, up to -j at a time (one at a time onto standard output); a file
// whose rewrite failed takes no further part. Without album_dc no DC offset
// is removed.
void rewrite_album(FileList& list, double recommended_gain, const double* album_dc, double total_frames,
                   const Options& options, RunState& run) {
    ApplyProgress progress(total_frames, options.undo_gain);
    DitherChain dither_chain(run.dither_state, list.size());
    std::vector<int> rewritten(list.size(), 1);
    const bool undo = options.undo_gain;
    const int jobs = options.to_stdout ? 1 : jobs_for_album(options.jobs, files_taking_part(list));
    const auto rewrite = [&](std::size_t item, int) {
        DitherTurn dither(dither_chain, item);
        FileEntry& entry = list[item];
        if (entry.path.empty()) return;
        if (undo) {
            entry.facts.status = FileStatus::undone;
            rewritten[item] = apply_gain_to_file(entry.path, 0.0, nullptr, nullptr, options, dither, progress,
                                                 entry.listed.known ? &entry.listed : nullptr, nullptr, &entry.facts);
            return;
        }
        std::optional<BextLoudness> bext;
        if (options.write_gain_chunk && entry.loudness.measured)
            bext = bext_loudness_after_gain(entry.loudness, recommended_gain, options.loudness.measure_true_peak);
        const PerChannel file_album_dc = album_dc ? album_dc_of_file(album_dc, entry.channels) : PerChannel{};
        rewritten[item] = apply_gain_to_file(entry.path, recommended_gain, album_dc ? entry.dc_offset.data() : nullptr,
                                             album_dc ? file_album_dc.data() : nullptr, options,
                                             dither, progress, &entry.identity, bext ? &*bext : nullptr,
                                             &entry.facts);
    };
    const auto take_in = [&](std::size_t item) {
        FileEntry& entry = list[item];
        if (entry.path.empty() || rewritten[item] != 0) return;
        std::fprintf(stderr, " Error processing GAIN for file - %s\n", entry.path.c_str());
        entry.facts.status = FileStatus::failed;
        entry.path.clear();
        run.failed = true;
    };
    run_album_jobs(list.size(), jobs, rewrite, take_in);
    run.dither_state = dither_chain.end();
}

void apply_album(FileList& list, double recommended_gain, const double* album_dc,
                 double total_frames, const Options& options, RunState& run) {
    rewrite_album(list, recommended_gain, album_dc, total_frames, options, run);
}

void undo_album(FileList& list, const Options& options, RunState& run) {
    rewrite_album(list, 0.0, nullptr, 0.0, options, run);
}

// -o writes one stream: one file, never an album, a folder or a pattern, and
// never onto a terminal. false after saying why, before anything is analysed.
bool stream_output_allowed(char** argv, int first, int count) {
    if (isatty(STDOUT_FILENO)) {
        std::fprintf(stderr, " Not writing audio with -o: standard output is a terminal.\n");
        return false;
    }
    struct stat status {};
    const bool one_file = count - first == 1 &&
                          path_file_name(argv[first]).find_first_of("*?") == std::string_view::npos &&
                          !(stat(argv[first], &status) == 0 && S_ISDIR(status.st_mode));
    if (!one_file) {
        std::fprintf(stderr,
                     " Not writing audio with -o: a stream holds one file, so -o takes the name of "
                     "one file (no second file, folder or wildcard).\n");
        return false;
    }
    return true;
}

}  // namespace

int process_album(FileList& list, const Options& options, RunState& run,
                  const std::string& relative_folder) {
    AlbumResults album;
    if (list.empty()) return 0;
    // Report: the album's place, and the paths as given (a failure clears them).
    const int report_ticket = run.report.reserve_album();
    for (FileEntry& entry : list)
        if (entry.skip_message.empty()) entry.facts.path = entry.path;

    double album_scale = 0.0;
    double recommended_gain = 0.0;
    AlbumLoudness album_loudness;
    bool refused = false;
    bool no_change = false;
    std::string refusal;
    const bool rewrite = options.apply && !options.undo_gain && !options.to_stdout;
    const int unchangeable = rewrite ? refuse_unchangeable_files(list) : 0;
    if (unchangeable > 0) {
        std::fprintf(stderr, " Not rewriting this album: %d of its files cannot be replaced (immutable or "
                             "append-only); it is not analysed.\n", unchangeable);
        run.failed = true;
        refused = true;
        refusal = format_text("%d of its files cannot be replaced (immutable or append-only)", unchangeable);
    } else if (options.undo_gain) {
        undo_album(list, options, run);
    } else {
        const TrackPass pass = analyse_tracks(list, options, run, album);
        if (pass.failed > 0) run.failed = true;
        if (pass.already_processed > 0 && album.analysed > 0) {
            std::fprintf(stderr,
                         "Warning: %d of this album's files were processed before and are skipped, "
                         "so the other files get a gain of their own; --force processes the album "
                         "as one.\n",
                         pass.already_processed);
        }

        // An album without an analysed file has no figures to show or apply.
        if (album.analysed > 0) {
            double album_dc[2];
            album_dc_offset(album, album_dc);
            if (!options.no_dc_offset && options.album_dc) {
                print_and_log(options.log,
                              " ********************* Album DC Offset | %4d  |  %4d  | ***************\n",
                              dc_in_16bit_steps(album_dc[0]), dc_in_16bit_steps(album_dc[1]));
            }
            print_and_log(options.log, "\n");

            // With -q every file loses the album's offset, not its own.
            if (!options.no_dc_offset && options.album_dc)
                album.rewrite_peak = rewrite_peak_with_album_dc(list, album_dc);
            album_scale = bs1770_mode(options.loudness)
                              ? loudness_album_scale(list, options, album_loudness)
                              : limited_album_scale(album, options.clip_prevention);
            if (options.print_scale) std::printf("%8.6lf\n", album_scale);
            recommended_gain = gain_of_scale(album_scale);
            no_change =
                needs_no_adjustment(recommended_gain, options.work_needed || run.dc_work_needed);
            if (no_change) {
                print_and_log(options.log,
                              " No Album Gain adjustment or DC Offset correction required, exiting.\n");
            } else {
                print_and_log(options.log, " Recommended Album Gain: %+6.2f dB\tScale: %6.4f\n\n",
                              recommended_gain, album_scale);
            }

            if (!album_loudness.refusal.empty()) {
                refused = true;
                refusal = album_loudness.refusal;
                run.failed = true;
            } else if (options.apply && pass.failed > 0) {
                // Rewriting the others without a channel that failed would wreck the mix.
                std::fprintf(stderr, " Not rewriting this album: %d of its files could not be analysed.\n",
                             pass.failed);
                refused = true;
                refusal = format_text("%d of its files could not be analysed", pass.failed);
            } else if (options.apply) {
                if (options.modify) {
                    recommended_gain += ask_gain_amendment(recommended_gain);
                    album_scale = std::pow(10.0, 0.05 * recommended_gain);
                    std::fprintf(stderr, "\n New Album Gain: %+6.2f dB\tScale: %6.4f\n\n",
                                 recommended_gain, album_scale);
                    if (options.log.log_enabled)
                        write_log(options.log, " New Album Gain: %+6.2f dB\tScale: %6.4f\n\n",
                                  recommended_gain, album_scale);
                    if (!no_change) warn_if_amendment_clips(album, album_scale, options);
                }
                if (!no_change)
                    apply_album(list, recommended_gain, album_dc, album.total_frames, options, run);
                else if (options.to_stdout)
                    // The stream is all that -o makes: it carries the audio as it is.
                    apply_album(list, 0.0, nullptr, album.total_frames, options, run);
            }
        }
    }

    std::fputs("\n QuelvaneS Processing completed normally\n", stderr);
    if (options.log.log_enabled) write_log(options.log, "\n QuelvaneS Processing completed normally\n\n");
    if (!options.exec_command.empty() && !refused)
        run_post_command(options.exec_command, list, album_scale, recommended_gain, album.album_peak,
                         !options.no_dc_offset, relative_folder,
                         album_loudness.measured ? &album_loudness : nullptr);

    // Report: the album after its files.
    const AlbumFacts facts{.folder = relative_folder,
                           .analysed = album.analysed,
                           .has_figures = album.analysed > 0,
                           .gain_db = recommended_gain,
                           .peak = album.album_peak,
                           .scale = album_scale,
                           .refused = refused,
                           .refusal = refusal,
                           .no_change = no_change,
                           .loudness = loudness_report_facts(options, album_loudness)};
    run.report.add_album(report_ticket, list, &facts);
    return 0;
}

int run_driver(char** argv, int first, int count, const Options& options, RunState& run) {
    if (std::strcmp(argv[first], "-") == 0) return analyse_standard_input(options, run);
    if (options.to_stdout && (options.apply || options.undo_gain) && !stream_output_allowed(argv, first, count))
        return 1;
    FileList pending;
    Selection selection;
    selection.recursive = options.recursive;
    selection.log = options.log;
    pass_over_run_outputs(selection, {options.log.log_enabled ? options.log.log_file_name : "", options.report_file});
    selection.process_album = [&options, &run](FileList& list, const std::string& relative_folder) {
        return process_album(list, options, run, relative_folder);
    };
    for (int i = first; i < count; ++i) {
        if (add_file_argument(argv[i], pending, selection) < 0) {
            release_file_list(pending);
            return 1;
        }
    }
    if (!pending.empty()) {
        process_album(pending, options, run, ".");
        release_file_list(pending);
    }
    return run.failed ? 1 : 0;
}
