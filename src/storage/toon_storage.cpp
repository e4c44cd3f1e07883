#include "storage/toon_storage.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>

#include "common/mutex.h"
#include "storage/files.h"
#include "storage/journal.h"
#include "storage/toon.h"
#include "storage/watch.h"

namespace orvanta::storage {
namespace {

// Rules and aliases are for everyone to read; contacts and settings hold bot
// tokens.
constexpr mode_t kPublicMode = 0644;
constexpr mode_t kPrivateMode = 0600;

// The position of the last "/" in `s`, or -1.
ptrdiff_t lastIndex(std::string_view s, char c) {
  size_t i = s.rfind(c);
  return i == std::string_view::npos ? -1 : static_cast<ptrdiff_t>(i);
}

// The reference files live in the journal's directory: the journal path
// before its last "/", or "." when it has none.
std::string referencePath(const std::string& filePath, std::string_view name) {
  ptrdiff_t slash = lastIndex(filePath, '/');
  std::string dir = slash < 0 ? "." : filePath.substr(0, static_cast<size_t>(slash));
  return fmt::format("{}/{}", dir, name);
}

// The directory that holds the reference files, for watching it.
std::string storageDir(const std::string& filePath) {
  ptrdiff_t slash = lastIndex(filePath, '/');
  if (slash < 0) return ".";
  return slash == 0 ? "/" : filePath.substr(0, static_cast<size_t>(slash));
}

std::string rulesPath(const std::string& filePath) { return referencePath(filePath, "rules.toon"); }
std::string contactsPath(const std::string& filePath) {
  return referencePath(filePath, "contacts.toon");
}
std::string aliasesPath(const std::string& filePath) {
  return referencePath(filePath, "aliases.toon");
}
std::string settingsPath(const std::string& filePath) {
  return referencePath(filePath, "settings.toon");
}

// IDs beyond this magnitude are written as quoted text, which no later read
// accepts as an integer: storing one would leave a file that every read and
// every change refuses until it is mended by hand.
constexpr int64_t kMaxStorableID = 9007199254740991;  // 2^53 - 1

Status checkStorable(std::string_view key, int64_t id) {
  if (id >= -kMaxStorableID && id <= kMaxStorableID) return Status();
  return Status::InvalidArgument(
      fmt::format("{} {} cannot be stored: IDs must lie within -{} and {}", key, id, kMaxStorableID,
                  kMaxStorableID));
}

Status checkStorable(const std::vector<Rule>& rules) {
  for (const Rule& r : rules) {
    if (Status st = checkStorable("contact_id", r.ContactID); !st.ok()) return st;
  }
  return Status();
}

Status checkStorable(const std::vector<Contact>& contacts) {
  for (const Contact& c : contacts) {
    if (Status st = checkStorable("chat_id", c.ChatID); !st.ok()) return st;
  }
  return Status();
}

Status checkStorable(const std::vector<HostAlias>&) { return Status(); }

// A chat ID names one contact: rules and the page find contacts by it. A
// file that already holds a chat ID twice (written before this check, or by
// hand) still loads; only a change that would add a second one is refused.
Status checkChatIDFree(const std::vector<Contact>& contacts, int64_t chatID) {
  for (const Contact& c : contacts) {
    if (c.ChatID == chatID) {
      return Status::InvalidArgument(
          fmt::format("a contact with chat_id {} already exists", chatID));
    }
  }
  return Status();
}

template <typename R>
using ListDecoder = StatusOr<std::vector<R>> (*)(std::string_view);
template <typename R>
using ListEncoder = StatusOr<std::string> (*)(const std::vector<R>&);

// A plain read: a missing file is the empty list, anything else is decoded,
// an empty file included.
template <typename R>
StatusOr<std::vector<R>> readList(const std::string& path, ListDecoder<R> decode) {
  StatusOr<std::string> bytes = ReadWholeFile(path);
  if (bytes.status().IsNotFound()) return std::vector<R>();
  if (!bytes.ok()) return bytes.status();
  return decode(*bytes);
}

// The read before a change. A missing file is an empty start for the saves
// and an error for the rest; an empty file is an empty list; a file that
// cannot be read or decoded stops the change. A file that does not decode is
// no fault of the change asked for, so it is reported as internal, not as an
// invalid argument.
template <typename R>
StatusOr<std::vector<R>> readListForChange(const std::string& path, bool missingIsEmpty,
                                           ListDecoder<R> decode) {
  StatusOr<std::string> bytes = ReadWholeFile(path);
  if (bytes.status().IsNotFound() && missingIsEmpty) return std::vector<R>();
  if (!bytes.ok()) return bytes.status();
  if (bytes->empty()) return std::vector<R>();
  StatusOr<std::vector<R>> decoded = decode(*bytes);
  if (!decoded.ok()) return Status::Internal(decoded.message());
  return decoded;
}

// The read of the rules file before a change: as readListForChange, and
// refused when the file has columns that Rule does not know, since writing
// it back would drop their values.
StatusOr<std::vector<Rule>> readRulesForChange(const std::string& path, bool missingIsEmpty) {
  StatusOr<std::string> bytes = ReadWholeFile(path);
  if (bytes.status().IsNotFound() && missingIsEmpty) return std::vector<Rule>();
  if (!bytes.ok()) return bytes.status();
  if (bytes->empty()) return std::vector<Rule>();
  std::vector<std::string> unknown = UnknownRuleColumns(*bytes);
  if (!unknown.empty()) {
    std::string names;
    for (const std::string& u : unknown) names += (names.empty() ? "" : ", ") + u;
    return Status::InvalidArgument(fmt::format(
        "rules.toon has columns this version does not know ({}); a change through the API "
        "would lose their values, so it is refused: edit the file by hand",
        names));
  }
  StatusOr<std::vector<Rule>> decoded = DecodeRules(*bytes);
  if (!decoded.ok()) return Status::Internal(decoded.message());
  return decoded;
}

// What tells one version of a file from another without reading it.
struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = -1;
  int64_t mtimeNs = 0;
  int64_t ctimeNs = 0;
  bool operator==(const FileIdentity&) const = default;
};

int64_t nanos(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

FileIdentity identityOf(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, nanos(st.st_mtim), nanos(st.st_ctim)};
}

// File times come from a clock that moves in ticks (whole seconds on some
// file systems), so two changes within one tick that keep the inode and the
// size leave the identity as it was. A decoding taken less than this long
// after the file's last change is therefore confirmed by its content on each
// use, until the window has passed.
constexpr int64_t kRacyWindowNs = 2'000'000'000;

// The last decoding of one reference file, reused while the file keeps its
// identity.
//
// These reads do not take the storage lock `mu`. The intake loop makes them
// for every message, and `mu` is held for the whole of a journal batch (a
// thousand lines) and of every reference change (which ends with an fsync);
// waiting for it would stall the intake at exactly the moments of highest
// load. The lock is not needed for a whole view either: every change through
// the store replaces the file by a rename, so a reader opens the old file or
// the new one, complete. A change made by hand in place can be read half
// done, as with any reader; the identity then changes again when the edit
// completes, and the next call reads the finished file.
template <typename T>
class SnapshotCache {
 public:
  using Decoder = StatusOr<T> (*)(std::string_view);

  // `writes` counts the store's own rewrites of the file; `missingIsEmpty`
  // says whether a missing file is an empty value or the open error.
  //
  // While the directory watch is active, a decoding is reused as long as
  // neither the store nor the kernel reported a change since it was made:
  // no system call at all, which matters at the message rate. Without the
  // watch, each call compares the file's identity through stat.
  StatusOr<std::shared_ptr<const T>> Get(const std::string& path, uint64_t writes, Decoder decode,
                                         bool missingIsEmpty, const DirectoryWatch& watch) {
    MutexLock lock(&mu_);
    // Read the change count before the file, so that a change made while
    // the file is read shows as a newer count on the next call.
    const bool watched = watch.active();
    const uint64_t changes = watch.changes();
    if (watched && watched_ && known() && writes_ == writes && changes_ == changes) {
      return current();
    }
    watched_ = watched;
    changes_ = changes;
    if (watched) return reload(path, writes, decode, missingIsEmpty);

    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return missing(path, writes, missingIsEmpty);
      // Any other failure is met again, and reported, by the read below.
    } else if (cached() && !racy_ && writes_ == writes && identity_ == identityOf(st)) {
      return current();
    }
    return reload(path, writes, decode, missingIsEmpty);
  }

 private:
  enum class State { kNone, kMissing, kDecoded, kFailed };

  bool cached() const REQUIRES(mu_) {
    return state_ == State::kDecoded || state_ == State::kFailed;
  }
  // Anything that a watched call may hand out again, a missing file included.
  bool known() const REQUIRES(mu_) { return state_ != State::kNone; }

  StatusOr<std::shared_ptr<const T>> current() const REQUIRES(mu_) {
    if (state_ == State::kFailed || (state_ == State::kMissing && !value_)) return error_;
    return value_;
  }

  StatusOr<std::shared_ptr<const T>> missing(const std::string& path, uint64_t writes,
                                             bool missingIsEmpty) REQUIRES(mu_) {
    writes_ = writes;
    if (!missingIsEmpty) {
      state_ = State::kMissing;
      value_.reset();
      error_ = PathError("open", path, ENOENT);
      return error_;
    }
    if (state_ != State::kMissing) {
      state_ = State::kMissing;
      value_ = std::make_shared<const T>();
      bytes_.clear();
    }
    return value_;
  }

  StatusOr<std::shared_ptr<const T>> reload(const std::string& path, uint64_t writes,
                                            Decoder decode, bool missingIsEmpty) REQUIRES(mu_) {
    timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    struct stat st;
    StatusOr<std::string> bytes = ReadWholeFile(path, &st);
    if (bytes.status().IsNotFound()) return missing(path, writes, missingIsEmpty);
    if (!bytes.ok()) {
      state_ = State::kNone;  // not kept: the next call tries again
      return bytes.status();
    }
    if (!cached() || *bytes != bytes_) {
      StatusOr<T> decoded = decode(*bytes);
      if (decoded.ok()) {
        state_ = State::kDecoded;
        value_ = std::make_shared<const T>(std::move(decoded).value());
      } else {
        state_ = State::kFailed;
        value_.reset();
        error_ = decoded.status();
      }
    }
    identity_ = identityOf(st);
    writes_ = writes;
    racy_ = std::max(identity_.mtimeNs, identity_.ctimeNs) + kRacyWindowNs > nanos(now);
    bytes_ = std::move(bytes).value();
    return current();
  }

  Mutex mu_;
  State state_ GUARDED_BY(mu_) = State::kNone;
  bool watched_ GUARDED_BY(mu_) = false;  // the decoding was made under an active watch
  uint64_t changes_ GUARDED_BY(mu_) = 0;  // the watch's change count when it was made
  FileIdentity identity_ GUARDED_BY(mu_);
  uint64_t writes_ GUARDED_BY(mu_) = 0;
  bool racy_ GUARDED_BY(mu_) = true;
  std::string bytes_ GUARDED_BY(mu_);  // the content behind value_ or error_
  std::shared_ptr<const T> value_ GUARDED_BY(mu_);
  Status error_ GUARDED_BY(mu_);
};

AliasMap aliasMapOf(std::vector<HostAlias> rows) {
  AliasMap aliases;
  for (HostAlias& row : rows) aliases[row.IP] = std::move(row.Alias);  // a later row wins
  return aliases;
}

StatusOr<AliasMap> decodeAliasMap(std::string_view text) {
  StatusOr<std::vector<HostAlias>> rows = DecodeAliases(text);
  if (!rows.ok()) return rows.status();
  return aliasMapOf(std::move(*rows));
}

}  // namespace

struct ToonStorage::Impl {
  Impl(std::string path, StorageOptions options)
      : filePath(std::move(path)),
        journal(filePath, &mu,
                {.backlogBytes = options.journalBacklogBytes,
                 .afterAppend = std::move(options.journalAfterAppend)}),
        rulesFile(rulesPath(filePath)),
        contactsFile(contactsPath(filePath)),
        settingsFile(settingsPath(filePath)),
        aliasesFile(aliasesPath(filePath)),
        watch(storageDir(filePath),
              {"rules.toon", "contacts.toon", "settings.toon", "aliases.toon"}) {}

  // Checks and encodes before touching the file, so a refused list leaves
  // it as it was.
  template <typename R>
  Status writeList(const std::string& path, const std::vector<R>& list, ListEncoder<R> encode,
                   mode_t mode, std::atomic<uint64_t>* writes) REQUIRES(mu) {
    if (Status st = checkStorable(list); !st.ok()) return st;
    StatusOr<std::string> text = encode(list);
    if (!text.ok()) return text.status();
    Status st = WriteFileAtomic(path, *text, mode);
    writes->fetch_add(1);
    return st;
  }

  const std::string filePath;
  // The storage lock: every file operation of the store, the journal's
  // batches included. Snapshot reads do not take it (see SnapshotCache).
  Mutex mu;
  Journal journal;  // borrows mu

  // Rewrites through the store, per file, so that a snapshot never trusts an
  // identity that a rewrite of ours may have reproduced.
  std::atomic<uint64_t> rulesWrites{0};
  std::atomic<uint64_t> contactsWrites{0};
  std::atomic<uint64_t> settingsWrites{0};
  std::atomic<uint64_t> aliasesWrites{0};

  // The same paths as the path functions give (filePath never changes),
  // made once for the snapshot reads, which run for every message.
  const std::string rulesFile;
  const std::string contactsFile;
  const std::string settingsFile;
  const std::string aliasesFile;
  SnapshotCache<std::vector<Rule>> rulesSnapshot;
  SnapshotCache<std::vector<Contact>> contactsSnapshot;
  SnapshotCache<BotSettings> settingsSnapshot;
  SnapshotCache<AliasMap> aliasesSnapshot;
  DirectoryWatch watch;  // tells the snapshots about changes made by hand
};

ToonStorage::ToonStorage(std::string filePath, StorageOptions options)
    : impl_(std::make_unique<Impl>(std::move(filePath), options)) {}

ToonStorage::~ToonStorage() = default;

// Journal.

void ToonStorage::Save(const LogEntry& entry) { impl_->journal.Save(entry); }

void ToonStorage::SaveAll(std::span<const LogEntry> entries) { impl_->journal.SaveAll(entries); }

void ToonStorage::StopJournal() { impl_->journal.Stop(); }

uint64_t ToonStorage::JournalWritten() const { return impl_->journal.Written(); }

ToonStorage::JournalStats ToonStorage::GetJournalStats() const {
  const Journal& j = impl_->journal;
  return {j.Written(), j.BytesWritten(), j.Queued(), j.Backlog(), j.Running()};
}

StatusOr<std::vector<LogEntry>> ToonStorage::GetRecentLogs(int64_t limit) {
  return impl_->journal.GetRecentLogs(limit);
}

int64_t ToonStorage::GetTotalLogsCount() { return impl_->journal.GetTotalLogsCount(); }

std::string ToonStorage::GetLogSizeHuman() { return impl_->journal.GetLogSizeHuman(); }

// Rules.

StatusOr<std::vector<Rule>> ToonStorage::GetRules() {
  MutexLock lock(&impl_->mu);
  return readList<Rule>(rulesPath(impl_->filePath), DecodeRules);
}

Status ToonStorage::SaveRule(const Rule& rule) {
  MutexLock lock(&impl_->mu);
  std::string path = rulesPath(impl_->filePath);
  StatusOr<std::vector<Rule>> rules = readRulesForChange(path, true);
  if (!rules.ok()) return rules.status();
  rules->push_back(rule);
  return impl_->writeList<Rule>(path, *rules, EncodeRules, kPublicMode, &impl_->rulesWrites);
}

Status ToonStorage::UpdateRule(std::string_view oldPattern, int64_t oldContactID,
                               const Rule& updated) {
  return ChangeRule(oldPattern, oldContactID, [&](Rule* r) {
    r->Pattern = updated.Pattern;
    r->ContactID = updated.ContactID;
    return Status();
  });
}

Status ToonStorage::ChangeRule(std::string_view oldPattern, int64_t oldContactID,
                               const std::function<Status(Rule*)>& change) {
  MutexLock lock(&impl_->mu);
  std::string path = rulesPath(impl_->filePath);
  StatusOr<std::vector<Rule>> rules = readRulesForChange(path, false);
  if (!rules.ok()) return rules.status();
  auto it = std::find_if(rules->begin(), rules->end(), [&](const Rule& r) {
    return r.Pattern == oldPattern && r.ContactID == oldContactID;
  });
  if (it == rules->end()) return Status::NotFound("rule not found");
  if (Status st = change(&*it); !st.ok()) return st;
  return impl_->writeList<Rule>(path, *rules, EncodeRules, kPublicMode, &impl_->rulesWrites);
}

Status ToonStorage::DeleteRule(std::string_view pattern, int64_t contactID) {
  MutexLock lock(&impl_->mu);
  std::string path = rulesPath(impl_->filePath);
  StatusOr<std::vector<Rule>> rules = readRulesForChange(path, false);
  if (!rules.ok()) return rules.status();
  std::erase_if(*rules,
                [&](const Rule& r) { return r.Pattern == pattern && r.ContactID == contactID; });
  return impl_->writeList<Rule>(path, *rules, EncodeRules, kPublicMode, &impl_->rulesWrites);
}

// Contacts.

StatusOr<std::vector<Contact>> ToonStorage::GetContacts() {
  MutexLock lock(&impl_->mu);
  return readList<Contact>(contactsPath(impl_->filePath), DecodeContacts);
}

Status ToonStorage::SaveContact(const Contact& contact) {
  MutexLock lock(&impl_->mu);
  std::string path = contactsPath(impl_->filePath);
  StatusOr<std::vector<Contact>> contacts = readListForChange<Contact>(path, true, DecodeContacts);
  if (!contacts.ok()) return contacts.status();
  if (Status st = checkChatIDFree(*contacts, contact.ChatID); !st.ok()) return st;
  contacts->push_back(contact);
  return impl_->writeList<Contact>(path, *contacts, EncodeContacts, kPrivateMode,
                                   &impl_->contactsWrites);
}

Status ToonStorage::UpdateContact(int64_t chatID, const Contact& updated) {
  MutexLock lock(&impl_->mu);
  std::string path = contactsPath(impl_->filePath);
  StatusOr<std::vector<Contact>> contacts = readListForChange<Contact>(path, false, DecodeContacts);
  if (!contacts.ok()) return contacts.status();
  auto it = std::find_if(contacts->begin(), contacts->end(),
                         [&](const Contact& c) { return c.ChatID == chatID; });
  if (it == contacts->end())
    return Status::NotFound(fmt::format("contact with chat_id {} not found", chatID));
  if (updated.ChatID != 0 && updated.ChatID != chatID) {
    if (Status st = checkChatIDFree(*contacts, updated.ChatID); !st.ok()) return st;
  }
  it->Name = updated.Name;
  it->Token = updated.Token;
  // A chat ID of 0 in the update means "keep the old one".
  if (updated.ChatID != 0) it->ChatID = updated.ChatID;
  return impl_->writeList<Contact>(path, *contacts, EncodeContacts, kPrivateMode,
                                   &impl_->contactsWrites);
}

Status ToonStorage::DeleteContact(int64_t chatID) {
  MutexLock lock(&impl_->mu);
  std::string path = contactsPath(impl_->filePath);
  StatusOr<std::vector<Contact>> contacts = readListForChange<Contact>(path, false, DecodeContacts);
  if (!contacts.ok()) return contacts.status();
  std::erase_if(*contacts, [&](const Contact& c) { return c.ChatID == chatID; });
  return impl_->writeList<Contact>(path, *contacts, EncodeContacts, kPrivateMode,
                                   &impl_->contactsWrites);
}

// Aliases.

StatusOr<AliasMap> ToonStorage::GetAliases() {
  MutexLock lock(&impl_->mu);
  StatusOr<std::vector<HostAlias>> rows =
      readList<HostAlias>(aliasesPath(impl_->filePath), DecodeAliases);
  if (!rows.ok()) return rows.status();
  return aliasMapOf(std::move(*rows));
}

Status ToonStorage::SaveAlias(std::string_view ip, std::string_view alias) {
  MutexLock lock(&impl_->mu);
  std::string path = aliasesPath(impl_->filePath);
  StatusOr<std::vector<HostAlias>> rows = readListForChange<HostAlias>(path, true, DecodeAliases);
  if (!rows.ok()) return rows.status();
  auto it =
      std::find_if(rows->begin(), rows->end(), [&](const HostAlias& a) { return a.IP == ip; });
  if (it != rows->end()) {
    it->Alias = alias;
  } else {
    rows->push_back(HostAlias{std::string(ip), std::string(alias)});
  }
  return impl_->writeList<HostAlias>(path, *rows, EncodeAliases, kPublicMode,
                                     &impl_->aliasesWrites);
}

Status ToonStorage::DeleteAlias(std::string_view ip) {
  MutexLock lock(&impl_->mu);
  std::string path = aliasesPath(impl_->filePath);
  StatusOr<std::vector<HostAlias>> rows = readListForChange<HostAlias>(path, false, DecodeAliases);
  if (!rows.ok()) return rows.status();
  std::erase_if(*rows, [&](const HostAlias& a) { return a.IP == ip; });
  return impl_->writeList<HostAlias>(path, *rows, EncodeAliases, kPublicMode,
                                     &impl_->aliasesWrites);
}

// Bot settings.

StatusOr<BotSettings> ToonStorage::GetBotSettings() {
  MutexLock lock(&impl_->mu);
  StatusOr<std::string> bytes = ReadWholeFile(settingsPath(impl_->filePath));
  if (!bytes.ok()) return bytes.status();
  return DecodeBotSettings(*bytes);
}

Status ToonStorage::SaveBotSettings(const BotSettings& settings) {
  MutexLock lock(&impl_->mu);
  StatusOr<std::string> text = EncodeBotSettings(settings);
  if (!text.ok()) return text.status();
  Status st = WriteFileAtomic(settingsPath(impl_->filePath), *text, kPrivateMode);
  impl_->settingsWrites.fetch_add(1);
  return st;
}

// Snapshots.

StatusOr<std::shared_ptr<const std::vector<Rule>>> ToonStorage::RulesSnapshot() {
  return impl_->rulesSnapshot.Get(impl_->rulesFile, impl_->rulesWrites.load(), DecodeRules, true,
                                  impl_->watch);
}

StatusOr<std::shared_ptr<const std::vector<Contact>>> ToonStorage::ContactsSnapshot() {
  return impl_->contactsSnapshot.Get(impl_->contactsFile, impl_->contactsWrites.load(),
                                     DecodeContacts, true, impl_->watch);
}

StatusOr<std::shared_ptr<const BotSettings>> ToonStorage::BotSettingsSnapshot() {
  return impl_->settingsSnapshot.Get(impl_->settingsFile, impl_->settingsWrites.load(),
                                     DecodeBotSettings, false, impl_->watch);
}

StatusOr<std::shared_ptr<const AliasMap>> ToonStorage::AliasesSnapshot() {
  return impl_->aliasesSnapshot.Get(impl_->aliasesFile, impl_->aliasesWrites.load(), decodeAliasMap,
                                    true, impl_->watch);
}

}  // namespace orvanta::storage
