// How the rewrite names its temporary files: this prefix and a number. Folder
// walks and wildcards pass over such names.
#pragma once

#include <string_view>

inline constexpr std::string_view temporary_file_prefix = "quelvane.tmp";
