// The syslog readings: every message text the receiver cuts out of a
// datagram or a TCP stream becomes its SyslogParts here, read as RFC 5424
// when format detection says so and as RFC 3164 otherwise, then completed
// with the sender's address.
//
// A reading never fails and never drops a text: a text that is not syslog
// at all is still delivered as RFC 3164 "content", and a reading that gives
// up leaves its parts at their zero values. Nothing here logs.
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
// RFC 3164: "<PRI>" of one to three digits (no range check); a missing or
// malformed PRI makes the whole trimmed text the "content" with priority 13
// (facility 1, severity 5) at the time of receipt. The timestamp is either
// "Mmm dd hh:mm:ss" (day also as " d"), read as UTC in the current local
// year, or "YYYY-MM-DDThh:mm:ss+hh:mm", which keeps its offset; an
// unreadable one makes the rest of the text the "content" at the time of
// receipt. Then HOSTNAME (a word ending in ":" is no host name but the tag:
// the collector's own name stands in), TAG (up to ":" or space, cut at the
// first "["), and CONTENT trimmed of spaces. A text that ends right after
// its timestamp is a failed reading.
//
// Time of receipt: env.now() rounded to the nearest second, at the local
// offset of that second.
void ReadRfc3164(std::string_view text, const ReadingEnv& env, SyslogParts* parts);

// RFC 5424: "<PRI>VERSION TIMESTAMP HOSTNAME APP-NAME PROCID MSGID SD MSG".
// A fault up to and including APP-NAME fails the whole reading; an
// over-long or unterminated PROCID or MSGID empties it and the fields after
// it; unreadable structured data leaves "structured_data" and "message"
// empty but keeps the header. The message is kept byte for byte.
void ReadRfc5424(std::string_view text, SyslogParts* parts);

}  // namespace orvanta::syslog
