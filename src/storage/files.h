// Small file-system helpers of the storage subsystem: whole-file reads, the
// crash-safe whole-file rewrite, error texts in the "<op> <path>: <reason>"
// form, and the kernel's random source. Stateless; thread-safe.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "common/status.h"

namespace orvanta::storage {

// The system's reason for `err` as users read it: "no such file or
// directory", "permission denied", ...
std::string ErrnoText(int err);

// "<op> <path>: <reason>", for example "open ./rules.toon: permission denied".
Status PathError(std::string_view op, std::string_view path, int err);

struct FileContent {
  Status status;         // the failure, a missing file included
  bool missing = false;  // the file does not exist
  std::string bytes;
};

// Reads the whole file at `path`. With `st`, also gives the identity of the
// file that was read (its fstat).
FileContent ReadWholeFile(const std::string& path, struct stat* st = nullptr);

// Replaces the file at `path` by `content`: the bytes go to a fresh file in
// the same directory, created with `mode` (the process's file-creation mask
// applies), flushed to disk and renamed over `path`. A crash or a full disk
// leaves the old file or the new one, never a mix; the new file is never
// readable beyond `mode`, not even for a moment. Errors name `path`.
Status WriteFileAtomic(const std::string& path, std::string_view content, mode_t mode);

// Fills `out` from the kernel's cryptographically secure random source.
bool FillRandom(void* out, size_t size);

}  // namespace orvanta::storage
