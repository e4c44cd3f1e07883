// Port numbers as the configuration gives them. Thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include "common/status.h"

namespace orvanta {

// The port that `port` names for `network` ("tcp" or "udp"): decimal digits
// up to 65535, or a service name from the system's services database; the
// empty text is port 0, for which the system picks a free port. Errors
// (kInvalidArgument): "invalid port", "lookup <network>/<port>: unknown
// port".
StatusOr<uint16_t> ResolvePort(const std::string& port, const char* network);

}  // namespace orvanta
