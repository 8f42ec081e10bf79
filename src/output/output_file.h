// The output writer: creates an output and writes its header, and on closing
// carries over the input's chunks behind the samples and writes the final
// sizes. An output in the input's own container keeps every chunk the input
// had, in its place and byte for byte, copied from the input in bounded
// pieces: the writer makes only the container header, the format chunk's
// fields, the gain chunk and the sound chunk's header. Other outputs get a
// plain header of their own. What each container writes is its own file's
// (container/wav.cpp, container/aiff.cpp); this is the open and close that
// drive them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <sys/types.h>

#include "container/container_writer.h"
#include "input/audio_input.h"

// Creates the output at path exclusively (O_CREAT | O_EXCL, permission bits
// mode), or binds standard output when description.to_stdout is set, and
// writes the header, copying the input's chunks before its samples from
// input (the stream info was opened from with keep_header; its position is
// kept). nullopt on failure with errno set (EEXIST: name taken; EINVAL: no
// header for this format or layout; EFBIG: sizes beyond the format's fields;
// EIO: the input ended inside a chunk to be copied).
std::optional<OutputFile> open_output(const std::string& path, const OutputDescription& description,
                                      const AudioInfo& info, std::FILE* input, mode_t mode);
// The same on an output already created: fd is its descriptor, which the
// OutputFile owns from here on (closed on failure too).
// A WAV output whose known sizes pass largest_riff_size is written as RF64
// (a parameter so that tests can show that with small files).
std::optional<OutputFile> open_output_on(int fd, const OutputDescription& description,
                                         const AudioInfo& info, std::FILE* input,
                                         uint64_t largest_riff_size = 0xFFFFFFFFu);

// Finishes the output: the pad byte of odd sample data, the input's chunks
// behind its samples (files only), the final sizes, flush, fsync and close.
// true only when every write succeeded, the output has exactly the length
// written, and standard output got the frames its header declared.
bool close_output(std::FILE* input, OutputFile& out, const AudioInfo& info);

// After close_output: one "Warning: " line, naming the file by path, when
// chunks the output kept from the input hold positions past its last frame
// (cue points, loops, markers of a file cut short).
void warn_of_positions_past_end(std::FILE* input, const OutputFile& out, const AudioInfo& info,
                                const std::string& path);
