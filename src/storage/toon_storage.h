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
// or decoded. Thread-safe. StopJournal (or the destructor) writes and syncs
// what the journal still holds.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/log_entry.h"
#include "common/status.h"
#include "storage/records.h"

namespace orvanta::storage {

struct StorageOptions {
  // What the journal keeps, in bytes of lines, while it cannot write.
  size_t journalBacklogBytes = size_t{64} << 20;
  // Told the journal's size after each append (see JournalOptions).
  std::function<void(int64_t)> journalAfterAppend;
};

class ToonStorage {
 public:
  // The storage for the journal at `filePath`; starts the journal's batch
  // writer. Touches no file and cannot fail.
  explicit ToonStorage(std::string filePath, StorageOptions options = {});
  ToonStorage(const ToonStorage&) = delete;
  ToonStorage& operator=(const ToonStorage&) = delete;
  ~ToonStorage();

  // Journal.

  // Queues `entry` for the batch writer; while 10,000 entries wait, first
  // waits for room (see Journal).
  void Save(const LogEntry& entry);
  // Save for each entry in order, at the cost of one.
  void SaveAll(std::span<const LogEntry> entries);
  // Writes and syncs everything queued or kept, and ends the batch writer;
  // a Save after it is dropped. The reference data stay usable.
  void StopJournal();
  // Journal entries written since the object was made.
  uint64_t JournalWritten() const;
  // The journal's figures, for metrics and health.
  struct JournalStats {
    uint64_t written = 0;  // entries written
    uint64_t bytes = 0;    // bytes written
    size_t queued = 0;     // entries waiting for the writer
    size_t backlog = 0;    // entries kept while writing fails
    bool running = false;  // the writer runs
  };
  JournalStats GetJournalStats() const;
  // At most `limit` entries from the last 1 MiB of the journal, newest first.
  // A missing journal gives an empty list and no error.
  StatusOr<std::vector<LogEntry>> GetRecentLogs(int64_t limit);
  // The journal size divided by 250; 0 when the size cannot be got.
  int64_t GetTotalLogsCount();
  // The journal size as "%.2f %s" over B, KB, MB, GB, TB; "0 B" when unknown.
  std::string GetLogSizeHuman();

  // Reference data.

  // The changes of rules refuse (kInvalidArgument) a rules file with columns
  // that Rule does not know, naming them, rather than drop their values.
  StatusOr<std::vector<Rule>> GetRules();
  Status SaveRule(const Rule& rule);
  // Gives the rule the pattern and contact ID of `updated`; its other fields
  // stay as they are.
  Status UpdateRule(std::string_view oldPattern, int64_t oldContactID, const Rule& updated);
  // Lets `change` change the rule under the storage lock; an error from it
  // leaves the file as it was and is returned.
  Status ChangeRule(std::string_view oldPattern, int64_t oldContactID,
                    const std::function<Status(Rule*)>& change);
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
