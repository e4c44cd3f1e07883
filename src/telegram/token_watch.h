// TokenWatch: checks again, with growing pauses, the bot tokens whose last
// check failed, so that a status line that says "Bot API unreachable" or
// "Bot Check Failed" clears by itself once the Bot API takes the token
// again, rather than until someone presses "Test Bot".
//
// The tokens watched are those `tokens` names at each tick (the global one,
// or the contacts' own when there is none). A token whose last check
// (Notifier::LastCheck) failed is checked again with getMe after `first`,
// then after twice as long each time it still fails, up to `longest`; one
// never checked is checked at the next tick. A check that succeeds, or a
// send the Bot API accepted meanwhile (which the notifier records as a
// valid check), ends the pauses. `onChange` runs after every check made.
//
// Tick does the work for a given time (tests drive it with a made-up
// clock); Start runs it once a second on a thread of the watch's own until
// Stop or the destructor, which joins it. A getMe waits on that thread
// alone, holding no lock. Tick is for one thread at a time: the watch's own
// once started, or a test's that does not start it.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/mutex.h"

namespace orvanta::telegram {

class Notifier;

struct TokenWatchOptions {
  std::chrono::milliseconds first{5000};
  std::chrono::milliseconds longest{300000};
  std::chrono::milliseconds tick{1000};
};

class TokenWatch {
 public:
  using Clock = std::chrono::steady_clock;
  using Tokens = std::function<std::vector<std::string>()>;

  // `notifier` must outlive the watch. No thread runs until Start.
  TokenWatch(Notifier* notifier, Tokens tokens, std::function<void()> onChange,
             TokenWatchOptions options = {});
  ~TokenWatch();
  TokenWatch(const TokenWatch&) = delete;
  TokenWatch& operator=(const TokenWatch&) = delete;

  void Tick(Clock::time_point now);

  void Start();
  void Stop();

 private:
  struct Pause {
    Clock::time_point next;
    Clock::duration length;
  };

  void run();

  Notifier* const notifier_;
  const Tokens tokens_;
  const std::function<void()> onChange_;
  const TokenWatchOptions options_;

  std::map<std::string, Pause> pauses_;  // Tick's alone

  Mutex stopMu_;
  CondVar stopped_;
  bool stopping_ GUARDED_BY(stopMu_) = false;
  std::thread thread_;
};

}  // namespace orvanta::telegram
