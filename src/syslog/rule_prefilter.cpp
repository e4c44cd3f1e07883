#include "syslog/rule_prefilter.h"

#include <hs.h>

#include <algorithm>

namespace orvanta::syslog {

struct RulePrefilter::Database {
  hs_database_t* db = nullptr;  // null when no rule can match anything
  hs_scratch_t* scratch = nullptr;

  ~Database() {
    hs_free_scratch(scratch);
    hs_free_database(db);
  }
};

namespace {

// Whether Hyperscan reads `regex` as RE2 does, as far as text of printable
// ASCII can tell. Bytes outside printable ASCII are characters to RE2 and
// bytes to Hyperscan; so are escapes of code points beyond a byte, and
// RE2's case folding takes some of those characters to ASCII letters.
// Unicode classes have no byte-wise meaning. An escaped character is
// skipped, so "\\p" (a backslash, then p) is kept.
bool readsAlike(std::string_view regex) {
  for (size_t i = 0; i < regex.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(regex[i]);
    if (c < 0x20 || c > 0x7E) return false;
    if (c != '\\' || i + 1 == regex.size()) continue;
    char next = regex[++i];
    if (next == 'p' || next == 'P') return false;
    if (next == 'x' && i + 1 < regex.size() && regex[i + 1] == '{') return false;
  }
  return true;
}

int collect(unsigned int id, unsigned long long, unsigned long long, unsigned int, void* context) {
  static_cast<std::vector<int>*>(context)->push_back(static_cast<int>(id));
  return 0;  // go on: every candidate is wanted
}

}  // namespace

RulePrefilter::RulePrefilter(std::unique_ptr<Database> db) : db_(std::move(db)) {}

RulePrefilter::~RulePrefilter() = default;

std::unique_ptr<RulePrefilter> RulePrefilter::Build(const std::vector<Pattern>& patterns) {
  std::vector<const char*> expressions;
  std::vector<unsigned int> flags;
  std::vector<unsigned int> ids;
  for (size_t i = 0; i < patterns.size(); ++i) {
    if (patterns[i].matchesNothing) continue;
    if (!readsAlike(patterns[i].regex)) return nullptr;
    expressions.push_back(patterns[i].regex.c_str());
    // Prefilter mode widens what Hyperscan cannot match exactly (bounded
    // repeats, say) instead of refusing it.
    flags.push_back(HS_FLAG_PREFILTER | HS_FLAG_SINGLEMATCH | HS_FLAG_ALLOWEMPTY);
    ids.push_back(static_cast<unsigned int>(i));
  }
  auto db = std::make_unique<Database>();
  if (!expressions.empty()) {
    hs_compile_error_t* error = nullptr;
    if (hs_compile_multi(expressions.data(), flags.data(), ids.data(),
                         static_cast<unsigned int>(expressions.size()), HS_MODE_BLOCK, nullptr,
                         &db->db, &error) != HS_SUCCESS) {
      hs_free_compile_error(error);
      return nullptr;
    }
    if (hs_alloc_scratch(db->db, &db->scratch) != HS_SUCCESS) return nullptr;
  }
  return std::unique_ptr<RulePrefilter>(new RulePrefilter(std::move(db)));
}

bool RulePrefilter::Serves(std::string_view message) {
  // Written without a branch in the loop, so that it is vectorised.
  unsigned char outside = 0;
  for (char ch : message) {
    const unsigned char c = static_cast<unsigned char>(ch);
    outside |= static_cast<unsigned char>(static_cast<unsigned char>(c - 0x20) > 0x5E) &
               static_cast<unsigned char>(c != '\t');
  }
  return outside == 0;
}

RulePrefilterBuilder::RulePrefilterBuilder() : thread_([this] { run(); }) {}

RulePrefilterBuilder::~RulePrefilterBuilder() {
  {
    MutexLock lock(&mu_);
    stopping_ = true;
  }
  wake_.Signal();
  thread_.join();
}

void RulePrefilterBuilder::Request(uint64_t generation,
                                   std::vector<RulePrefilter::Pattern> patterns) {
  {
    MutexLock lock(&mu_);
    request_.emplace(generation, std::move(patterns));
    built_.reset();
  }
  wake_.Signal();
}

std::optional<std::unique_ptr<RulePrefilter>> RulePrefilterBuilder::Take(uint64_t generation) {
  MutexLock lock(&mu_);
  if (!built_ || built_->first != generation) return std::nullopt;
  std::unique_ptr<RulePrefilter> prefilter = std::move(built_->second);
  built_.reset();
  return prefilter;
}

void RulePrefilterBuilder::run() {
  while (true) {
    std::pair<uint64_t, std::vector<RulePrefilter::Pattern>> request;
    {
      MutexLock lock(&mu_);
      while (!stopping_ && !request_) wake_.Wait(&mu_);
      if (stopping_) return;
      request = std::move(*request_);
      request_.reset();
    }
    std::unique_ptr<RulePrefilter> prefilter = RulePrefilter::Build(request.second);
    MutexLock lock(&mu_);
    // A newer request makes this one moot.
    if (!request_) built_.emplace(request.first, std::move(prefilter));
  }
}

bool RulePrefilter::Candidates(std::string_view message, std::vector<int>* candidates) {
  candidates->clear();
  if (db_->db == nullptr) return true;
  if (hs_scan(db_->db, message.data(), static_cast<unsigned int>(message.size()), 0, db_->scratch,
              collect, candidates) != HS_SUCCESS) {
    return false;
  }
  std::sort(candidates->begin(), candidates->end());
  return true;
}

}  // namespace orvanta::syslog
