// AlertSchedule: when each queued alert may go out, and what becomes of it.
//
// Alerts are kept in lanes, one per bot token and chat. A lane sends one
// message at a time, and only when every limit the Bot API sets allows it:
// one message a second to a chat, 20 a minute to a group chat (a negative
// chat ID), 30 a second per bot token. A refusal with HTTP 429 holds the
// lane for the "retry_after" the reply gave; when a second chat of the same
// bot is refused while the first is still held, the limit is the bot's and
// every lane of that token waits. The same message is then tried again, up
// to SendLimits::maxTries in all, and recorded as failed after that (also at
// once when the service refuses it for any other reason).
//
// Grouping: alerts for the same rule, host and chat within
// SendLimits::groupWindow go out as the first one at once and, at the end of
// the window, one digest of the rest ("…and 41 more from core-rtr1 matching
// link down (last: ...)"). The group stays open for as long as alerts keep
// coming, one digest per window; a window without any closes it. With a
// window of zero every alert is its own message, except while its lane is
// held after a 429 or the queue is full: an alert then joins the message for
// the same rule and host that is still waiting, rather than being dropped.
//
// Pure logic: every call is given the time, so tests drive it with made-up
// clocks. Not thread-safe; AlertQueue owns one and serialises the calls.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/status.h"
#include "telegram/alert.h"

namespace orvanta::telegram {

// A zero count or span lifts that limit.
struct SendLimits {
  std::chrono::milliseconds perChat{1000};       // between two messages to one chat
  size_t perGroupChat = 20;                      // messages to a group chat ...
  std::chrono::milliseconds groupSpan{60000};    // ... within this span
  size_t perToken = 30;                          // messages with one bot token ...
  std::chrono::milliseconds tokenSpan{1000};     // ... within this span
  int maxTries = 5;                              // attempts of one message
  std::chrono::milliseconds groupWindow{60000};  // 0: no grouping
  size_t capacity = 1000;                        // messages waiting, all lanes together
};

class AlertSchedule {
 public:
  using Clock = std::chrono::steady_clock;
  using Time = Clock::time_point;
  // Told of every outcome, under the caller's lock.
  using OnOutcome = std::function<void(const DeliveryRecord&)>;

  AlertSchedule(SendLimits limits, OnOutcome onOutcome);
  ~AlertSchedule();
  AlertSchedule(const AlertSchedule&) = delete;
  AlertSchedule& operator=(const AlertSchedule&) = delete;

  struct Added {
    bool accepted = false;  // false: dropped (recorded; the caller counts it)
    size_t lane = 0;
    bool newLane = false;  // the lane was made for this alert
    bool wake = false;     // the lane has something new to send
  };
  Added Add(Alert alert, Time now);

  struct Next {
    std::optional<Outgoing> send;  // the lane is busy with it until Done
    Time wakeAt = Time::max();     // when to ask again, when nothing is sent now
  };
  Next Take(size_t lane, Time now);
  void Done(size_t lane, Outgoing message, const SendResult& result, Time now);

  // Ends every grouping window now: the digests they owe join the queue.
  void FlushAll(Time now);
  // Drops everything waiting and every open group's count (as dropped);
  // returns how many alerts that was.
  uint64_t DropAll(Time now);

  size_t Lanes() const;
  // Messages waiting to be sent (digests not yet due are not counted).
  size_t Depth() const;
  // Nothing waiting, nothing being sent, no group with a digest to come.
  bool Idle() const;

 private:
  struct Lane;
  struct TokenState;
  Lane& lane(size_t i) { return *lanes_[i]; }
  void record(const Alert& alert, uint64_t count, DeliveryOutcome outcome, std::string detail,
              Time now);
  bool paused(const Lane& l, Time now) const;
  Time readyAt(Lane& l, Time now);
  void enqueue(Lane& l, Outgoing message, Time now);
  void flushGroups(Lane& l, Time now);

  const SendLimits limits_;
  const OnOutcome onOutcome_;
  std::vector<std::unique_ptr<Lane>> lanes_;
  std::map<std::pair<std::string, int64_t>, size_t> laneIndex_;
  std::map<std::string, std::unique_ptr<TokenState>> tokens_;
  size_t depth_ = 0;
};

}  // namespace orvanta::telegram
