/*
 * Tells audio files from others by their first bytes: is_audio_file lets only regular files
 * through to holds_audio, which tries the identify function of the input formats in turn.
 */
#include "container/audio_signature.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "input/audio_input.h"

bool begins_as_audio_container(std::span<const unsigned char> bytes) {
    if (bytes.size() < container_signature_bytes) return false;
    constexpr const char* forms[] = {"RIFF", "RF64", "BW64", "FORM"};
    return std::any_of(std::begin(forms), std::end(forms), [&](const char* form) {
        return std::memcmp(bytes.data(), form, container_signature_bytes) == 0;
    });
}

bool holds_audio(int fd) {
    unsigned char bytes[64];
    const ssize_t got = pread(fd, bytes, sizeof bytes, 0);
    for (const InputFormat& format : input_formats) {
        const auto wanted = static_cast<ssize_t>(format.header_bytes);
        // A short read, or -1 on error, rules out just the formats that need more bytes than came.
        if (got >= wanted && format.identify({bytes, static_cast<std::size_t>(wanted)}) != 0) return true;
    }
    return false;
}

bool is_audio_file(const std::string& name) {
    // Nonblocking, so that a FIFO without a writer cannot stall the open before fstat rejects it.
    const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat status {};
    const bool audio = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && holds_audio(fd);
    close(fd);
    return audio;
}
