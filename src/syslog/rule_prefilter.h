// RulePrefilter: the alert router's first pass over a message, Hyperscan's
// multi-pattern scan over all rule patterns at once, several times faster
// than a pass of the RE2 set for the few dozen rules of a desk.
//
// Patterns are written for RE2. Hyperscan reads a different dialect and
// matches bytes rather than characters, so the prefilter only answers
// where the two cannot disagree: patterns of printable ASCII without
// Unicode classes or code-point escapes, compiled in Hyperscan's prefilter
// mode (which reports a superset of the true matches), over messages of
// printable ASCII and tabs. Its answer is a list of candidate rules that
// the caller confirms with RE2; a rule that is not a candidate does not
// match.
//
// Thread-compatible: Candidates uses one scratch space, so one thread at a
// time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/mutex.h"

namespace orvanta::syslog {

class RulePrefilter {
 public:
  // One pattern per rule, in RE2 syntax, or a rule that matches no message.
  // Build gives null when Hyperscan cannot take every pattern: the caller
  // then matches with RE2 alone.
  struct Pattern {
    std::string regex;
    bool matchesNothing = false;
  };
  static std::unique_ptr<RulePrefilter> Build(const std::vector<Pattern>& patterns);

  ~RulePrefilter();
  RulePrefilter(const RulePrefilter&) = delete;
  RulePrefilter& operator=(const RulePrefilter&) = delete;

  // Whether `message` is one the prefilter can answer for.
  static bool Serves(std::string_view message);

  // Sets `candidates` to the rules, by index and in ascending order, whose
  // pattern may match `message`; every rule that matches is among them.
  // `message` must be one Serves accepts. False when the scan failed, and
  // the caller must match without the prefilter.
  bool Candidates(std::string_view message, std::vector<int>* candidates);

 private:
  struct Database;
  explicit RulePrefilter(std::unique_ptr<Database> db);

  std::unique_ptr<Database> db_;
};

// Builds prefilters on a thread of its own: Hyperscan takes tens of
// milliseconds to compile a few dozen rules, which the intake must not wait
// for when an operator changes one. The router matches with RE2 alone
// until the prefilter for its rules is ready.
//
// Thread-safe. The thread is started by the constructor and stopped and
// joined by the destructor.
class RulePrefilterBuilder {
 public:
  RulePrefilterBuilder();
  ~RulePrefilterBuilder();
  RulePrefilterBuilder(const RulePrefilterBuilder&) = delete;
  RulePrefilterBuilder& operator=(const RulePrefilterBuilder&) = delete;

  // Asks for the prefilter of `patterns`, known by `generation`. It takes
  // the place of a request not yet started and of a result not yet taken.
  void Request(uint64_t generation, std::vector<RulePrefilter::Pattern> patterns);

  // For `generation`, once built: the prefilter, or null when Hyperscan
  // cannot take the patterns. Nothing before then, for any other
  // generation, or after it was taken.
  std::optional<std::unique_ptr<RulePrefilter>> Take(uint64_t generation);

 private:
  void run();

  Mutex mu_;
  CondVar wake_;  // a request came, or the builder stops
  bool stopping_ GUARDED_BY(mu_) = false;
  std::optional<std::pair<uint64_t, std::vector<RulePrefilter::Pattern>>> request_ GUARDED_BY(mu_);
  std::optional<std::pair<uint64_t, std::unique_ptr<RulePrefilter>>> built_ GUARDED_BY(mu_);
  std::thread thread_;  // last: started once the rest is set up
};

}  // namespace orvanta::syslog
