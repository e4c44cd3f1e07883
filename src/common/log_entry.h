// LogEntry: one received syslog message after normalisation. It travels from
// the intake loop to the journal, the live feed and alert routing.
#pragma once

#include <cstdint>
#include <string>

namespace orvanta {

struct LogEntry {
  std::string ID;         // UUID given by the journal writer; empty in memory
  std::string Timestamp;  // RFC 3339, whole seconds
  int64_t Facility = 0;
  int64_t Severity = 0;
  std::string Hostname;
  std::string Tag;
  std::string Message;
};

}  // namespace orvanta
