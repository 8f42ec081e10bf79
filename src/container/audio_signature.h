// Telling an audio file from any other by its first bytes, for the walk and
// for the names the log and the report may not take.
#pragma once

#include <cstddef>
#include <span>
#include <string>

// The bytes the walk reads to tell a container apart.
inline constexpr std::size_t container_signature_bytes = 4;

// true when bytes begin as a RIFF, RF64, BW64 or FORM container.
bool begins_as_audio_container(std::span<const unsigned char> bytes);

// true when the open file fd holds, from its start, a WAV, RF64 or AIFF file
// that the readers recognise. Reads with pread: fd's offset stays.
bool holds_audio(int fd);

// true when name is an existing regular file that holds audio (holds_audio).
// A FIFO or device is never read, so this never blocks.
bool is_audio_file(const std::string& name);
