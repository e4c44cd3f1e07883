// The syslog readings: every message text the receiver cuts out of a
// datagram or a TCP stream becomes its SyslogParts here, read as RFC 5424
// when format detection says so and as RFC 3164 otherwise, then completed
// with the sender's address.
//
// A reading never fails and never drops a text: a text that is not syslog
// at all is still delivered as RFC 3164 "content", and a header that is cut
// short or malformed keeps the parts read up to there and the whole text as
// the message. Nothing here logs.
//
// The readings are pure functions of the text, the client text and a
// ReadingEnv (the clock, the local zone and the collector's own host name),
// so they are safe to call from any number of threads at once as long as
// each call has its own SyslogParts. They write into a caller-owned
// SyslogParts, reusing its strings' capacity: reading a stream of messages
// into the same record does not allocate once the strings have grown.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "syslog/parts.h"

namespace orvanta::syslog {

// What a reading needs from its surroundings. Tests build their own; the
// receiver uses Default().
struct ReadingEnv {
  // The wall clock.
  std::function<std::chrono::system_clock::time_point()> now;
  // The local zone's offset east of UTC, in seconds, at a unix instant.
  std::function<int32_t(int64_t unixSeconds)> localOffset;
  // The collector's own host name, given to RFC 3164 messages whose sender
  // left the host name out.
  std::string hostname;
  // The current year in the local zone, for device time stamps that leave
  // it out. Optional: without it the year is worked out from `now` and
  // `localOffset`. Most messages ask for it, so the default's costs less
  // than a reading of the clock.
  std::function<int64_t()> localYear;

  // The real clock, the zone of localtime_r and gethostname, built once per
  // process. Thread-safe.
  static const ReadingEnv& Default();
};

// Reads `text` with the reading that format detection picks, then completes
// the parts: "client" is `client`, "tls_peer" empty, and an empty
// "hostname" becomes the host part of `client` (the text before its first
// ":", unless that ":" is missing or stands at position 0 or 1, in which
// case the whole client text).
void ReadMessage(std::string_view text, std::string_view client, const ReadingEnv& env,
                 SyslogParts* parts);
inline void ReadMessage(std::string_view text, std::string_view client, SyslogParts* parts) {
  ReadMessage(text, client, ReadingEnv::Default(), parts);
}

// The two readings alone, without completion.
//
// RFC 3164: "<PRI>" of one to three digits (no range check); without one
// the priority is 13 (facility 1, severity 5). Then the time stamp, as
// devices write it: "Mmm dd hh:mm:ss" (month in any case, day also as
// " d"), optionally after a sequence number "123: " and a "*" or "." clock
// mark, with an optional year after the day, fraction of a second, numeric
// offset and trailing ":" (with or without a zone name before it); read as
// UTC in the current local year unless it gives its own. Or, after a PRI,
// an RFC 3339 date-time, which keeps its offset (UTC without one). An
// unreadable time stamp makes the rest of the text (or the whole text, when
// nothing follows the PRI, or there is no PRI) the "content" at the time of
// receipt. Then HOSTNAME (a word ending in ":" is no host name but the tag: the
// collector's own name stands in), TAG (up to ":", space or TAB, cut at the
// first "["), and CONTENT trimmed of spaces. A header cut short after its
// time stamp or host name keeps the whole text, trimmed, as "content".
//
// Time of receipt: env.now() rounded to the nearest second, at the local
// offset of that second.
void ReadRfc3164ForTesting(std::string_view text, const ReadingEnv& env, SyslogParts* parts);

// RFC 5424: "<PRI>VERSION TIMESTAMP HOSTNAME APP-NAME PROCID MSGID SD MSG".
// TIMESTAMP is "-" (the zero point in time) or an RFC 3339 date-time with
// "T" or a space between date and time, any number of fraction digits, and
// "Z", a numeric offset or none (UTC); any other time is passed over and
// the time of receipt stands in. An over-long or unterminated PROCID or
// MSGID empties it and the fields after it. A header cut short or malformed
// before the end of its structured data keeps the parts read so far, with
// the whole text, unchanged, as "message". Otherwise the message is MSG,
// byte for byte; when MSG is missing or "-", it is MSGID and the structured
// data, joined by a space, each left out when "-" (and MSG when both are).
void ReadRfc5424ForTesting(std::string_view text, const ReadingEnv& env, SyslogParts* parts);

}  // namespace orvanta::syslog
