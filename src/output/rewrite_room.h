// Whether an album's rewrites can all be written before any is begun: each
// destination folder writable, each file system with room for the outputs
// that wait there together until the album's commit.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

struct PlannedOutput {
    std::string path;          // the file as given
    uint64_t bytes = 0;        // what its output will take at most, about
};

struct RoomRefusal {
    std::size_t file = 0;      // index into the planned outputs
    std::string reason;        // "needs 27 MB on /mnt/x, 9 MB free"
};

// nullopt when every output can be written; else the first file that
// cannot, and why. A file whose folder cannot be found is left to its
// rewrite, which says why.
std::optional<RoomRefusal> check_room(std::span<const PlannedOutput> outputs);
