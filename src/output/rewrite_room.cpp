#include "output/rewrite_room.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

#include "output/replace_file.h"
#include "run/log.h"
#include "run/display_name.h"

namespace {

// The outputs that wait on one file system, and its room.
struct FileSystemRoom {
    dev_t device = 0;
    std::string folder;        // the first destination folder on it, for the message
    std::size_t first_file = 0;
    uint64_t needed = 0;
    uint64_t available = 0;
    uint64_t block = 1;
};

constexpr uint64_t megabyte = 1000000;

}  // namespace

std::optional<RoomRefusal> check_room(std::span<const PlannedOutput> outputs) {
    std::vector<FileSystemRoom> rooms;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const std::optional<std::string> real = real_file_of(outputs[i].path);
        if (!real) continue;
        std::string folder = std::filesystem::path(*real).parent_path().string();
        if (folder.empty()) folder = ".";
        struct stat status;
        struct statvfs room;
        if (stat(folder.c_str(), &status) != 0 || statvfs(folder.c_str(), &room) != 0) continue;
        if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
            return RoomRefusal{i, format_text("its folder %s cannot be written: %s", display_name(folder).c_str(),
                                              std::strerror(errno))};
        // In a sticky folder (/tmp, a shared drop folder) only the owner of
        // the file or of the folder may replace the file: the rename would
        // fail once the album's other files were in place.
        struct stat file_status;
        const uid_t runner = geteuid();
        if ((status.st_mode & S_ISVTX) != 0 && runner != 0 && runner != status.st_uid &&
            stat(real->c_str(), &file_status) == 0 && runner != file_status.st_uid)
            return RoomRefusal{i, format_text("its folder %s is sticky, and only the owner of the file (uid %u) "
                                              "or of the folder may replace it",
                                              display_name(folder).c_str(), static_cast<unsigned>(file_status.st_uid))};
        FileSystemRoom* here = nullptr;
        for (FileSystemRoom& known : rooms)
            if (known.device == status.st_dev) here = &known;
        if (!here) {
            FileSystemRoom added;
            added.device = status.st_dev;
            added.folder = folder;
            added.first_file = i;
            added.block = room.f_frsize > 0 ? room.f_frsize : 4096;
            // What root may fill beyond the others' share is its own.
            const uint64_t blocks = geteuid() == 0 ? room.f_bfree : room.f_bavail;
            added.available = blocks * added.block;
            rooms.push_back(added);
            here = &rooms.back();
        }
        // Whole blocks, and one more for what the file system keeps of a file.
        here->needed += (outputs[i].bytes + here->block - 1) / here->block * here->block + here->block;
    }
    for (const FileSystemRoom& room : rooms)
        if (room.needed > room.available)
            return RoomRefusal{room.first_file,
                               format_text("needs %llu MB on %s, %llu MB free",
                                           static_cast<unsigned long long>((room.needed + megabyte - 1) / megabyte),
                                           display_name(room.folder).c_str(),
                                           static_cast<unsigned long long>(room.available / megabyte))};
    return std::nullopt;
}
