#include "storage/files.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>

namespace orvanta::storage {
namespace {

// Closes the descriptor when it goes out of scope.
class FileCloser {
 public:
  explicit FileCloser(int fd) : fd_(fd) {}
  ~FileCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;
  // Closes now; the close's own result.
  int Close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Makes the rename itself durable. Some file systems cannot sync a
// directory; the new content is in place either way, so failures are not
// reported.
void syncDirectory(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

Status WriteFileAtomic(const std::string& path, std::string_view content, mode_t mode) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string prefix = slash == std::string::npos ? "" : path.substr(0, slash + 1);

  // A hidden name of our own beside the target; O_EXCL makes sure no other
  // file, or a link planted there, is ever written through.
  static std::atomic<uint64_t> counter{0};
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    uint64_t salt = 0;
    if (!FillRandom(&salt, sizeof salt)) salt = static_cast<uint64_t>(::getpid()) << 32;
    salt ^= counter.fetch_add(1);
    tmp = fmt::format("{}.{}.tmp-{:016x}", prefix, base, salt);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) return PathError("open", path, errno);
  }
  if (fd < 0) return PathError("open", path, EEXIST);

  FileCloser closer(fd);
  auto fail = [&](std::string_view op) {
    Status st = PathError(op, path, errno);
    closer.Close();
    ::unlink(tmp.c_str());
    return st;
  };
  if (!writeAll(fd, content)) return fail("write");
  if (::fsync(fd) != 0) return fail("sync");
  if (closer.Close() != 0) {
    Status st = PathError("close", path, errno);
    ::unlink(tmp.c_str());
    return st;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    Status st = PathError("rename", path, errno);
    ::unlink(tmp.c_str());
    return st;
  }
  syncDirectory(dir);
  return Status();
}

bool FillRandom(void* out, size_t size) {
  // OpenSSL's generator is seeded from the kernel's and runs in this
  // process: a quarter of a system call's cost for the journal's
  // identifiers, which take 16 bytes an entry.
  auto* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    const int n = static_cast<int>(std::min<size_t>(size, INT_MAX));
    if (RAND_bytes(p, n) != 1) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace orvanta::storage
