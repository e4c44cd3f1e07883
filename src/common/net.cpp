/*
 * Turns a port text into a number. Text made only of digits is parsed and bounded to 65535, and
 * any other text is looked up with getservbyname_r for the given network.
 */
#include "common/net.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <fmt/format.h>

#include "common/strings.h"

namespace orvanta {

StatusOr<uint16_t> ResolvePort(const std::string& port, const char* network) {
  if (port.empty()) return uint16_t{0};
  bool digits = true;
  for (char c : port) digits = digits && IsAsciiDigit(c);
  if (digits) {
    std::optional<int64_t> n = ParseInt64(port);
    if (!n || *n > 65535) return Status::InvalidArgument("invalid port");
    return static_cast<uint16_t>(*n);
  }
  servent result{};
  servent* found = nullptr;
  char buf[1024];
  if (getservbyname_r(port.c_str(), network, &result, buf, sizeof buf, &found) != 0 ||
      found == nullptr) {
    return Status::InvalidArgument(fmt::format("lookup {}/{}: unknown port", network, port));
  }
  // s_port holds the port in network byte order, hence ntohs.
  return ntohs(static_cast<uint16_t>(found->s_port));
}

}  // namespace orvanta
