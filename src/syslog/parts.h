// SyslogParts: the named parts of one received syslog message, as a reading
// (RFC 3164 or RFC 5424) leaves them, completed with the sender's address.
//
// A fixed record rather than a map, so that the receiving threads and the
// intake loop reuse the same strings message after message without
// allocating. Which parts exist depends on the reading; Keys() names them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvanta::syslog {

// A point in time that keeps its own zone offset.
struct SyslogTime {
  // The first instant of year 1, UTC: the zero point in time.
  static constexpr int64_t kZeroUnixSeconds = -62135596800;

  int64_t unixSeconds = kZeroUnixSeconds;
  int32_t nanos = 0;          // 0..999999999
  int32_t offsetSeconds = 0;  // east of UTC

  bool operator==(const SyslogTime&) const = default;
};

enum class Reading : uint8_t { kRfc3164, kRfc5424 };

struct SyslogParts {
  Reading reading = Reading::kRfc3164;

  // Both readings.
  SyslogTime timestamp;
  std::string hostname;
  int64_t priority = 0;
  int64_t facility = 0;
  int64_t severity = 0;
  std::string client;   // sender address "host:port" ("[address]:port" for IPv6)
  std::string tlsPeer;  // over TLS: the client certificate's name; else empty

  // Not a part of the message: the reading found no header it could trust
  // (or one cut short) and kept the raw text as the message.
  bool fellBack = false;

  // RFC 3164 only.
  std::string tag;
  std::string content;

  // RFC 5424 only.
  std::string message;
  int64_t version = 0;
  std::string appName;
  std::string procId;
  std::string msgId;
  std::string structuredData;

  // Sets every part to its zero value for `r`, keeping string capacity.
  void Reset(Reading r) {
    reading = r;
    timestamp = SyslogTime{};
    priority = facility = severity = version = 0;
    fellBack = false;
    for (std::string* s : {&hostname, &client, &tlsPeer, &tag, &content, &message, &appName,
                           &procId, &msgId, &structuredData}) {
      s->clear();
    }
  }

  // The names of the parts that this reading has.
  std::vector<std::string> Keys() const {
    if (reading == Reading::kRfc3164) {
      return {"timestamp", "hostname", "tag",    "content", "priority",
              "facility",  "severity", "client", "tls_peer"};
    }
    return {"timestamp",       "hostname", "message",  "priority", "facility",
            "severity",        "version",  "app_name", "proc_id",  "msg_id",
            "structured_data", "client",   "tls_peer"};
  }
};

}  // namespace orvanta::syslog
