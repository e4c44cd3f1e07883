#include "storage/watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace orvanta::storage {
namespace {

// Every way a file's content or identity can change, including replacement
// by rename and in-place edits.
constexpr uint32_t kFileEvents =
    IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
// The directory itself went away: the watch can no longer be trusted.
constexpr uint32_t kWatchLost = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;

}  // namespace

DirectoryWatch::DirectoryWatch(const std::string& dir, std::vector<std::string> names)
    : names_(std::move(names)) {
  inotifyFd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  stopFd_ = eventfd(0, EFD_CLOEXEC);
  if (inotifyFd_ < 0 || stopFd_ < 0 ||
      inotify_add_watch(inotifyFd_, dir.c_str(), kFileEvents | kWatchLost | IN_ONLYDIR) < 0) {
    return;  // inactive: callers stat the files themselves
  }
  active_.store(true, std::memory_order_release);
  thread_ = std::thread([this] { run(); });
}

DirectoryWatch::~DirectoryWatch() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    (void)!::write(stopFd_, &one, sizeof one);
    thread_.join();
  }
  if (inotifyFd_ >= 0) ::close(inotifyFd_);
  if (stopFd_ >= 0) ::close(stopFd_);
}

void DirectoryWatch::run() {
  alignas(inotify_event) char buf[16 * 1024];
  while (true) {
    pollfd fds[2] = {{inotifyFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    ssize_t n = ::read(inotifyFd_, buf, sizeof buf);
    if (n <= 0) continue;
    bool changed = false;
    for (char* p = buf; p < buf + n;) {
      auto* event = reinterpret_cast<inotify_event*>(p);
      p += sizeof(inotify_event) + event->len;
      if (event->mask & kWatchLost) {
        active_.store(false, std::memory_order_release);
        changed = true;
      } else if (event->mask & IN_Q_OVERFLOW) {
        changed = true;  // events were lost: assume everything changed
      } else if (event->len > 0) {
        std::string_view name(event->name, strnlen(event->name, event->len));
        changed = changed || std::find(names_.begin(), names_.end(), name) != names_.end();
      }
    }
    if (changed) changes_.fetch_add(1, std::memory_order_acq_rel);
    if (!active()) return;
  }
}

}  // namespace orvanta::storage
