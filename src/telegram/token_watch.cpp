/*
 * Rechecks failed bot tokens on a doubling backoff. Each Tick reads the current token list, drops
 * pause entries for tokens no longer listed, skips tokens the notifier already reports valid, and
 * calls UpdateToken for those never checked or whose pause has run out. run wakes every `tick` or
 * when Stop signals, then calls Tick outside the lock, so Stop can flag the thread even while a
 * getMe is under way.
 */
#include "telegram/token_watch.h"

#include <algorithm>

#include "telegram/notifier.h"

namespace orvanta::telegram {

TokenWatch::TokenWatch(Notifier* notifier, Tokens tokens, std::function<void()> onChange,
                       TokenWatchOptions options)
    : notifier_(notifier),
      tokens_(std::move(tokens)),
      onChange_(std::move(onChange)),
      options_(options) {}

TokenWatch::~TokenWatch() { Stop(); }

void TokenWatch::Tick(Clock::time_point now) {
  std::vector<std::string> watched = tokens_();
  // Tokens no longer watched are forgotten.
  for (auto it = pauses_.begin(); it != pauses_.end();) {
    if (std::find(watched.begin(), watched.end(), it->first) == watched.end()) {
      it = pauses_.erase(it);
    } else {
      ++it;
    }
  }
  bool checked = false;
  for (const std::string& token : watched) {
    // Empty tokens are neither checked nor given a pause.
    if (token.empty()) continue;
    Notifier::TokenCheck last = notifier_->LastCheck(token);
    if (last.state == Notifier::TokenCheck::State::kValid) {
      // Clearing the pause means a later failure starts again from `first`.
      pauses_.erase(token);
      continue;
    }
    auto it = pauses_.find(token);
    if (last.state == Notifier::TokenCheck::State::kFailed) {
      if (it == pauses_.end()) {
        // A failure seen for the first time: the first pause begins.
        pauses_[token] = Pause{now + options_.first, options_.first};
        continue;
      }
      // A kUnchecked token that still has a pause entry, for example one the notifier no longer
      // keeps, is checked at once.
      if (now < it->second.next) continue;
    }
    // Due, or never checked: the check waits here, on the watch's thread.
    checked = true;
    if (notifier_->UpdateToken(token).ok()) {
      pauses_.erase(token);
      continue;
    }
    // With the default options, successive failures give pauses of 5, 10, 20, 40, 80 and 160 s,
    // then 300 s from then on.
    Clock::duration length =
        it == pauses_.end() ? Clock::duration(options_.first)
                            : std::min<Clock::duration>(it->second.length * 2, options_.longest);
    pauses_[token] = Pause{now + length, length};
  }
  // Runs at most once per Tick, however many tokens were checked.
  if (checked && onChange_) onChange_();
}

void TokenWatch::Start() {
  thread_ = std::thread([this] { run(); });
}

void TokenWatch::Stop() {
  {
    MutexLock lock(&stopMu_);
    // The flag is set under the lock before signalling, so run, which reads it under the same
    // lock, cannot miss the stop.
    stopping_ = true;
  }
  stopped_.SignalAll();
  // The joinable check lets Stop run without Start and run twice, as the destructor does after an
  // explicit Stop.
  if (thread_.joinable()) thread_.join();
}

void TokenWatch::run() {
  while (true) {
    {
      MutexLock lock(&stopMu_);
      // `next` is fixed before waiting, so a wake-up that is not a stop keeps the same deadline.
      const auto next = Clock::now() + options_.tick;
      while (!stopping_ && stopped_.WaitUntil(&stopMu_, next)) {
      }
      if (stopping_) return;
    }
    Tick(Clock::now());
  }
}

}  // namespace orvanta::telegram
