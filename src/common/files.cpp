/*
 * Turns errno values into lower-case reasons, wraps them in Status values that name the operation
 * and path, and reads whole files through these. ReadWholeFile opens the file, optionally fstats
 * it, then reads 16 KiB at a time until end of file or an error. It closes the descriptor on every
 * path before returning.
 */
#include "common/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace orvanta {

std::string ErrnoText(int err) {
  char buf[256];
  std::string text = ::strerror_r(err, buf, sizeof buf);
  // The C library capitalises its reasons; users see them mid-sentence.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      (text.size() < 2 || !(text[1] >= 'A' && text[1] <= 'Z'))) {
    // Only the first letter is lowered, and only when the second is not also a capital, so a
    // reason that opens with an acronym keeps its case.
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

Status PathError(std::string_view op, std::string_view path, int err) {
  std::string text = fmt::format("{} {}: {}", op, path, ErrnoText(err));
  return err == ENOENT ? Status::NotFound(std::move(text)) : Status::Unavailable(std::move(text));
}

StatusOr<std::string> ReadWholeFile(const std::string& path, struct stat* st) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return PathError("open", path, errno);
  std::string bytes;
  Status failure;
  // A failed fstat skips the read loop entirely, and the stat error is returned.
  if (st != nullptr && ::fstat(fd, st) != 0) failure = PathError("stat", path, errno);
  char buf[16384];
  while (failure.ok()) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // An interrupted read is retried, not treated as a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failure = PathError("read", path, errno);
    if (n <= 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!failure.ok()) return failure;
  return bytes;
}

}  // namespace orvanta
