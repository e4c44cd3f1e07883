// Reading whole files, and error texts in the "<op> <path>: <reason>" form
// that every file operation of the program reports. Stateless; thread-safe.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "common/status.h"

namespace orvanta {

// The system's reason for `err` as users read it: "no such file or
// directory", "permission denied", ...
std::string ErrnoText(int err);

// "<op> <path>: <reason>", for example "open ./rules.toon: permission
// denied". The code is kNotFound for ENOENT and kUnavailable otherwise.
Status PathError(std::string_view op, std::string_view path, int err);

// The whole content of the file at `path`; a missing file is kNotFound.
// With `st`, also gives the identity of the file that was read (its fstat).
StatusOr<std::string> ReadWholeFile(const std::string& path, struct stat* st = nullptr);

}  // namespace orvanta
