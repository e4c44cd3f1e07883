#include "syslog/router.h"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "common/logger.h"
#include "common/losses.h"
#include "history/times.h"
#include "storage/toon_storage.h"
#include "syslog/rule_prefilter.h"

namespace orvanta::syslog {

using storage::Contact;
using storage::Rule;

// The rules of one snapshot, compiled into a single pattern set, so that an
// entry is matched against every rule in one pass over its message. A
// pattern that does not compile as a regular expression matches as plain
// text, so it joins the set quoted. The Hyperscan prefilter, once built,
// rules out most messages before that pass.
struct AlertRouter::CompiledRules {
  std::shared_ptr<const std::vector<Rule>> rules;  // keeps the snapshot alive
  uint64_t generation = 0;                         // names the prefilter's build
  bool prefilterSettled = false;                   // built, or found unable to serve
  std::unique_ptr<RulePrefilter> prefilter;        // null when it cannot serve
  std::unique_ptr<RE2::Set> set;                   // null when it cannot serve
  std::vector<std::unique_ptr<RE2>> each;          // fallback, one per rule
  std::vector<bool> literal;                       // pattern did not compile
  // The optional conditions, per rule: the host pattern (null for any host;
  // one that does not compile matches as plain text, as patterns do) and
  // the end of a mute as Unix seconds (none when unset or unreadable).
  std::vector<std::unique_ptr<RE2>> host;
  std::vector<std::optional<int64_t>> mutedUntil;

  bool Matches(size_t i, const std::string& message) const {
    if ((*rules)[i].IsSilence()) return false;
    if (literal[i]) return message.find((*rules)[i].Pattern) != std::string::npos;
    return RE2::PartialMatch(message, *each[i]);
  }

  enum class Admission { kAlert, kNo, kMuted };

  // Whether rule `i`, whose pattern matched, alerts for `entry`: kMuted when
  // only its mute keeps it from alerting.
  Admission Admits(size_t i, const LogEntry& entry) const {
    const Rule& rule = (*rules)[i];
    if (!rule.Enabled || rule.IsSilence()) return Admission::kNo;
    if (rule.MinSeverity != Rule::kAnySeverity && entry.Severity > rule.MinSeverity) {
      return Admission::kNo;
    }
    if (host[i] != nullptr) {
      const bool hostMatches = host[i]->ok() ? RE2::PartialMatch(entry.Hostname, *host[i])
                                             : entry.Hostname.find(rule.Host) != std::string::npos;
      if (!hostMatches) return Admission::kNo;
    }
    if (mutedUntil[i]) {
      const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
      if (now < *mutedUntil[i]) return Admission::kMuted;
    }
    return Admission::kAlert;
  }
};

namespace {

RE2::Options ruleOptions() {
  RE2::Options options;
  options.set_log_errors(false);
  return options;
}

}  // namespace

AlertRouter::AlertRouter(storage::ToonStorage* storage, std::string envToken, Send send)
    : storage_(storage),
      envToken_(std::move(envToken)),
      send_(std::move(send)),
      prefilters_(std::make_unique<RulePrefilterBuilder>()) {}

AlertRouter::~AlertRouter() = default;

const AlertRouter::CompiledRules& AlertRouter::compiled(
    const std::shared_ptr<const std::vector<Rule>>& rules) {
  if (compiled_ && compiled_->rules == rules) {
    if (!compiled_->prefilterSettled) {
      if (auto built = prefilters_->Take(compiled_->generation)) {
        compiled_->prefilter = std::move(*built);
        compiled_->prefilterSettled = true;
      }
    }
    return *compiled_;
  }
  auto c = std::make_unique<CompiledRules>();
  c->rules = rules;
  c->generation = ++generation_;
  c->set = std::make_unique<RE2::Set>(ruleOptions(), RE2::UNANCHORED);
  bool setOk = true;
  std::vector<RulePrefilter::Pattern> patterns;
  for (const Rule& rule : *rules) {
    auto re = std::make_unique<RE2>(rule.Pattern, ruleOptions());
    bool literal = !re->ok();
    c->literal.push_back(literal);
    c->each.push_back(std::move(re));
    c->host.push_back(rule.Host.empty() ? nullptr
                                        : std::make_unique<RE2>(rule.Host, ruleOptions()));
    c->mutedUntil.push_back(rule.MuteUntil.empty() ? std::nullopt
                                                   : history::ParseRfc3339(rule.MuteUntil));
    // A silence rule is about hosts, not messages: an empty class, which
    // nothing matches, keeps its place in the set.
    std::string asRegex = rule.IsSilence() ? "[^\\x00-\\x{10FFFF}]"
                          : literal        ? RE2::QuoteMeta(rule.Pattern)
                                           : rule.Pattern;
    if (setOk && c->set->Add(asRegex, nullptr) < 0) setOk = false;
    patterns.push_back({std::move(asRegex), rule.IsSilence()});
  }
  if (!setOk || !c->set->Compile()) c->set.reset();
  prefilters_->Request(c->generation, std::move(patterns));
  compiled_ = std::move(c);
  return *compiled_;
}

std::string AlertToken(storage::ToonStorage* storage, const std::string& envToken,
                       const Contact& contact) {
  if (!contact.Token.empty()) return contact.Token;
  auto settings = storage->BotSettingsSnapshot();
  if (settings.ok() && !(*settings)->Token.empty()) return (*settings)->Token;
  return envToken;
}

bool RuleActive(const Rule& rule, int64_t unixNow) {
  if (!rule.Enabled) return false;
  if (rule.MuteUntil.empty()) return true;
  std::optional<int64_t> until = history::ParseRfc3339(rule.MuteUntil);
  return !until || unixNow >= *until;
}

void AlertRouter::countSuppressed(int rule) {
  // A batch holds few muted rules: a short list, searched.
  for (auto& [i, n] : suppressed_) {
    if (i == rule) {
      ++n;
      return;
    }
  }
  suppressed_.emplace_back(rule, 1);
}

std::string AlertRouter::chooseToken(const Contact& contact) {
  return AlertToken(storage_, envToken_, contact);
}

void AlertRouter::Route(const LogEntry& entry) { RouteAll(std::span(&entry, 1)); }

void AlertRouter::RouteAll(std::span<const LogEntry> entries) {
  auto rules = storage_->RulesSnapshot();
  if (!rules.ok()) return;
  auto contacts = storage_->ContactsSnapshot();
  if (!contacts.ok()) return;
  if ((*rules)->empty()) return;

  const CompiledRules& c = compiled(*rules);
  for (const LogEntry& entry : entries) {
    if (findMatches(c, entry.Message)) alert(c, **contacts, entry);
  }
  reportSuppressed(c);
}

void AlertRouter::SetOnSuppressed(OnSuppressed onSuppressed) {
  onSuppressed_ = std::move(onSuppressed);
}

void AlertRouter::reportSuppressed(const CompiledRules& c) {
  if (suppressed_.empty()) return;
  for (const auto& [i, n] : suppressed_) {
    if (onSuppressed_) onSuppressed_((*c.rules)[static_cast<size_t>(i)], n);
  }
  suppressed_.clear();
}

bool AlertRouter::findMatches(const CompiledRules& c, const std::string& message) {
  matches_.clear();
  // Most messages match no rule. The prefilter says so in a fraction of the
  // set's time; asked only whether any rule matches, the set allocates
  // nothing and stops at the first match. Which ones match is asked only
  // then.
  bool mayMatch = false;
  if (c.prefilter && RulePrefilter::Serves(message) &&
      c.prefilter->Candidates(message, &candidates_)) {
    if (candidates_.empty()) return false;
    mayMatch = true;
  }
  bool viaSet = false;
  if (c.set) {
    RE2::Set::ErrorInfo error{};
    if (!mayMatch && !c.set->Match(message, nullptr, &error)) {
      if (error.kind == RE2::Set::kNoError) return false;  // no rule matches
    } else if (c.set->Match(message, &matches_, &error)) {
      viaSet = true;
    } else if (error.kind == RE2::Set::kNoError) {
      return false;  // a candidate that RE2 does not confirm
    }
  }
  if (viaSet) {
    std::sort(matches_.begin(), matches_.end());  // alerts go out in rule order
  } else {
    matches_.clear();
    for (size_t i = 0; i < c.rules->size(); ++i) {
      if (c.Matches(i, message)) matches_.push_back(static_cast<int>(i));
    }
  }
  return !matches_.empty();
}

void AlertRouter::alert(const CompiledRules& c, const std::vector<Contact>& list,
                        const LogEntry& entry) {
  for (int i : matches_) {
    CompiledRules::Admission admission = c.Admits(static_cast<size_t>(i), entry);
    if (admission == CompiledRules::Admission::kMuted) countSuppressed(i);
    if (admission != CompiledRules::Admission::kAlert) continue;
    const Rule& rule = (*c.rules)[static_cast<size_t>(i)];
    auto contact = std::find_if(list.begin(), list.end(),
                                [&](const Contact& k) { return k.ChatID == rule.ContactID; });
    if (contact == list.end()) continue;
    std::string token = chooseToken(*contact);
    if (token.empty()) {
      Logf("Cannot send notification: no token found for contact {}", contact->Name);
      continue;
    }
    telegram::Alert alert{contact->Name,  std::move(token), contact->ChatID,
                          entry.Severity, entry.Hostname,   entry.Tag,
                          entry.Message,  rule.Pattern,     telegram::AlertKind::kMatch,
                          entry.Timestamp};
    // A full queue is logged with the other losses, at most once a minute.
    if (!send_(std::move(alert))) CountLoss(Loss::kAlertQueueDrops);
  }
}

}  // namespace orvanta::syslog
