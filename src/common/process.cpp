/*
 * StopSignals blocks SIGTERM and SIGINT at construction, so Wait and the watcher thread collect
 * them with sigwait and sigtimedwait rather than through handlers. Watch's thread checks done_
 * under mu_ between 100 ms waits, so the destructor ends it by setting done_ and joining. The
 * other functions guard descriptors 0 to 2 and handle the open-file soft limit.
 */
#include "common/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include "common/logger.h"

namespace orvanta {
namespace {

sigset_t stopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

StopSignals::StopSignals() {
  sigset_t set = stopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignals::~StopSignals() {
  {
    MutexLock lock(&mu_);
    done_ = true;
  }
  if (watcher_.joinable()) watcher_.join();
}

int StopSignals::Wait() {
  sigset_t set = stopSet();
  int sig = 0;
  // sigwait is retried until it succeeds; it reports failure through its return value rather than
  // errno.
  while (sigwait(&set, &sig) != 0) {
  }
  return sig;
}

void StopSignals::Watch(std::chrono::seconds limit) {
  watcher_ = std::thread([this, limit] {
    const sigset_t set = stopSet();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Short waits, so that the destructor never waits long for this thread.
    const timespec step{0, 100 * 1000 * 1000};
    while (true) {
      {
        MutexLock lock(&mu_);
        if (done_) return;
      }
      // A positive result is a collected signal number; a timeout returns -1, and the loop goes on
      // to the deadline check.
      if (sigtimedwait(&set, nullptr, &step) > 0) Fatal("Second signal, exiting at once");
      if (std::chrono::steady_clock::now() >= deadline) {
        Fatal(fmt::format("Stop took longer than {}s, exiting at once", limit.count()));
      }
    }
  });
}

void GuardStandardStreams() {
  signal(SIGPIPE, SIG_IGN);
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    // open() takes the lowest free number, which is `fd`.
    int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    // If `fd` was not the lowest free number, the new descriptor is moved onto `fd`.
    if (opened != -1 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

bool InDescriptorReserve(int fd) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
  // Example: with a soft limit of 1024, descriptors 960 and above count as inside the reserve.
  return static_cast<rlim_t>(fd) + kReservedDescriptors >= limit.rlim_cur;
}

void RaiseOpenFileLimit() {
  rlimit limit{};
  // Nothing is done when the soft limit already equals the hard limit; a failing setrlimit is
  // ignored.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace orvanta
