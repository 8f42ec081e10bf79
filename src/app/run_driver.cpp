#include "app/run_driver.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "analysis/album_gain.h"
#include "analysis/analyze_file.h"
#include "analysis/analyze_loudness.h"
#include "analysis/loudness_album.h"
#include "app/album_jobs.h"
#include "app/interruption.h"
#include "app/post_run_command.h"
#include "app/unchangeable_files.h"
#include "output/apply_gain.h"
#include "output/replace_file.h"
#include "output/rewrite_room.h"
#include "output/metadata_outcome.h"
#include "plot/album_plot.h"
#include "run/console.h"
#include "run/log.h"
#include "selection/file_selection.h"
#include "run/display_name.h"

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
    console_printf(" If you wish to amend the Gain adjustment, enter a floating point\n");
    console_printf(" value now. The value entered will be applied directly to the\n");
    for (;;) {
        console_printf(" recommended Gain -> ");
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
        console_printf(" Standard input is analysed only; nothing is written.\n");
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
                             ? analyze_loudness_file(entry.path, entry, options, table, rewrite, jobs)
                             : analyze_file(entry.path, entry, options, run.engines[static_cast<std::size_t>(job)],
                                            table, rewrite, jobs);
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
    console_printf("Warning: the amended gain takes the album's peak to %.0f, beyond full scale (32767); %s.\n",
                 new_peak,
                 options.limiter ? "the limiter will shape the samples above half of full scale"
                                 : "the samples beyond it will be clipped");
}

// What the apply pass is asked to do to every file of an album: the album
// gain, in dB and as the factor the samples get, and whether the DC offsets
// the analysis found are removed (the album's with -q, each file's own
// otherwise).
struct AlbumRewrite {
    double gain_db = 0.0;
    double scale = 1.0;
    const double* album_dc = nullptr;   // none: no DC offset is removed
    // The user amended the gain (-m): the true-peak ceiling is theirs to pass.
    bool amended = false;
};

RewriteRequest request_for(const FileEntry& entry, const AlbumRewrite& album, const Options& options) {
    RewriteRequest request;
    request.path = entry.path;
    if (options.undo_gain) {
        // A file a walk listed must still be that file; nothing else is known of it.
        if (entry.listed.known) request.analysed = entry.listed;
        return request;
    }
    request.gain_db = album.gain_db;
    request.scale = album.scale;
    if (album.album_dc && !options.no_dc_offset) {
        // With -q a file measured per channel loses what each of its mono files would.
        const PerChannel offsets = options.album_dc ? album_dc_of_file(album.album_dc, entry.channels) : entry.dc_offset;
        const auto channels = static_cast<std::size_t>(std::clamp(entry.channels, 2, max_channels));
        request.dc_offset = std::vector<double>(offsets.begin(), offsets.begin() + channels);
    }
    request.analysed = entry.identity;
    request.hold_to_ceiling = !album.amended;
    request.raise_bext_version = options.write_gain_chunk && entry.loudness.measured;
    return request;
}

// What the output of a rewrite will take at most, about: the input's size,
// with the samples at the output's width and a gain chunk when one is added.
uint64_t planned_output_bytes(const FileEntry& entry, const Options& options) {
    struct stat status {};
    if (stat(entry.path.c_str(), &status) != 0) return 0;
    int64_t bytes = status.st_size;
    if (entry.facts.stored_format && entry.facts.measured) {
        const SampleFormat input = *entry.facts.stored_format;
        const SampleFormat output = output_format_for(options.output_format, input);
        const int64_t widening = (format_row(output).bits_per_sample + 7) / 8 - (format_row(input).bits_per_sample + 7) / 8;
        bytes += widening * static_cast<int64_t>(entry.frames) * std::max(entry.channels, 1);
    }
    constexpr int64_t gain_chunk_and_padding = 64;
    return static_cast<uint64_t>(std::max<int64_t>(bytes, 0) + gain_chunk_and_padding);
}

// Refuses the album before anything is written when a destination folder
// cannot be written or a file system lacks the room for the outputs.
std::optional<std::pair<std::size_t, std::string>> room_refusal(const FileList& list, const Options& options) {
    std::vector<PlannedOutput> outputs;
    std::vector<std::size_t> items;
    for (std::size_t item = 0; item < list.size(); ++item) {
        if (list[item].path.empty()) continue;
        outputs.push_back(PlannedOutput{list[item].path, planned_output_bytes(list[item], options)});
        items.push_back(item);
    }
    const std::optional<RoomRefusal> refusal = check_room(outputs);
    if (!refusal) return std::nullopt;
    return std::pair{items[refusal->file], refusal->reason};
}

// The message and the report's reason of an album none of whose files is
// rewritten because one could not be.
std::string refuse_unwritten_album(FileList& list, const std::string& path, const std::string& reason,
                                   const Options& options) {
    console_printf(" Not rewriting this album: %s could not be written (%s); no file of it was changed.\n",
                 display_name(path).c_str(), reason.c_str());
    const std::string refusal = format_text("%s could not be written (%s); no file of it was changed",
                                            display_name(path).c_str(), reason.c_str());
    for (FileEntry& entry : list) {
        if (entry.path.empty()) continue;
        entry.facts.output_format.reset();
        entry.facts.gain_chunk = GainChunkChange::none;
        if (options.undo_gain &&
            (entry.facts.status == FileStatus::undone || entry.facts.status == FileStatus::unprocessed)) {
            entry.facts.status = FileStatus::failed;
            entry.facts.reason = "not rewritten: " + refusal;
        }
    }
    return refusal;
}

// Rewrites (or, in an undo run, undoes) every file of the list still taking
// part, up to -j at a time (one at a time onto standard output). Every file
// is staged, written in full and synced, before any is committed: a file
// that cannot be written leaves the whole album as it was. The result is the
// album's refusal, if any.
std::optional<std::string> rewrite_album(FileList& list, const AlbumRewrite& album, double total_frames,
                                         const Options& options, RunState& run) {
    const int jobs = options.to_stdout ? 1 : jobs_for_album(options.jobs, files_taking_part(list));
    if (!options.to_stdout)
        if (const auto refusal = room_refusal(list, options)) {
            run.failed = true;
            return refuse_unwritten_album(list, list[refusal->first].path, refusal->second, options);
        }

    ApplyProgress progress(total_frames, options.undo_gain);
    DitherChain dither_chain(run.dither_state, list.size());
    std::vector<char> failed(list.size(), 0);
    std::vector<std::unique_ptr<StagedRewrite>> staged(list.size());
    // Past this many files waiting with a descriptor each, the others wait
    // under a temporary name instead.
    const std::size_t descriptor_room = descriptors_for_waiting_files(jobs);
    std::atomic<std::size_t> holding_descriptors{0};
    const auto stage = [&](std::size_t item, int) {
        DitherTurn dither(dither_chain, item);
        FileEntry& entry = list[item];
        if (entry.path.empty()) return;
        if (options.undo_gain) entry.facts.status = FileStatus::undone;
        std::unique_ptr<StagedRewrite>& waiting = staged[item];
        RewriteRequest request = request_for(entry, album, options);
        request.files_at_a_time = jobs;
        const StageOutcome outcome = stage_rewrite(request, options, dither, progress, entry.facts, waiting);
        failed[item] = outcome == StageOutcome::failed;
        if (!waiting) return;
        if (holding_descriptors.fetch_add(1) < descriptor_room) return;
        holding_descriptors.fetch_sub(1);
        if (!waiting->temporary.park(waiting->target)) {
            entry.facts.reason = "not able to give the rewritten file a temporary name";
            failed[item] = 1;
            waiting.reset();
        }
    };
    std::optional<std::size_t> first_failure;
    const auto take_in = [&](std::size_t item) {
        FileEntry& entry = list[item];
        if (entry.path.empty() || !failed[item]) return;
        console_printf(" Error processing GAIN for file - %s\n", display_name(entry.path).c_str());
        entry.facts.status = FileStatus::failed;
        if (!first_failure) first_failure = item;
        run.failed = true;
    };
    run_album_jobs(list.size(), jobs, stage, take_in);
    run.dither_state = dither_chain.end();
    if (options.to_stdout) {
        if (first_failure) list[*first_failure].path.clear();
        return std::nullopt;
    }

    // Nothing is changed yet; whatever stops the album now leaves it whole.
    for (std::size_t item = 0; item < list.size() && !first_failure; ++item)
        if (staged[item] && !may_commit(*staged[item], list[item].path, list[item].facts)) {
            console_printf(" Error processing GAIN for file - %s\n", display_name(list[item].path).c_str());
            list[item].facts.status = FileStatus::failed;
            first_failure = item;
            run.failed = true;
        }
    if (first_failure) {
        staged.clear();
        const std::string path = list[*first_failure].path;
        const std::string reason = list[*first_failure].facts.reason;
        for (FileEntry& entry : list)
            if (entry.facts.status == FileStatus::failed) entry.path.clear();
        return refuse_unwritten_album(list, path, reason, options);
    }

    // The commits, one after another in album order; a signal waits for the last.
    std::lock_guard commit(album_commit_lock());
    RemovingSignalsBlocked signals_held;
    for (std::size_t item = 0; item < list.size(); ++item) {
        if (!staged[item]) continue;
        FileEntry& entry = list[item];
        if (commit_rewrite(*staged[item], entry.facts)) continue;
        console_printf(" Error processing GAIN for file - %s\n", display_name(entry.path).c_str());
        entry.facts.status = FileStatus::failed;
        entry.path.clear();
        run.failed = true;
    }
    return std::nullopt;
}

// A change of container that would drop chunks of some file refuses the
// album before any of its files is rewritten. true after the messages.
bool format_change_refused(FileList& list, const Options& options) {
    int losing = 0;
    for (FileEntry& entry : list) {
        if (entry.path.empty()) continue;
        const std::string lost = chunks_lost_by_rewrite(entry.path, options);
        if (lost.empty()) continue;
        refuse_format_change(entry.path, options, lost, entry.facts);
        ++losing;
    }
    if (losing == 0) return false;
    console_printf(" Not rewriting this album: a change of container would drop chunks of %d of its files.\n",
                 losing);
    return true;
}

// -o writes one stream: one file, never an album, a folder or a pattern, and
// never onto a terminal. false after saying why, before anything is analysed.
bool stream_output_allowed(char** argv, int first, int count) {
    if (isatty(STDOUT_FILENO)) {
        console_printf(" Not writing audio with -o: standard output is a terminal.\n");
        return false;
    }
    struct stat status {};
    const bool one_file = count - first == 1 &&
                          path_file_name(argv[first]).find_first_of("*?") == std::string_view::npos &&
                          !(stat(argv[first], &status) == 0 && S_ISDIR(status.st_mode));
    if (!one_file) {
        console_printf(
                     " Not writing audio with -o: a stream holds one file, so -o takes the name of "
                     "one file (no second file, folder or wildcard).\n");
        return false;
    }
    return true;
}

// A file skipped by rule writes nothing onto standard output; a caller that
// takes the empty stream for the file's audio would lose it.
void refuse_skipped_streams(const FileList& list, RunState& run) {
    for (const FileEntry& entry : list) {
        if (entry.facts.status != FileStatus::skipped) continue;
        console_printf(" Not writing audio with -o: %s is skipped (%s).\n", display_name(entry.facts.path).c_str(),
                     entry.facts.reason.c_str());
        run.failed = true;
    }
}

}  // namespace

void process_album(FileList& list, const Options& options, RunState& run,
                   const std::string& relative_folder) {
    AlbumResults album;
    if (list.empty()) return;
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
        console_printf(" Not rewriting this album: %d of its files cannot be replaced (immutable or "
                             "append-only); it is not analysed.\n", unchangeable);
        run.failed = true;
        refused = true;
        refusal = format_text("%d of its files cannot be replaced (immutable or append-only)", unchangeable);
    } else if (options.undo_gain && format_change_refused(list, options)) {
        refused = true;
        refusal = "a change of container would drop chunks";
        run.failed = true;
    } else if (options.undo_gain) {
        if (std::optional<std::string> unwritten = rewrite_album(list, AlbumRewrite{}, 0.0, options, run)) {
            refused = true;
            refusal = std::move(*unwritten);
        }
    } else {
        const TrackPass pass = analyse_tracks(list, options, run, album);
        if (pass.failed > 0) run.failed = true;
        if (pass.already_processed > 0 && album.analysed > 0) {
            console_printf(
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
                console_printf(" Not rewriting this album: %d of its files could not be analysed.\n",
                             pass.failed);
                refused = true;
                refusal = format_text("%d of its files could not be analysed", pass.failed);
            } else if (options.apply && format_change_refused(list, options)) {
                refused = true;
                refusal = "a change of container would drop chunks";
                run.failed = true;
            } else if (options.apply) {
                double amendment = 0.0;
                if (options.modify) {
                    amendment = ask_gain_amendment(recommended_gain);
                    recommended_gain += amendment;
                    album_scale = std::pow(10.0, 0.05 * recommended_gain);
                    console_printf("\n New Album Gain: %+6.2f dB\tScale: %6.4f\n\n",
                                 recommended_gain, album_scale);
                    if (options.log.log_enabled)
                        write_log(options.log, " New Album Gain: %+6.2f dB\tScale: %6.4f\n\n",
                                  recommended_gain, album_scale);
                    if (!no_change) warn_if_amendment_clips(album, album_scale, options);
                }
                std::optional<std::string> unwritten;
                if (!no_change)
                    unwritten = rewrite_album(list, AlbumRewrite{recommended_gain, album_scale, album_dc, amendment != 0.0},
                                              album.total_frames, options, run);
                else if (options.to_stdout)
                    // The stream is all that -o makes: it carries the audio as it is.
                    unwritten = rewrite_album(list, AlbumRewrite{}, album.total_frames, options, run);
                if (unwritten) {
                    refused = true;
                    refusal = std::move(*unwritten);
                }
            }
        }
    }

    if (options.to_stdout && (options.apply || options.undo_gain)) refuse_skipped_streams(list, run);

    if (!plot_album(list, options, {report_ticket, &album, album_loudness.measured ? &album_loudness : nullptr,
                                    recommended_gain, album_scale, refused, refusal, no_change}))
        run.failed = true;

    console_printf("\n QuelvaneS Processing completed normally\n");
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
}

int run_driver(char** argv, int first, int count, const Options& options, RunState& run) {
    if (std::strcmp(argv[first], "-") == 0) return analyse_standard_input(options, run);
    if (options.to_stdout && (options.apply || options.undo_gain) && !stream_output_allowed(argv, first, count))
        return 1;
    // An empty stream would pass for the file's audio.
    if (options.to_stdout && !options.apply && !options.undo_gain) {
        console_printf("Warning: -o writes audio only with -y or --undo-gain; nothing is written.\n");
        run.failed = true;
    }
    FileList pending;
    Selection selection;
    selection.recursive = options.recursive;
    selection.log = options.log;
    pass_over_run_outputs(selection, {options.log.log_enabled ? options.log.log_file_name : "", options.report_file});
    // What fails in an album is kept in run; the selection always goes on.
    selection.process_album = [&options, &run](FileList& list, const std::string& relative_folder) {
        process_album(list, options, run, relative_folder);
        return 0;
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
