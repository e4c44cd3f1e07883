// Reads one message text into its SyslogParts and completes them with the
// sender's address. Never fails and never drops a text.
#pragma once

#include <string_view>

#include "syslog/parts.h"

namespace orvanta::syslog {

void ReadMessage(std::string_view text, std::string_view client, SyslogParts* parts);

}  // namespace orvanta::syslog
