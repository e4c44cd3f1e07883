// The TOON text of the four reference files.
//
// The writer produces exactly one text for a given list: a header
// "[N]{key,key}:" followed by one row per record, indented by two spaces,
// values separated by ","; "[0]:" for the empty list; "token: <value>" for
// the bot settings. No line feed follows the last line. A text value is
// quoted only when it would otherwise read back as something else (empty,
// surrounding white space, a literal, a number, a structural character, a
// line break or tab, a leading "-", a comma). Integers beyond 2^53-1 are
// written as quoted text, which the reader then refuses for an integer field.
//
// The reader is strict. It accepts any well-formed document of these shapes
// (columns in another order, extra columns, "\r\n" line ends, blank lines
// after the rows; in "settings.toon" other keys, nested or not) and refuses
// everything else with an error text that the user sees: "line %d: ..." for
// syntax, "index %d: <key>: ..." for a row that does not fit the record. A
// list is delivered whole or not at all. The writer is toon_writer.cpp, the
// reader toon_reader.cpp, binding to records toon.cpp.
//
// Stateless; every function is safe to call from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "storage/records.h"

namespace orvanta::storage {

// Fails (kInvalidArgument) only for a text holding a control character
// other than tab, line feed and carriage return. A rule's optional columns
// ("host", "min_severity", "enabled", "mute_until", "kind",
// "silent_minutes") are written only when
// some rule sets them, so rules without them give the text they always did.
StatusOr<std::string> EncodeRules(const std::vector<Rule>& rules);
StatusOr<std::string> EncodeContacts(const std::vector<Contact>& contacts);
StatusOr<std::string> EncodeAliases(const std::vector<HostAlias>& aliases);
StatusOr<std::string> EncodeBotSettings(const BotSettings& settings);

StatusOr<std::vector<Rule>> DecodeRules(std::string_view text);
StatusOr<std::vector<Contact>> DecodeContacts(std::string_view text);
// The columns of a rules file that no field of Rule takes (a later version's,
// or added by hand), in file order; none for a text that does not read.
std::vector<std::string> UnknownRuleColumns(std::string_view text);
StatusOr<std::vector<HostAlias>> DecodeAliases(std::string_view text);
// A document without a "token" key, the empty one included, gives an empty
// token.
StatusOr<BotSettings> DecodeBotSettings(std::string_view text);

}  // namespace orvanta::storage
