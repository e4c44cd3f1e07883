/*
 * Decides from two inputs when a host's silence or return should raise an alert. HeardAll stamps
 * each host's last-seen time under `mu_`, and marks a host that had been alerted silent with how
 * long it was away. Check takes rule and contact snapshots, forgets stale hosts, and collects due
 * alerts under `mu_`. It then resolves contacts and tokens and sends outside the lock, so slow
 * sends never hold up HeardAll. Rules are matched across reloads by `ruleKey`, not by position.
 */
#include "syslog/silence.h"

#include <re2/re2.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "common/logger.h"
#include "common/losses.h"
#include "storage/toon_storage.h"

namespace orvanta::syslog {
namespace {

using storage::Contact;
using storage::Rule;

constexpr auto kRemembered = std::chrono::hours(24);

// What tells one silence rule from another across rule changes.
std::string ruleKey(const Rule& r) {
  // Changing any of these four fields gives a new key, so an earlier silence under the old key
  // gets no back alert.
  return fmt::format("{}\n{}\n{}\n{}", r.Pattern, r.ContactID, r.Host, r.SilentMinutes);
}

// Whole minutes, at least 1: "17 min".
int64_t minutesOf(std::chrono::steady_clock::duration d) {
  // For example, 16.6 minutes rounds to 17, and 20 seconds (0.33) rounds to 0 and is raised to 1.
  const double minutes = std::chrono::duration<double>(d).count() / 60;
  return std::max<int64_t>(1, std::llround(minutes));
}

struct SilenceRule {
  // This points into the rules snapshot, which Check holds for as long as `watching` is used.
  const Rule* rule;
  std::string key;
  std::unique_ptr<RE2> host;  // null for every host

  bool Watches(const std::string& hostname) const {
    if (host == nullptr) return true;
    // A host pattern that RE2 cannot compile falls back to a plain substring match of its text.
    if (!host->ok()) return hostname.find(rule->Host) != std::string::npos;
    return RE2::PartialMatch(hostname, *host);
  }
};

}  // namespace

SilenceWatch::SilenceWatch(storage::ToonStorage* storage, std::string envToken,
                           AlertRouter::Send send)
    : storage_(storage), envToken_(std::move(envToken)), send_(std::move(send)) {}

SilenceWatch::~SilenceWatch() { Stop(); }

void SilenceWatch::HeardAll(std::span<const LogEntry> entries, Clock::time_point now) {
  MutexLock lock(&mu_);
  const std::string* previous = nullptr;
  for (const LogEntry& e : entries) {
    // A run of one host's messages costs one look-up.
    if (previous != nullptr && *previous == e.Hostname) continue;
    previous = &e.Hostname;
    auto it = hosts_.find(e.Hostname);
    if (it == hosts_.end()) {
      // Once the map is full, new hosts are ignored while known hosts keep updating.
      if (hosts_.size() >= kMaxWatchedHosts) continue;
      it = hosts_.emplace(e.Hostname, Host{}).first;
    }
    Host& h = it->second;
    // Set once, at the first message after a silent alert: last seen at 10:00 and heard at 10:17
    // gives 17 min.
    if (!h.silentFor.empty() && !h.backAfter) h.backAfter = now - h.lastSeen;
    h.lastSeen = now;
  }
}

void SilenceWatch::Check(Clock::time_point now) {
  auto rules = storage_->RulesSnapshot();
  auto contacts = storage_->ContactsSnapshot();
  // When either snapshot fails, this round does nothing, not even forgetting stale hosts.
  if (!rules.ok() || !contacts.ok()) return;
  std::vector<SilenceRule> watching;
  for (const Rule& r : **rules) {
    if (!r.IsSilence() || r.SilentMinutes <= 0) continue;
    RE2::Options options;
    // Bad host patterns are not logged, because Watches falls back to a substring match.
    options.set_log_errors(false);
    watching.push_back(
        {&r, ruleKey(r), r.Host.empty() ? nullptr : std::make_unique<RE2>(r.Host, options)});
  }
  // Wall-clock seconds are used for RuleActive, while `now` is steady time used for silences.
  const int64_t unixNow = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();

  struct Due {
    const Rule* rule;
    std::string host;
    std::string text;
    int64_t severity;
    telegram::AlertKind kind;
  };
  std::vector<Due> due;
  {
    MutexLock lock(&mu_);
    for (auto it = hosts_.begin(); it != hosts_.end();) {
      Host& h = it->second;
      const Clock::duration quiet = now - h.lastSeen;
      // The host's `silentFor` goes with it, so a host heard again after 24 hours gets no back
      // alert.
      if (quiet >= kRemembered) {
        it = hosts_.erase(it);
        continue;
      }
      if (h.backAfter) {
        for (const std::string& key : h.silentFor) {
          auto w = std::find_if(watching.begin(), watching.end(),
                                [&](const SilenceRule& s) { return s.key == key; });
          if (w == watching.end()) continue;  // the rule is gone
          due.push_back({w->rule, it->first,
                         fmt::format("{} is back after {} min", it->first, minutesOf(*h.backAfter)),
                         5, telegram::AlertKind::kBack});
        }
        // Cleared once the return is handled, so the host can be alerted silent again later.
        h.silentFor.clear();
        h.backAfter.reset();
      }
      for (const SilenceRule& w : watching) {
        if (quiet < std::chrono::minutes(w.rule->SilentMinutes) || !w.Watches(it->first)) continue;
        // Each rule alerts a host once per silence.
        if (std::find(h.silentFor.begin(), h.silentFor.end(), w.key) != h.silentFor.end()) continue;
        h.silentFor.push_back(w.key);
        due.push_back({w.rule, it->first,
                       fmt::format("{} has been silent for {} min", it->first, minutesOf(quiet)), 4,
                       telegram::AlertKind::kSilent});
      }
      ++it;
    }
  }

  for (const Due& d : due) {
    // A rule that was inactive when the alert came due has still marked the host in `silentFor`,
    // so that silence sends nothing later.
    if (!RuleActive(*d.rule, unixNow)) continue;
    const auto& list = **contacts;
    auto contact = std::find_if(list.begin(), list.end(),
                                [&](const Contact& k) { return k.ChatID == d.rule->ContactID; });
    if (contact == list.end()) continue;
    std::string token = AlertToken(storage_, envToken_, *contact);
    if (token.empty()) {
      Logf("Cannot send notification: no token found for contact {}", contact->Name);
      continue;
    }
    const std::string label = d.rule->Pattern.empty()
                                  ? fmt::format("silent {} min", d.rule->SilentMinutes)
                                  : d.rule->Pattern;
    telegram::Alert alert{contact->Name,   std::move(token), contact->ChatID, d.severity, d.host,
                          "silence",       d.text,           label,           d.kind,
                          /*timestamp=*/""};
    // An alert the queue refuses is counted as a queue drop.
    if (!send_(std::move(alert))) CountLoss(Loss::kAlertQueueDrops);
  }
}

void SilenceWatch::Start(std::chrono::milliseconds checkEvery) {
  thread_ = std::thread([this, checkEvery] { run(checkEvery); });
}

void SilenceWatch::Stop() {
  {
    MutexLock lock(&stopMu_);
    // The flag is set under `stopMu_` so the waiting loop cannot miss it between its check and its
    // wait.
    stopping_ = true;
  }
  stopped_.SignalAll();
  if (thread_.joinable()) thread_.join();
}

void SilenceWatch::run(std::chrono::milliseconds checkEvery) {
  while (true) {
    {
      MutexLock lock(&stopMu_);
      // The deadline is fixed before waiting, and `stopping_` is checked before each wait.
      const auto next = Clock::now() + checkEvery;
      while (!stopping_ && stopped_.WaitUntil(&stopMu_, next)) {
      }
      if (stopping_) return;
    }
    // Check runs without `stopMu_`, so Stop waits at most for the current Check to finish.
    Check();
  }
}

}  // namespace orvanta::syslog
