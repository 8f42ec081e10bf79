// How a file name is shown on the console and in the log.
#pragma once

#include <string>
#include <string_view>

// The name with every byte that could break a line or reach the terminal as
// a command shown as \xHH: C0 controls, DEL, C1 controls and bytes that are
// not part of valid UTF-8. A backslash becomes \\ so that the shown form
// reads back unambiguously. Valid UTF-8 text is kept as it is.
std::string display_name(std::string_view name);
