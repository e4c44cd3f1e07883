/*
 * Keeps the per-lane queues, grouping windows and send history that decide what each lane may send
 * and when. Add puts an alert in its lane, making the lane and its token's shared state on first
 * use, and either counts it into an open group or queues it as a message. Take hands a lane its
 * next message once readyAt allows and marks the lane busy; Done records the outcome and puts a
 * failed message back for another try. Windows are closed by flushGroups whenever Add or Take
 * touches a lane.
 */
#include "telegram/alert_schedule.h"

#include <algorithm>

#include "common/losses.h"

namespace orvanta::telegram {
namespace {

// The wait before the next try after a failure that carried no wait of its
// own (the service could not be reached): 1 s, 2 s, 4 s, ...
std::chrono::milliseconds backoff(int tries) {
  // tries is at least 1 after Done's increment; the shift is capped at 5, so the waits go 1, 2, 4,
  // 8, 16 s, then stay at 32 s.
  return std::chrono::milliseconds(1000) * (1 << std::min(tries - 1, 5));
}

bool sameGroup(const Alert& a, const Alert& b) {
  return a.rule == b.rule && a.hostname == b.hostname;
}

// The earliest time at which one more send fits in a limit of `n` sends per
// `span`, given the times of the sends so far (oldest first), which are
// trimmed of those older than the span.
AlertSchedule::Time fitsAt(std::deque<AlertSchedule::Time>* sent, size_t n,
                           std::chrono::milliseconds span, AlertSchedule::Time now) {
  while (!sent->empty() && sent->front() + span <= now) sent->pop_front();
  // Fewer than n sends inside the span, or no limit: Time::min never delays readyAt.
  if (n == 0 || sent->size() < n) return AlertSchedule::Time::min();
  // With n sends inside the span, the next fits once the nth newest leaves it: n = 2, sends at 0.2
  // s and 0.5 s, span 1 s gives 1.2 s.
  return (*sent)[sent->size() - n] + span;
}

}  // namespace

const char* AlertKindName(AlertKind kind) {
  switch (kind) {
    case AlertKind::kMatch:
      return "match";
    case AlertKind::kSilent:
      return "silent";
    case AlertKind::kBack:
      return "back";
  }
  return "match";
}

const char* DeliveryOutcomeName(DeliveryOutcome outcome) {
  switch (outcome) {
    case DeliveryOutcome::kSent:
      return "sent";
    case DeliveryOutcome::kGrouped:
      return "grouped";
    case DeliveryOutcome::kRetried:
      return "retried";
    case DeliveryOutcome::kFailed:
      return "failed";
    case DeliveryOutcome::kDropped:
      return "dropped";
  }
  return "sent";
}

struct AlertSchedule::TokenState {
  std::deque<Time> sent;  // within the token's span
  // Set by Done when a second lane of the token is refused; holds every lane in `lanes`.
  Time heldUntil = Time::min();
  std::vector<size_t> lanes;
};

struct AlertSchedule::Lane {
  struct Group {
    Time windowEnd;
    uint64_t count = 0;  // alerts since the window opened (the first not included)
    Alert last;
  };

  int64_t chatID = 0;
  TokenState* token = nullptr;
  std::deque<Outgoing> waiting;
  bool busy = false;
  std::optional<Time> lastSend;
  std::deque<Time> sent;  // group chats: sends within the group span
  Time heldUntil = Time::min();
  std::map<std::pair<std::string, std::string>, Group> groups;  // by rule and host

  // Finds the oldest waiting message for the same rule and host, whether a digest or not.
  Outgoing* waitingFor(const Alert& a) {
    for (Outgoing& o : waiting) {
      if (sameGroup(o.any(), a)) return &o;
    }
    return nullptr;
  }
};

AlertSchedule::AlertSchedule(SendLimits limits, OnOutcome onOutcome)
    : limits_(limits), onOutcome_(std::move(onOutcome)) {}

AlertSchedule::~AlertSchedule() = default;

void AlertSchedule::record(const Alert& alert, uint64_t count, DeliveryOutcome outcome,
                           std::string detail, Time) {
  if (!onOutcome_) return;
  onOutcome_(DeliveryRecord{std::chrono::system_clock::now(), alert.rule, alert.contactName,
                            alert.chatID, alert.hostname, outcome, count, std::move(detail),
                            alert.kind, alert.message, alert.timestamp});
}

bool AlertSchedule::paused(const Lane& l, Time now) const {
  return l.heldUntil > now || l.token->heldUntil > now;
}

void AlertSchedule::enqueue(Lane& l, Outgoing message, Time now) {
  // When full, a digest folds into a waiting message of its group rather than being dropped, and
  // its newest alert becomes that message's last.
  if (Outgoing* w = l.waitingFor(message.any()); w != nullptr && depth_ >= limits_.capacity) {
    w->more += message.count();
    w->last = message.more > 0 ? std::move(message.last) : std::move(*message.first);
    return;
  }
  if (depth_ >= limits_.capacity) {
    // Counted here, unlike a drop in Add, which Add's caller counts.
    CountLoss(Loss::kAlertQueueDrops, message.count());
    record(message.any(), message.count(), DeliveryOutcome::kDropped, "alert queue full", now);
    return;
  }
  l.waiting.push_back(std::move(message));
  ++depth_;
}

void AlertSchedule::flushGroups(Lane& l, Time now) {
  for (auto it = l.groups.begin(); it != l.groups.end();) {
    Lane::Group& g = it->second;
    if (g.windowEnd > now) {
      ++it;
      continue;
    }
    if (g.count == 0) {
      // A window that closed without alerts ends the group, so the next alert for that rule and
      // host goes out on its own again.
      it = l.groups.erase(it);
      continue;
    }
    // A digest still waiting for the same rule and host (the lane was held)
    // takes this window's count too.
    if (Outgoing* w = l.waitingFor(g.last); w != nullptr && !w->first) {
      w->more += g.count;
      w->last = std::move(g.last);
    } else {
      Outgoing digest;
      digest.more = g.count;
      digest.last = std::move(g.last);
      enqueue(l, std::move(digest), now);
    }
    g.count = 0;
    g.last = Alert{};
    // The next window runs from now, not from the old end: alerts at 10 s and 20 s in a window
    // opened at 0 s, flushed at 61 s, give a digest of 2 and a window ending at 121 s.
    g.windowEnd = now + limits_.groupWindow;
    ++it;
  }
}

AlertSchedule::Added AlertSchedule::Add(Alert alert, Time now) {
  Added added;
  auto key = std::make_pair(alert.token, alert.chatID);
  auto found = laneIndex_.find(key);
  if (found == laneIndex_.end()) {
    // One TokenState per bot token, shared by the lanes of all its chats, so the per-token limit
    // and a bot-wide hold span them.
    auto& token = tokens_[alert.token];
    if (!token) token = std::make_unique<TokenState>();
    auto l = std::make_unique<Lane>();
    l->chatID = alert.chatID;
    l->token = token.get();
    token->lanes.push_back(lanes_.size());
    found = laneIndex_.emplace(key, lanes_.size()).first;
    lanes_.push_back(std::move(l));
    added.newLane = true;
  }
  added.lane = found->second;
  Lane& l = lane(added.lane);
  added.accepted = true;

  if (limits_.groupWindow.count() > 0) {
    // An ended window yields its digest first, so this alert cannot join a group that is already
    // over.
    flushGroups(l, now);
    auto g = l.groups.find({alert.rule, alert.hostname});
    if (g != l.groups.end()) {
      ++g->second.count;
      g->second.last = std::move(alert);
      // No wake: this alert waits for the window's digest, and Take already wakes at the window's
      // end.
      return added;
    }
    // A count of 0 because the first alert, queued below on its own, is not part of the digest.
    l.groups.emplace(std::make_pair(alert.rule, alert.hostname),
                     Lane::Group{now + limits_.groupWindow, 0, Alert{}});
  }
  if (paused(l, now) || depth_ >= limits_.capacity) {
    // While the lane is held, alerts for one rule and host join the message
    // already waiting for them rather than each waiting on its own.
    if (Outgoing* w = l.waitingFor(alert); w != nullptr) {
      ++w->more;
      w->last = std::move(alert);
      return added;
    }
  }
  if (depth_ >= limits_.capacity) {
    // The caller counts this drop with its own.
    record(alert, 1, DeliveryOutcome::kDropped, "alert queue full", now);
    added.accepted = false;
    return added;
  }
  Outgoing message;
  message.first = std::move(alert);
  l.waiting.push_back(std::move(message));
  ++depth_;
  added.wake = true;
  return added;
}

AlertSchedule::Time AlertSchedule::readyAt(Lane& l, Time now) {
  // The message goes out at the latest time any limit gives: last send at 10.0 s with perChat 1 s
  // means not before 11.0 s.
  Time ready = std::max(l.heldUntil, l.token->heldUntil);
  ready = std::max(ready, l.waiting.front().notBefore);
  if (l.lastSend) ready = std::max(ready, *l.lastSend + limits_.perChat);
  if (l.chatID < 0) {
    ready = std::max(ready, fitsAt(&l.sent, limits_.perGroupChat, limits_.groupSpan, now));
  }
  return std::max(ready, fitsAt(&l.token->sent, limits_.perToken, limits_.tokenSpan, now));
}

AlertSchedule::Next AlertSchedule::Take(size_t i, Time now) {
  Lane& l = lane(i);
  if (limits_.groupWindow.count() > 0) flushGroups(l, now);
  Next next;
  if (l.busy) return next;  // Done comes first
  // Window ends are wake times even with nothing waiting, so a digest is flushed on time.
  for (const auto& [key, g] : l.groups) next.wakeAt = std::min(next.wakeAt, g.windowEnd);
  if (l.waiting.empty()) return next;
  const Time ready = readyAt(l, now);
  if (ready > now) {
    next.wakeAt = std::min(next.wakeAt, ready);
    return next;
  }
  next.send = std::move(l.waiting.front());
  l.waiting.pop_front();
  --depth_;
  l.busy = true;
  // Stamped when the message is taken, so a failed attempt counts against the limits too.
  l.lastSend = now;
  if (l.chatID < 0) l.sent.push_back(now);
  l.token->sent.push_back(now);
  return next;
}

void AlertSchedule::Done(size_t i, Outgoing message, const SendResult& result, Time now) {
  Lane& l = lane(i);
  l.busy = false;
  const Alert& a = message.any();
  if (result.status.ok()) {
    // kSent only for a single alert of its own; a first with folded alerts, or a digest, is
    // kGrouped.
    const bool alone = message.first && message.more == 0;
    record(a, message.count(), alone ? DeliveryOutcome::kSent : DeliveryOutcome::kGrouped,
           alone ? "" : std::to_string(message.count()) + " alerts in one message", now);
    return;
  }
  ++message.tries;
  const bool limited = result.retryAfter.count() > 0;
  const bool again = limited || result.status.code() == StatusCode::kUnavailable;
  // With maxTries 5 the fifth failed attempt is recorded as failed; any error but a 429 or
  // kUnavailable fails on the first.
  if (!again || message.tries >= limits_.maxTries) {
    record(a, message.count(), DeliveryOutcome::kFailed, result.status.message(), now);
    return;
  }
  if (limited) {
    const Time until = now + result.retryAfter;
    // A second chat of the same bot refused while the first is still held:
    // the limit is the bot's, not the chat's.
    bool otherHeld = false;
    for (size_t other : l.token->lanes) {
      if (other != i && lane(other).heldUntil > now) otherHeld = true;
    }
    l.heldUntil = std::max(l.heldUntil, until);
    if (otherHeld) l.token->heldUntil = std::max(l.token->heldUntil, until);
  } else {
    // A 429 relies on heldUntil instead and leaves notBefore as it was.
    message.notBefore = now + backoff(message.tries);
  }
  record(a, message.count(), DeliveryOutcome::kRetried, result.status.message(), now);
  // At the head, ahead of newer messages, so the lane keeps its order.
  l.waiting.push_front(std::move(message));
  ++depth_;
}

void AlertSchedule::FlushAll(Time now) {
  for (auto& l : lanes_) {
    // Clamping every window end to now makes flushGroups treat all of them as ended.
    for (auto& [key, g] : l->groups) g.windowEnd = std::min(g.windowEnd, now);
    flushGroups(*l, now);
  }
}

uint64_t AlertSchedule::DropAll(Time now) {
  uint64_t dropped = 0;
  for (auto& l : lanes_) {
    for (Outgoing& o : l->waiting) {
      dropped += o.count();
      record(o.any(), o.count(), DeliveryOutcome::kDropped, "collector stopping", now);
    }
    l->waiting.clear();
    for (auto& [key, g] : l->groups) {
      // A group's count excludes its first alert, which went out or was queued as a message of its
      // own.
      if (g.count == 0) continue;
      dropped += g.count;
      record(g.last, g.count, DeliveryOutcome::kDropped, "collector stopping", now);
    }
    l->groups.clear();
  }
  depth_ = 0;
  return dropped;
}

size_t AlertSchedule::Lanes() const { return lanes_.size(); }

size_t AlertSchedule::Depth() const { return depth_; }

bool AlertSchedule::Idle() const {
  for (const auto& l : lanes_) {
    if (l->busy || !l->waiting.empty()) return false;
    for (const auto& [key, g] : l->groups) {
      if (g.count > 0) return false;
    }
  }
  return true;
}

}  // namespace orvanta::telegram
