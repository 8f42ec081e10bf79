#include "selection/file_selection.h"

#include "run/console.h"
#include "run/display_name.h"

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
        console_printf("Out of memory\n");
        return -1;
    }
    return 0;
}

void release_file_list(FileList& list) {
    // Swapping with an empty list frees the storage too, not only the entries.
    FileList().swap(list);
}

bool is_the_listed_file(FileEntry& entry) {
    if (!entry.listed.known || !entry.identity.known) return true;
    if (entry.listed.device == entry.identity.device && entry.listed.inode == entry.identity.inode) return true;
    entry.facts.reason = "not processed: it was replaced after the walk listed it";
    console_printf(" Not processing %s: it was replaced after the walk listed it.\n", display_name(entry.path).c_str());
    return false;
}
