#include "common/logger.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "common/mutex.h"

#include "common/losses.h"

namespace orvanta {
namespace {

Mutex sinkMu;
std::function<void(std::string_view)> sink GUARDED_BY(sinkMu);

std::string formatLine(std::string_view message) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  std::string line =
      fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d} ", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  line.append(message);
  if (line.back() != '\n') line.push_back('\n');
  return line;
}

// False when standard error did not take the whole line (closed, or a pipe
// whose reader has gone: SIGPIPE is ignored, see GuardStandardStreams).
bool writeAll(std::string_view line) {
  // One write for the whole line; loop only for the rare short write.
  while (!line.empty()) {
    ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    line.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

void Log(std::string_view message) {
  std::string line = formatLine(message);
  if (!writeAll(line)) CountLoss(Loss::kLogLines);
  MutexLock lock(&sinkMu);
  if (sink) sink(line);
}

void Fatal(std::string_view message) {
  Log(message);
  std::_Exit(1);
}

std::string FormatList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += items[i];
  }
  out.push_back(']');
  return out;
}

void SetLogSinkForTesting(std::function<void(std::string_view)> fn) {
  MutexLock lock(&sinkMu);
  sink = std::move(fn);
}

}  // namespace orvanta
