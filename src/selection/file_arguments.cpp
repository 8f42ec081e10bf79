#include "selection/file_selection.h"
#include "run/console.h"
#include "run/display_name.h"

#include <cstdio>
#include <sys/stat.h>


namespace {

bool has_wildcard(std::string_view name) {
    return name.find_first_of("*?") != std::string_view::npos;
}

}  // namespace

std::string_view path_file_name(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

int add_file_argument(const std::string& argument, FileList& pending, Selection& selection) {
    const std::string_view name = path_file_name(argument);
    std::string folder = argument;
    selection.name_pattern.clear();

    if (has_wildcard(name)) {
        selection.name_pattern = std::string(name);
        if (name.size() == argument.size()) {
            folder.clear();
        } else {
            folder.resize(argument.size() - name.size() - 1);
            // "/*.wav": cutting at the separator leaves nothing, yet the
            // user named the root folder, not the current one.
            if (folder.empty()) folder = "/";
        }
    }
    if (folder.empty()) folder = ".";
    // "music/" names the folder music; "/" itself must stay the root.
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();

    struct stat attributes {};
    if (stat(folder.c_str(), &attributes) != 0) {
        print_errno_message("Couldn't find '%s': ", display_name(folder).c_str());
        return -1;
    }

    if (S_ISDIR(attributes.st_mode)) {
        int result = -1;
        // The files named before the folder are an album of their own.
        if (selection.process_album(pending, ".") == 0) {
            if (selection.name_pattern.empty()) selection.name_pattern = "*";
            result = scan_folder("", folder, attributes, true, selection);
        }
        release_file_list(pending);
        return result;
    }

    if (!selection.name_pattern.empty()) {
        console_printf("'%s' is a file, not a folder\n", display_name(folder).c_str());
        return -1;
    }
    return append_file_entry(pending, folder);
}
