#include "syslog/reading.h"

namespace orvanta::syslog {

// Interim reading: the whole text as content. The RFC readings replace it.
void ReadMessage(std::string_view text, std::string_view client, SyslogParts* parts) {
  parts->Reset(Reading::kRfc3164);
  parts->content.assign(text);
  parts->client.assign(client);
}

}  // namespace orvanta::syslog
