// A scratch folder that is removed with everything in it when the test ends.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

class TempDir {
public:
    TempDir();
    // Inside parent instead of the system's temporary folder.
    explicit TempDir(const std::string& parent);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + name
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The names in folder that a rewrite gives its temporary file ("quelvane.tmp..."),
// which no run may leave behind.
std::vector<std::string> temporary_files_in(const std::string& folder);

// Where a test needs a real disk's file system (inode flags, which a tmpfs
// may lack): a folder beside the built program when this user may write
// there, else the system's temporary folder.
std::string disk_scratch_parent();
