// The -e command, run once per file of an album with the results in its environment.
#pragma once

#include <string>

#include "app/settings.h"

void run_post_command(const FileList& list, double album_scale, double recommended_gain,
                      const Settings& settings, const std::string& relative_folder);
