// DirectoryWatch: counts changes to chosen files of one directory as the
// kernel reports them (inotify), so that what was decoded from those files
// can be trusted without a system call on every use.
//
// A change is counted once the kernel has delivered its event to the watch
// thread, a few microseconds after the write. When the kernel cannot watch
// the directory (no inotify, too many watches, the directory went away),
// active() turns false for good and callers check the files themselves.
// Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace orvanta::storage {

class DirectoryWatch {
 public:
  DirectoryWatch(const std::string& dir, std::vector<std::string> names);
  ~DirectoryWatch();
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;

  bool active() const { return active_.load(std::memory_order_acquire); }
  // Grows whenever one of the files may have changed.
  uint64_t changes() const { return changes_.load(std::memory_order_acquire); }

 private:
  void run();

  const std::vector<std::string> names_;
  int inotifyFd_ = -1;
  int stopFd_ = -1;  // an eventfd that ends the watch thread
  std::atomic<bool> active_{false};
  std::atomic<uint64_t> changes_{0};
  std::thread thread_;  // last: starts once the fields above are set
};

}  // namespace orvanta::storage
