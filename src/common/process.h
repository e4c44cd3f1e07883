// Process-wide matters that main sets up once: the signals that ask for a
// clean stop, and the open-file limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

#include "common/mutex.h"

namespace orvanta {

// StopSignals: SIGTERM and SIGINT as a request to stop cleanly.
//
// Make it first thing in main, before any thread starts: it blocks both
// signals in the calling thread, and every thread started later inherits
// that, so the signals reach only Wait. Once the stop has begun, Watch makes
// a second signal, or a stop that takes longer than its limit, end the
// process at once with status 1. The destructor ends the watch.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Waits for the first SIGTERM or SIGINT; its number.
  int Wait();
  // From now on: a second signal logs "Second signal, exiting at once" and
  // ends the process with status 1; so does a stop still running after
  // `limit`, with "Stop took longer than %ds, exiting at once".
  void Watch(std::chrono::seconds limit);

 private:
  Mutex mu_;
  bool done_ GUARDED_BY(mu_) = false;
  std::thread watcher_;
};

// Ignores SIGPIPE, so that a write to a pipe or socket whose reader has gone
// (a standard error nobody reads any more) fails with EPIPE instead of ending
// the process; and opens /dev/null on any of the descriptors 0 to 2 that is
// closed, so that no file opened later (the journal) takes that number and
// receives log lines. Call first thing in main.
void GuardStandardStreams();

// Raises the soft limit on open descriptors to the hard limit, so that
// thousands of syslog connections can be open at once. Failing to raise it
// is not an error: the connection bound then meets the lower limit sooner.
void RaiseOpenFileLimit();

// Descriptors kept free for what must always open: the journal and its
// segments, the reference files (written through a temporary file) and the
// Bot API client. The kernel hands out the lowest free number, so a
// connection accepted onto one of the last kReservedDescriptors numbers below
// the open-file limit means nearly all are taken: the listeners close it.
inline constexpr int kReservedDescriptors = 64;
bool InDescriptorReserve(int fd);

}  // namespace orvanta
