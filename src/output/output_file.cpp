#include "output/output_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "audio/byte_order.h"
#include "container/chunk_copy.h"
#include "container/wav.h"
#include "output/disk_flush.h"
#include "run/console.h"
#include "run/display_name.h"

namespace {

const ContainerWriter& writer_of(const OutputFile& out) {
    return *container_format(format_row(out.description.format).container).writer;
}

// What the header written at open declares: the final sizes when the frames
// to come are known, else what the container declares for sizes not known.
std::optional<DeclaredSizes> opening_sizes(const OutputFile& out, uint64_t header_length) {
    const OutputDescription& description = out.description;
    if (!description.frames) return writer_of(out).unknown_sizes(out, header_length);
    const uint64_t data_bytes = *description.frames * static_cast<uint64_t>(description.channels) *
                                static_cast<uint64_t>(format_row(description.format).encoded_size);
    return writer_of(out).sizes_of(out, header_length + padded(data_bytes), data_bytes, *description.frames);
}

// The header at the output's start, with the sizes opening_sizes gives: made
// once only counted, for its length, then written. An output whose known
// sizes do not fit its container's fields is promoted to the container's
// large form when it has one (RIFF to RF64). The input is left where the
// reader had it, at the first sample.
bool write_header(OutputFile& out, const AudioInfo& info, std::FILE* input) {
    const ContainerWriter& writer = writer_of(out);
    out.input_chunks = input && info.layout.kept &&
                       info.layout.container == format_row(out.description.format).container;
    const KeptLayout* kept = out.input_chunks ? &info.layout : nullptr;
    if (!writer.begin(out, kept, input)) return false;
    const auto make = [&](ChunkSink& sink, const DeclaredSizes& sizes) {
        return writer.put_header(sink, kept, sizes) && flush_run(sink);
    };
    const off_t input_position = input ? ftello(input) : -1;
    prepare_metadata(out, input, input && info.layout.kept ? &info.layout : nullptr);
    ChunkSink measure{out, input, true};
    ChunkSink sink{out, input, false};
    bool ok = make(measure, DeclaredSizes{});
    std::optional<DeclaredSizes> sizes = ok ? opening_sizes(out, measure.length) : std::nullopt;
    if (ok && !sizes && errno == EFBIG && writer.promote && writer.promote(out)) {
        ChunkSink promoted{out, input, true};
        ok = make(promoted, DeclaredSizes{});
        measure.length = promoted.length;
        sizes = ok ? opening_sizes(out, measure.length) : std::nullopt;
    }
    ok = ok && sizes && make(sink, *sizes);
    if (ok && sink.length != measure.length) {
        errno = EIO;  // the input changed between the two walks
        ok = false;
    }
    const int error = errno;
    if (input_position >= 0 && fseeko(input, input_position, SEEK_SET) != 0) return false;
    errno = error;
    if (ok) out.header_length = sink.length;
    return ok;
}

// Bytes of the output stream so far, buffered writes included.
bool output_length(OutputFile& out, uint64_t& length) {
    if (std::fflush(out.file.get()) != 0) {
        out.write_failed = true;
        return false;
    }
    struct stat status;
    if (fstat(fileno(out.file.get()), &status) != 0) return false;
    length = static_cast<uint64_t>(status.st_size);
    return true;
}

bool write_pad_byte(OutputFile& out) {
    const unsigned char zero = 0;
    const uint64_t data_bytes = sample_bytes(out);
    return padded(data_bytes) == data_bytes || write_all(out, &zero, 1);
}

// The loudness fields of a `bext` chunk ahead of the samples, from the
// figures of the written audio (given before close), over the header's copy.
bool fill_bext_fields(OutputFile& out) {
    if (out.bext_body_at == 0 || !out.description.bext_loudness) return true;
    unsigned char version[2];
    unsigned char fields[bext_loudness_length];
    store_le16(version, out.bext_version);
    store_bext_loudness(fields, *out.description.bext_loudness);
    const auto store_at = [&](uint64_t at, const unsigned char* bytes, std::size_t length) {
        return fseeko(out.file.get(), static_cast<off_t>(at), SEEK_SET) == 0 && write_all(out, bytes, length);
    };
    if (!store_at(out.bext_body_at + bext_version_at, version, sizeof version) ||
        !store_at(out.bext_body_at + bext_loudness_at, fields, sizeof fields))
        return false;
    out.bext_filled = true;
    return true;
}

// A file output: the pad byte, the input's chunks behind the samples, then
// the final sizes and the fields known only now over those of the opening
// header.
bool finish_file(std::FILE* input, OutputFile& out, const AudioInfo& info) {
    const ContainerWriter& writer = writer_of(out);
    const uint64_t data_bytes = sample_bytes(out);
    if (!write_pad_byte(out)) return false;
    uint64_t trailing = 0;
    if (input && out.input_chunks) {
        const std::optional<uint64_t> copied = writer.copy_trailing_chunks(input, out, info.layout);
        if (!copied) return false;
        trailing = *copied;
    }

    uint64_t length = 0;
    if (!output_length(out, length)) return false;
    if (length != out.header_length + padded(data_bytes) + trailing) {
        errno = EIO;
        return false;
    }
    const int channels = out.description.channels;
    const uint64_t frames = channels > 0 ? out.samples_written / static_cast<uint64_t>(channels) : 0;
    const std::optional<DeclaredSizes> sizes = writer.sizes_of(out, length, data_bytes, frames);
    return sizes && fill_level_slots(out) && fill_bext_fields(out) && writer.store_sizes(out, *sizes);
}

// Standard output: its header declared the sizes at open, when the frames
// were known, and nothing can go back to it. The stream is what it declared
// or the output fails.
bool finish_stream(OutputFile& out) {
    const std::optional<uint64_t> frames = out.description.frames;
    if (!frames) return true;
    if (!write_pad_byte(out)) return false;
    if (*frames * static_cast<uint64_t>(out.description.channels) != out.samples_written) {
        errno = EIO;
        return false;
    }
    return true;
}

// Data on the disk before the caller replaces the input with it.
bool close_stream(OutputFile& out, bool sync) {
    bool ok = std::fflush(out.file.get()) == 0;
    if (sync && !sync_whole_file(fileno(out.file.get()))) ok = false;
    if (std::fclose(out.file.release()) != 0) ok = false;
    if (!ok) out.write_failed = true;
    return ok;
}

}  // namespace

std::optional<OutputFile> open_output(const std::string& path, const OutputDescription& description,
                                      const AudioInfo& info, std::FILE* input, mode_t mode) {
    const bool to_stdout = description.to_stdout;
    // A descriptor of its own: closing the stream leaves fd 1 open for the rest of the run.
    const int fd = to_stdout ? fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0)
                             : open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return std::nullopt;
    std::optional<OutputFile> out = open_output_on(fd, description, info, input);
    if (!out && !to_stdout) {
        const int error = errno;
        unlink(path.c_str());
        errno = error;
    }
    return out;
}

std::optional<OutputFile> open_output_on(int fd, const OutputDescription& description,
                                         const AudioInfo& info, std::FILE* input,
                                         uint64_t largest_riff_size) {
    std::FILE* stream = fdopen(fd, "wb");
    if (!stream) {
        const int error = errno;
        close(fd);
        errno = error;
        return std::nullopt;
    }

    OutputFile out;
    out.description = description;
    out.file.reset(stream);
    out.largest_riff_size = largest_riff_size;
    errno = EINVAL;
    if (!can_write(description.format) || !write_header(out, info, input)) {
        const int error = errno;
        out.file.reset();
        errno = error;
        return std::nullopt;
    }
    return out;
}

bool close_output(std::FILE* input, OutputFile& out, const AudioInfo& info) {
    if (!out.file) return false;
    const bool to_stdout = out.description.to_stdout;
    bool ok = !out.write_failed && (to_stdout ? finish_stream(out) : finish_file(input, out, info));
    // Nothing can be synced on a pipe or terminal.
    ok = close_stream(out, !to_stdout) && ok;
    return ok;
}

void warn_of_positions_past_end(std::FILE* input, const OutputFile& out, const AudioInfo& info,
                                const std::string& path) {
    const int channels = out.description.channels;
    if (!input || !out.input_chunks || channels <= 0) return;
    const uint64_t frames = out.samples_written / static_cast<uint64_t>(channels);
    const PositionsPastEnd past = writer_of(out).positions_past_end(input, info.layout, frames);
    if (!past.any()) return;
    std::string what;
    const auto add = [&](uint32_t count, const char* one, const char* many) {
        if (count == 0) return;
        if (!what.empty()) what += ", ";
        what += std::to_string(count) + " " + (count == 1 ? one : many);
    };
    add(past.cue_points, "cue point", "cue points");
    add(past.loops, "loop", "loops");
    add(past.markers, "marker", "markers");
    console_printf("Warning: %s: %s past the end of its audio (frame %llu), kept as they are.\n",
                   display_name(path).c_str(), what.c_str(), static_cast<unsigned long long>(frames));
}
