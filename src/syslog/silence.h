// SilenceWatch: alerts when a host that sent in the last 24 hours has been
// silent for a rule's number of minutes, and again when it is heard from
// ("core-rtr1 is back after 17 min").
//
// Silence rules are the rules of kind "silence" (storage::Rule): their host
// pattern picks the hosts watched (empty: every host), `SilentMinutes` says
// how long is too long, and their contact, enabled flag and mute-until work
// as for message rules. The intake tells the watch every host it hears from
// (HeardAll, one short lock per read of messages, nothing allocated for a
// host already known); Check, run by the watch's own thread every
// `checkEvery` (or by tests with a made-up time), compares and sends
// through `send` as alert routing does. Hosts not heard from for 24 hours
// are forgotten, and at most kMaxWatchedHosts are remembered (senders that
// invent host names cannot make it grow without end). Thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/log_entry.h"
#include "common/mutex.h"
#include "syslog/router.h"

namespace orvanta::storage {
class ToonStorage;
}

namespace orvanta::syslog {

inline constexpr size_t kMaxWatchedHosts = 100000;

class SilenceWatch {
 public:
  using Clock = std::chrono::steady_clock;

  // `storage` must outlive the watch. No thread runs until Start.
  SilenceWatch(storage::ToonStorage* storage, std::string envToken, AlertRouter::Send send);
  ~SilenceWatch();
  SilenceWatch(const SilenceWatch&) = delete;
  SilenceWatch& operator=(const SilenceWatch&) = delete;

  void HeardAll(std::span<const LogEntry> entries, Clock::time_point now = Clock::now());
  void Check(Clock::time_point now = Clock::now());

  // Runs Check every `checkEvery` on a thread of its own until Stop (or the
  // destructor).
  void Start(std::chrono::milliseconds checkEvery = std::chrono::seconds(10));
  void Stop();

 private:
  struct Host {
    Clock::time_point lastSeen;
    // Silence rules (by key) that alerted this host as silent.
    std::vector<std::string> silentFor;
    // Set when a host alerted as silent is heard again: how long it was.
    std::optional<Clock::duration> backAfter;
  };

  void run(std::chrono::milliseconds checkEvery);

  storage::ToonStorage* const storage_;
  const std::string envToken_;
  const AlertRouter::Send send_;

  Mutex mu_;
  std::unordered_map<std::string, Host> hosts_ GUARDED_BY(mu_);

  Mutex stopMu_;
  CondVar stopped_;
  bool stopping_ GUARDED_BY(stopMu_) = false;
  std::thread thread_;
};

}  // namespace orvanta::syslog
