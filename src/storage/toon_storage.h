// ToonStorage: all persistent state of the collector, in one directory.
//
// It owns the journal (every received message, one pipe-delimited line each,
// appended in batches by a background writer) and the four reference files
// beside it ("rules.toon", "contacts.toon", "aliases.toon", "settings.toon").
// The storage directory is the journal path before its last "/", else ".".
//
// Every file operation runs under the one storage lock `mu`, the journal's
// batches included; only the snapshot reads below do without it. Reference
// files are rewritten whole through a temporary file and a rename, so a
// reader or a crash sees either the old or the new file, never a mix. A
// changing operation never writes over a file that exists but cannot be read
// or decoded. Thread-safe. There is no stop: the object lives as long as the
// process.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/log_entry.h"
#include "common/status.h"
#include "storage/records.h"

namespace orvanta::storage {

class ToonStorage {
 public:
  // The storage for the journal at `filePath`; starts the journal's batch
  // writer. Touches no file and cannot fail.
  explicit ToonStorage(std::string filePath);
  ToonStorage(const ToonStorage&) = delete;
  ToonStorage& operator=(const ToonStorage&) = delete;
  ~ToonStorage();

  // Journal.

  // Queues `entry` for the batch writer without waiting; when 10,000 entries
  // already wait, the entry is dropped silently.
  void Save(const LogEntry& entry);
  // At most `limit` entries from the last 1 MiB of the journal, newest first.
  // A missing journal gives an empty list and no error.
  StatusOr<std::vector<LogEntry>> GetRecentLogs(int64_t limit);
  // The journal size divided by 250; 0 when the size cannot be got.
  int64_t GetTotalLogsCount();
  // The journal size as "%.2f %s" over B, KB, MB, GB, TB; "0 B" when unknown.
  std::string GetLogSizeHuman();

  // Reference data.

  StatusOr<std::vector<Rule>> GetRules();
  Status SaveRule(const Rule& rule);
  Status UpdateRule(std::string_view oldPattern, int64_t oldContactID, const Rule& updated);
  Status DeleteRule(std::string_view pattern, int64_t contactID);

  StatusOr<std::vector<Contact>> GetContacts();
  Status SaveContact(const Contact& contact);
  Status UpdateContact(int64_t chatID, const Contact& updated);
  Status DeleteContact(int64_t chatID);

  StatusOr<AliasMap> GetAliases();
  Status SaveAlias(std::string_view ip, std::string_view alias);
  Status DeleteAlias(std::string_view ip);

  // On failure (a missing file included) the caller treats the token as empty.
  StatusOr<BotSettings> GetBotSettings();
  Status SaveBotSettings(const BotSettings& settings);

  // Snapshot reads for the intake, which reads aliases, rules, contacts and
  // the global token for every message, and for the read routes. Each gives the same decoded result
  // as the plain read, but reuses the previous decoding while the file is unchanged (same identity:
  // inode, size, modification and change times), so that a change made through this object or by
  // hand applies from the next call on. While the file is unchanged the very same pointer is
  // returned, so callers may cache what they derive from it (compiled patterns) by pointer. They
  // cost one stat call when nothing changed and never wait for the storage lock, so the intake does
  // not stall behind a journal batch.
  StatusOr<std::shared_ptr<const std::vector<Rule>>> RulesSnapshot();
  StatusOr<std::shared_ptr<const std::vector<Contact>>> ContactsSnapshot();
  StatusOr<std::shared_ptr<const BotSettings>> BotSettingsSnapshot();
  StatusOr<std::shared_ptr<const AliasMap>> AliasesSnapshot();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvanta::storage
