// Facts about an open input that decide whether it may be rewritten, and the
// refusals that the analysis and the rewrite share: each prints its message
// and gives the report's reason.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

// No permission bit grants write: the owner marked the file read-only on
// purpose (archivists protect masters so), whatever the folder allows.
bool is_write_protected(std::FILE* file);

enum class WriterProbe { none, writers, unknown };

// Whether any process has the file open for writing, probed with a read
// lease that is released at once. unknown where leases are not permitted
// (a file of another owner, a file system without them).
WriterProbe probe_writers(std::FILE* file);

// path could not be opened, for error (an errno value).
std::string refuse_unopened(const std::string& path, int error);
// path holds no audio that a reader takes.
std::string refuse_unknown_format(const std::string& path);
// nullopt when the file may be rewritten as far as its permission bits go.
std::optional<std::string> refusal_if_write_protected(std::FILE* file, const std::string& path);
// nullopt unless another program has the file open for writing.
std::optional<std::string> refusal_if_open_for_writing(std::FILE* file, const std::string& path);
