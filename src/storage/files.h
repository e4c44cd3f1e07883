// Small file-system helpers of the storage subsystem: the crash-safe
// whole-file rewrite and the kernel's random source (whole-file reads and
// error texts are common/files.h). Stateless; thread-safe.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "common/files.h"
#include "common/status.h"

namespace orvanta::storage {

// Replaces the file at `path` by `content`: the bytes go to a fresh file in
// the same directory, created with `mode` (the process's file-creation mask
// applies), flushed to disk and renamed over `path`. A crash or a full disk
// leaves the old file or the new one, never a mix; the new file is never
// readable beyond `mode`, not even for a moment. Errors name `path`.
Status WriteFileAtomic(const std::string& path, std::string_view content, mode_t mode);

// Fills `out` from a cryptographically secure random source: OpenSSL's,
// which the kernel's seeds.
bool FillRandom(void* out, size_t size);

}  // namespace orvanta::storage
