#include "selection/file_selection.h"

#include <cstdio>
#include <new>
#include <utility>

int append_file_entry(FileList& list, const std::string& path) {
    try {
        FileEntry entry;
        entry.path = path;
        // push_back leaves the list as it was when it cannot grow.
        list.push_back(std::move(entry));
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "Out of memory\n");
        return -1;
    }
    return 0;
}

void release_file_list(FileList& list) {
    // Swapping with an empty list frees the storage too, not only the entries.
    FileList().swap(list);
}
