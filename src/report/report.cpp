#include "report/report.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

#include "analysis/album_gain.h"
#include "container/audio_signature.h"
#include "input/channel_mask.h"
#include "loudness/channel_roles.h"
#include "report/json_line.h"
#include "run/console.h"
#include "run/log.h"
#include "run/loudness_modes.h"
#include "run/display_name.h"

namespace {

const char* status_name(FileStatus status) {
    switch (status) {
    case FileStatus::analysed: return "analysed";
    case FileStatus::skipped: return "skipped";
    case FileStatus::undone: return "undone";
    case FileStatus::failed:
    case FileStatus::unprocessed: break;
    }
    return "failed";
}

const char* gain_chunk_name(GainChunkChange change) {
    switch (change) {
    case GainChunkChange::written: return "written";
    case GainChunkChange::updated: return "updated";
    case GainChunkChange::undone: return "undone";
    case GainChunkChange::none: break;
    }
    return nullptr;
}

void optional_text(JsonLine& line, const char* key, const char* value) {
    if (value)
        line.text(key, value);
    else
        line.null(key);
}

void positive_integer(JsonLine& line, const char* key, long long value) {
    if (value > 0)
        line.integer(key, value);
    else
        line.null(key);
}

std::string joined_path(const std::string& folder, const std::string& path) {
    if (folder == "." || folder.empty()) return path;
    if (folder.back() == '/') return folder + path;
    return folder + "/" + path;
}

// The figures of each channel of a file measured per channel (null for the
// others): its index from 1, its role, its gain, peaks and DC offset as its
// mono file's row gives them, and in the loudness modes how its file's
// programme weighs it.
void channels_detail(JsonLine& line, const FileEntry& entry) {
    if (!entry.facts.measured || entry.channel_figures.empty()) {
        line.null("channels_detail");
        return;
    }
    std::vector<std::string> channels;
    for (std::size_t c = 0; c < entry.channel_figures.size(); ++c) {
        const ChannelFigures& figures = entry.channel_figures[c];
        JsonLine channel;
        channel.integer("index", static_cast<long long>(c + 1));
        const char* role = speaker_label(figures.speaker);
        if (*role != '\0')
            channel.text("role", role);
        else
            channel.null("role");
        channel.number("track_gain_db", figures.track_gain)
            .number("peak", figures.peak)
            .number("new_peak", figures.new_peak)
            .number("scale", figures.scale);
        if (entry.facts.dc_measured)
            channel.integer("dc_offset", dc_in_16bit_steps(entry.dc_offset[c]));
        else
            channel.null_because("dc_offset", "not measured with -s");
        if (entry.loudness.measured)
            channel.number("weight", figures.weight);
        else
            channel.null("weight");
        channels.push_back(channel.finish_object());
    }
    line.objects("channels_detail", channels);
}

// A loudness figure: null with its reason where it is -infinity (silence, or
// nothing above the gates) or was not measured.
void loudness_number(JsonLine& line, const char* key, double value, const char* why_not) {
    if (std::isfinite(value))
        line.number(key, value);
    else
        line.null_because(key, why_not);
}

constexpr const char* below_the_gates = "no block above the gates (silence)";
constexpr const char* true_peak_off = "not measured with --true-peak off";

// The figures and the role of a file of a loudness mode.
void file_loudness_fields(JsonLine& line, const FileEntry& entry) {
    const TrackLoudness& track = entry.loudness;
    if (!track.measured) {
        for (const char* key : {"loudness_lufs", "loudness_range_lu", "true_peak_dbtp", "role", "weight", "role_source"})
            line.null(key);
        return;
    }
    loudness_number(line, "loudness_lufs", track.figures.integrated, below_the_gates);
    line.number("loudness_range_lu", track.figures.range);
    if (track.measurement.true_peak)
        loudness_number(line, "true_peak_dbtp", track.true_peak, "digital silence");
    else
        line.null_because("true_peak_dbtp", true_peak_off);
    std::string role;
    const int channels = track.measurement.channels;
    bool one_weight = true;
    for (int c = 0; c < channels; ++c) {
        role += std::string(c > 0 ? "+" : "") + (track.roles[c] != 0 ? speaker_name(track.roles[c]) : "none");
        one_weight = one_weight && track.weights[static_cast<std::size_t>(c)] == track.weights[0];
    }
    line.text("role", role);
    if (one_weight)
        line.number("weight", track.weights[0]);
    else if (channels == 2)
        line.null_because("weight", format_text("its channels weigh %.2f and %.2f", track.weights[0],
                                                track.weights[1]));
    else
        line.null_because("weight", "its channels weigh what their roles say (channels_detail)");
    line.text("role_source", role_source_name(track.role_source));
}

void album_loudness_fields(JsonLine& line, const AlbumLoudnessFacts& facts) {
    line.text("mode", facts.mode).number("target_lufs", facts.target);
    if (facts.ceiling)
        line.number("true_peak_ceiling_dbtp", *facts.ceiling);
    else
        line.null_because("true_peak_ceiling_dbtp", facts.true_peak_measured ? "no limit (-n)" : true_peak_off);
    if (!facts.measured) {
        const std::string why = facts.refusal.empty() ? "no file analysed" : facts.refusal;
        for (const char* key : {"album_kind", "loudness_lufs", "loudness_range_lu", "true_peak_dbtp", "loudness_gain_db",
                                "limited_by_ceiling"})
            line.null_because(key, why);
        return;
    }
    line.text("album_kind", facts.channel_set ? "set" : "sequence");
    loudness_number(line, "loudness_lufs", facts.loudness, below_the_gates);
    line.number("loudness_range_lu", facts.range);
    if (facts.true_peak_measured)
        loudness_number(line, "true_peak_dbtp", facts.true_peak, "digital silence");
    else
        line.null_because("true_peak_dbtp", true_peak_off);
    line.number("loudness_gain_db", facts.gain).boolean("limited_by_ceiling", facts.lowered_by > 0.0);
}

}  // namespace

const char* format_name(const std::optional<SampleFormat>& format) {
    return format ? format_row(*format).report_name : nullptr;
}

std::string file_report_line(const FileEntry& entry, int album, const std::string& folder) {
    const FileFacts& facts = entry.facts;
    JsonLine line;
    line.text("type", "file");
    positive_integer(line, "album", album);
    line.name("path", joined_path(folder, facts.path));
    line.text("status", status_name(facts.status));
    const bool has_reason = facts.status != FileStatus::analysed && facts.status != FileStatus::undone;
    if (has_reason)
        line.text("reason", facts.reason.empty() ? "not processed" : facts.reason);
    else
        line.null("reason");
    positive_integer(line, "sample_rate", facts.sample_rate);
    positive_integer(line, "channels", facts.channels);
    if (facts.measured)
        line.number("frames", entry.frames);
    else
        line.null("frames");
    optional_text(line, "stored_format", format_name(facts.stored_format));
    if (facts.measured) {
        line.number("track_gain_db", entry.track_gain)
            .number("peak", entry.peak)
            .number("new_peak", entry.new_peak)
            .number("scale", entry.scale);
    } else {
        line.null("track_gain_db").null("peak").null("new_peak").null("scale");
    }
    if (facts.dc_measured) {
        line.integer("dc_offset_left", dc_in_16bit_steps(entry.dc_offset[0]))
            .integer("dc_offset_right", dc_in_16bit_steps(entry.dc_offset[1]));
    } else if (facts.measured) {
        line.null_because("dc_offset_left", "not measured with -s")
            .null_because("dc_offset_right", "not measured with -s");
    } else {
        line.null("dc_offset_left").null("dc_offset_right");
    }
    channels_detail(line, entry);
    line.boolean("rewritten", facts.rewritten).boolean("written_to_stdout", facts.written_to_stdout);
    line.boolean("owner_changed", facts.owner_changed);
    optional_text(line, "output_format", format_name(facts.output_format));
    optional_text(line, "gain_chunk", gain_chunk_name(facts.gain_chunk));
    if (facts.clipped_samples)
        line.integer("clipped_samples", static_cast<long long>(*facts.clipped_samples));
    else
        line.null("clipped_samples");
    const std::pair<const char*, const std::optional<double>*> written[] = {
        {"written_peak", &facts.written_peak},
        {"written_loudness_lufs", &facts.written_loudness_lufs},
        {"written_loudness_range_lu", &facts.written_loudness_range_lu},
        {"written_true_peak_dbtp", &facts.written_true_peak_dbtp},
    };
    for (const auto& [key, value] : written) {
        if (*value)
            line.number(key, **value);
        else
            line.null(key);
    }
    // The names, ", " between them; null for none.
    const auto names = [&line](const char* key, const std::vector<std::string>& list) {
        std::string joined;
        for (const std::string& name : list) joined += (joined.empty() ? "" : ", ") + name;
        if (joined.empty())
            line.null(key);
        else
            line.text(key, joined);
    };
    names("metadata_updated", facts.metadata_updated);
    names("metadata_dropped", facts.metadata_dropped);
    names("metadata_stale", facts.metadata_stale);
    if (entry.loudness.asked) file_loudness_fields(line, entry);
    return line.finish();
}

std::string album_report_line(const AlbumFacts& facts, int album, std::span<const FileEntry> files) {
    JsonLine line;
    line.text("type", "album").integer("album", album).name("folder", facts.folder);
    line.integer("files", static_cast<long long>(files.size())).integer("analysed", facts.analysed);
    if (facts.has_figures)
        line.number("album_gain_db", facts.gain_db).number("peak", facts.peak).number("scale", facts.scale);
    else
        line.null("album_gain_db").null("peak").null("scale");
    bool rewritten = false;
    for (const FileEntry& entry : files) rewritten = rewritten || entry.facts.rewritten;
    line.boolean("rewritten", rewritten).boolean("refused", facts.refused);
    if (facts.refused)
        line.text("reason", facts.refusal);
    else
        line.null("reason");
    line.boolean("no_change", facts.no_change);
    if (facts.loudness) album_loudness_fields(line, *facts.loudness);
    return line.finish();
}

std::string summary_report_line(const ReportCounts& counts, int exit_status) {
    JsonLine line;
    line.text("type", "summary")
        .integer("albums", counts.albums)
        .integer("albums_rewritten", counts.albums_rewritten)
        .integer("albums_analysed", counts.albums_analysed)
        .integer("albums_no_change", counts.albums_no_change)
        .integer("albums_refused", counts.albums_refused)
        .integer("files", counts.files)
        .integer("analysed", counts.analysed)
        .integer("undone", counts.undone)
        .integer("rewritten", counts.rewritten)
        .integer("written_to_stdout", counts.written_to_stdout)
        .integer("skipped", counts.skipped)
        .integer("failed", counts.failed)
        .integer("exit_status", exit_status);
    return line.finish();
}

bool Report::open(const std::string& file) {
    name_ = file;
    if (file == "-") {
        out_ = stdout;
        return true;
    }
    // Only a regular file, never reached through a link: a dangling link
    // would create its target wherever it points, a FIFO with no reader would
    // hold the run for ever, and a device is no report.
    struct stat named {};
    if (lstat(file.c_str(), &named) == 0 && S_ISLNK(named.st_mode)) {
        console_printf(" Not writing the report to %s: it is a symbolic link.\n", display_name(file).c_str());
        return false;
    }
    if (lstat(file.c_str(), &named) == 0 && !S_ISREG(named.st_mode)) {
        console_printf(" Not writing the report to %s: it is not a regular file.\n", display_name(file).c_str());
        return false;
    }
    constexpr int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::open(file.c_str(), flags);
    if (fd < 0 && errno == ENOENT) fd = ::open(file.c_str(), flags | O_CREAT | O_EXCL, 0666);
    if (fd < 0) {
        console_printf(" Not able to open report file %s: %s.\n", display_name(file).c_str(), std::strerror(errno));
        return false;
    }
    FileHandle stream(fdopen(fd, "w"));
    if (!stream) {
        const int error_number = errno;
        ::close(fd);
        console_printf(" Not able to open report file %s: %s.\n", display_name(file).c_str(), std::strerror(error_number));
        return false;
    }
    // Checked again on what was opened: the name may have changed since.
    struct stat opened {};
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        console_printf(" Not writing the report to %s: it is not a regular file.\n", display_name(file).c_str());
        return false;
    }
    // A slip of the keys must not lose a recording.
    if (holds_audio(fd)) {
        console_printf(" Not writing the report to %s: it is an audio file.\n", display_name(file).c_str());
        return false;
    }
    if (ftruncate(fd, 0) != 0) {
        console_printf(" Not able to open report file %s: %s.\n", display_name(file).c_str(), std::strerror(errno));
        return false;
    }
    owned_ = std::move(stream);
    out_ = owned_.get();
    return true;
}

int Report::reserve_album() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return next_ticket_++;
}

void Report::add_album(int ticket, std::span<const FileEntry> files, const AlbumFacts* album) {
    const int number = album ? ticket : 0;
    const std::string folder = album ? album->folder : ".";
    std::string lines;
    if (out_) {
        for (const FileEntry& entry : files) lines += file_report_line(entry, number, folder);
        if (album) lines += album_report_line(*album, number, files);
    }

    const std::lock_guard<std::mutex> lock(mutex_);
    bool any_rewritten = false;
    for (const FileEntry& entry : files) {
        ++counts_.files;
        switch (entry.facts.status) {
        case FileStatus::analysed: ++counts_.analysed; break;
        case FileStatus::undone: ++counts_.undone; break;
        case FileStatus::skipped: ++counts_.skipped; break;
        case FileStatus::failed:
        case FileStatus::unprocessed:
            ++counts_.failed;
            if (counts_.failed <= max_failed_paths) counts_.failed_paths.push_back(joined_path(folder, entry.facts.path));
            break;
        }
        if (entry.facts.rewritten) ++counts_.rewritten;
        if (entry.facts.written_to_stdout) ++counts_.written_to_stdout;
        any_rewritten = any_rewritten || entry.facts.rewritten;
    }
    if (album) {
        ++counts_.albums;
        if (any_rewritten) ++counts_.albums_rewritten;
        if (album->refused)
            ++counts_.albums_refused;
        else if (album->no_change)
            ++counts_.albums_no_change;
        else if (album->has_figures)
            ++counts_.albums_analysed;
    }
    if (!out_) return;
    finished_[ticket] = std::move(lines);
    write_ready();
}

void Report::note_write_failure() {
    if (write_error_ < 0) write_error_ = errno;
}

void Report::write_ready() {
    for (auto next = finished_.find(next_to_write_); next != finished_.end();
         next = finished_.find(next_to_write_)) {
        const std::string& lines = next->second;
        // Flushed album by album, so that a reader following the file sees whole lines.
        if (std::fwrite(lines.data(), 1, lines.size(), out_) != lines.size() || std::fflush(out_) != 0)
            note_write_failure();
        finished_.erase(next);
        ++next_to_write_;
    }
}

ReportCounts Report::counts() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return counts_;
}

bool Report::finish(int exit_status) {
    if (!out_) return true;
    const std::lock_guard<std::mutex> lock(mutex_);
    // An album that reserved a place and never finished leaves a gap: what
    // came after it still goes out, in order.
    while (!finished_.empty()) {
        next_to_write_ = finished_.begin()->first;
        write_ready();
    }
    const std::string summary = summary_report_line(counts_, exit_status);
    if (std::fwrite(summary.data(), 1, summary.size(), out_) != summary.size() || std::fflush(out_) != 0)
        note_write_failure();
    if (owned_ && std::fclose(owned_.release()) != 0) note_write_failure();
    out_ = nullptr;
    if (write_error_ < 0) return true;
    if (write_error_ > 0)
        console_printf(" Not able to write report file %s: %s.\n", display_name(name_).c_str(), std::strerror(write_error_));
    else
        console_printf(" Not able to write report file %s.\n", display_name(name_).c_str());
    return false;
}

std::optional<AlbumLoudnessFacts> loudness_report_facts(const Options& options, const AlbumLoudness& album) {
    if (!bs1770_mode(options.loudness)) return std::nullopt;
    AlbumLoudnessFacts facts;
    facts.mode = loudness_mode_row(options.loudness.mode).name;
    facts.target = options.loudness.target;
    facts.ceiling = options.loudness.true_peak_ceiling;
    facts.true_peak_measured = options.loudness.measure_true_peak;
    facts.measured = album.measured;
    facts.refusal = album.refusal;
    facts.channel_set = album.channel_set;
    facts.loudness = album.figures.integrated;
    facts.range = album.figures.range;
    facts.true_peak = album.true_peak;
    facts.gain = album.gain.gain;
    facts.lowered_by = album.gain.lowered_by;
    return facts;
}
