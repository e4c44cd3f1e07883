// Helpers shared by the tests: temporary directories, free loopback ports,
// child processes of the real binary, and small socket clients.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define ORVANTA_TESTING_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define ORVANTA_TESTING_SANITIZED 1
#endif

namespace orvanta::testing {

// How many times longer a bound on one step's duration may be: every
// memory access is instrumented under ThreadSanitizer and AddressSanitizer,
// which makes a step several times slower, and a loaded machine's scheduler
// adds to it. The faults such bounds catch (a stall behind a blocked peer)
// last seconds.
#ifdef ORVANTA_TESTING_SANITIZED
inline constexpr int kTimingSlack = 5;
#else
inline constexpr int kTimingSlack = 1;
#endif

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, std::string_view content);

// A port on 127.0.0.1 that was free a moment ago (for TCP and UDP alike).
uint16_t FreePort();

void SleepMs(int ms);

// Polls `done` every 10 ms until it holds or `timeout` passes.
template <typename F>
bool WaitFor(F done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    SleepMs(10);
  }
  return true;
}

// Where a child's standard error goes: a file in its directory, a pipe
// whose reading end is already closed, a full pipe whose reader never reads
// (held open by the Process), or nowhere (descriptor 2 closed).
enum class StderrTo { kFile, kPipeWithoutReader, kFullPipe, kClosed };

// A child process; its standard output and error go to files in `dir`.
// `openFileLimit`, when not 0, is the child's descriptor limit (soft and hard).
class Process {
 public:
  Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
          const std::string& dir, StderrTo stderrTo = StderrTo::kFile, int openFileLimit = 0);
  // Kills the child (by its PID) if still running; fails the current test
  // when the child reported a sanitizer finding on its standard error.
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  std::string Stdout() const;
  std::string Stderr() const;
  // Waits until standard error holds `text`.
  bool WaitForStderr(std::string_view text,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits for the child to exit; its exit status, or -1 on time-out.
  int WaitExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void Kill();
  // Sends `sig` to the child while it runs.
  void Signal(int sig);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::string outPath_, errPath_;
  int status_ = -1;
  int fullPipeReader_ = -1;  // StderrTo::kFullPipe: the end nobody reads
};

// The collector binary built beside the tests.
std::string OrvantaBinary();

void SendUdp(uint16_t port, std::string_view datagram);
// Opens a TCP connection to 127.0.0.1:`port`; -1 on failure.
int ConnectTcp(uint16_t port);
bool SendAll(int fd, std::string_view data);
// True when the peer closed `fd` within `timeout` (reads and drops data).
bool WaitPeerClosed(int fd, std::chrono::milliseconds timeout);

// Runs a command; its exit status.
int RunCommand(const std::vector<std::string>& argv);

}  // namespace orvanta::testing
