// The one logger. Every log line of the program goes through here to
// standard error as "YYYY/MM/DD HH:MM:SS message\n" in local time.
//
// While a LogWriter exists (the collector makes one first thing), Log only
// queues the line and the writer's own thread writes it: a standard error
// that blocks (a pipe nobody reads) never holds up the caller, and the
// intake in particular. The queue is bounded; a line that does not fit, or
// that standard error does not take (closed, no reader), is dropped and
// counted as Loss::kLogLines. Without a LogWriter (tests, tools) Log writes
// at once. Lines from different threads never interleave. Thread-safe.
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

// Writes one line; a line feed is added when `message` lacks one.
void Log(std::string_view message);

template <typename... Args>
void Logf(fmt::format_string<Args...> format, Args&&... args) {
  Log(fmt::format(format, std::forward<Args>(args)...));
}

// Writes the line (after the queued ones, waiting for standard error at
// most a second), then ends the process at once with exit status 1.
[[noreturn]] void Fatal(std::string_view message);

// Owns the thread that writes queued log lines; at most one exists at a
// time. The destructor writes what is still queued, waiting for standard
// error at most a second in all, drops (and counts) the rest, and joins.
class LogWriter {
 public:
  LogWriter();
  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;
};

// At most one line per interval from one place in the code, for lines a
// sender can cause once per message. The lines folded in meanwhile are
// counted and named at the end of the next one written. Thread-safe, no
// lock; cheap when the line is folded (it is not even formatted).
class LogLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  explicit LogLimiter(Clock::duration interval = std::chrono::seconds(1)) : interval_(interval) {}

  template <typename... Args>
  void Logf(fmt::format_string<Args...> format, Args&&... args) {
    uint64_t folded = 0;
    if (!Admit(Clock::now(), &folded)) return;
    std::string line = fmt::format(format, std::forward<Args>(args)...);
    if (folded > 0)
      fmt::format_to(std::back_inserter(line), " ({} more like this not logged)", folded);
    Log(line);
  }

  // Whether a line may be written at `now`; if so, `*folded` is the number
  // of lines refused since the last one admitted.
  bool Admit(Clock::time_point now, uint64_t* folded);

 private:
  const Clock::duration interval_;
  std::atomic<int64_t> next_{INT64_MIN};  // the earliest time of the next line, in ticks
  std::atomic<uint64_t> folded_{0};
};

// A list in its plain form: items separated by single spaces inside "[...]".
std::string FormatList(const std::vector<std::string>& items);

// Tests: while set, every line (with its date prefix) also goes to `sink`.
void SetLogSinkForTesting(std::function<void(std::string_view)> sink);

}  // namespace orvanta
