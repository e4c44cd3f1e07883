// Normalisation: turns the parts of one received message into a LogEntry,
// repairing what syslog senders commonly get wrong: a sender address where
// a device name is wanted, a tag written into the message text, and an
// alias the operator gave the sender.
//
// Pure functions over their arguments; the fixed patterns are compiled once
// and shared. Thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "common/log_entry.h"
#include "storage/records.h"
#include "syslog/parts.h"

namespace orvanta::syslog {

using storage::AliasMap;

// Fills `*entry` (reusing its strings) from `parts`: message, repaired and
// aliased host name, tag (split off the message where needed), timestamp,
// facility and severity. `ID` stays empty.
void Normalize(const SyslogParts& parts, const AliasMap& aliases, LogEntry* entry);

// The steps of Normalize.

// The timestamp: "YYYY-MM-DDTHH:MM:SS" in the time's own zone, then "Z" for
// a zero offset or "+hh:mm"/"-hh:mm". Fractions of a second are cut off.
std::string SafeTimeForTesting(const SyslogTime& t);

// The host name to show: when `hostname` is a dotted quad, an IPv6 address or
// empty and the message carries a device header ("YYYY HH:MM:SS <name> %%"),
// that name; otherwise `hostname` unchanged.
std::string_view CleanupHostnameForTesting(std::string_view hostname, std::string_view message);

// Splits a leading tag off `*message` when it holds a comma and begins with a
// run of [a-zA-Z0-9,._-] followed by ":", white space or "<". Returns false,
// leaving both untouched, when it does not apply.
bool ExtractTagForTesting(std::string* message, std::string* tag);

}  // namespace orvanta::syslog
